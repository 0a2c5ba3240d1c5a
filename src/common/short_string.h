// Fixed-capacity strings of single-byte characters, as the user file stores them.
//
// Characters are bytes of the board's DOS code page and pass through unchanged.
// A longer value keeps its first characters.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

template <std::size_t Capacity>
class ShortString {
    static_assert(Capacity <= 255, "the length must fit the length byte of the user file");

public:
    /// Takes `length` characters, at most Capacity, from a fixed field of at
    /// least Capacity bytes. All Capacity bytes are copied: a fixed-size copy
    /// is cheaper than a measured one, and the bytes past the length are never read.
    void assign_field(const char* field, std::size_t length) {
        std::memcpy(chars_, field, Capacity);
        length_ = static_cast<std::uint8_t>(std::min(length, Capacity));
    }

    [[nodiscard]] constexpr std::string_view view() const { return {chars_, length_}; }
    [[nodiscard]] constexpr std::size_t size() const { return length_; }
    [[nodiscard]] constexpr bool empty() const { return length_ == 0; }

private:
    std::uint8_t length_ = 0;
    char chars_[Capacity] = {};
};
