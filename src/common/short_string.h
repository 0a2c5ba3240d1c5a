// Fixed-capacity strings of single-byte characters, as the user file stores them.
//
// Characters are bytes of the board's DOS code page and pass through unchanged.
// Assigning a longer value keeps its first characters; appending to a full
// string changes nothing.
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
    static constexpr std::size_t capacity = Capacity;

    constexpr ShortString() = default;
    constexpr explicit ShortString(std::string_view text) { assign(text); }

    constexpr void assign(std::string_view text) {
        length_ = static_cast<std::uint8_t>(std::min(text.size(), Capacity));
        std::copy_n(text.data(), length_, chars_);
    }

    /// Takes `length` characters, at most Capacity, from a fixed field of at
    /// least Capacity bytes. All Capacity bytes are copied: a fixed-size copy
    /// is cheaper than a measured one, and the bytes past the length are never read.
    void assign_field(const char* field, std::size_t length) {
        std::memcpy(chars_, field, Capacity);
        length_ = static_cast<std::uint8_t>(std::min(length, Capacity));
    }

    constexpr void append(std::string_view text) {
        const std::size_t room = Capacity - length_;
        const std::size_t taken = std::min(text.size(), room);
        std::copy_n(text.data(), taken, chars_ + length_);
        length_ = static_cast<std::uint8_t>(length_ + taken);
    }

    constexpr void clear() { length_ = 0; }

    [[nodiscard]] constexpr std::string_view view() const { return {chars_, length_}; }
    [[nodiscard]] constexpr std::size_t size() const { return length_; }
    [[nodiscard]] constexpr bool empty() const { return length_ == 0; }

    friend constexpr bool operator==(const ShortString& a, const ShortString& b) {
        return a.view() == b.view();
    }

private:
    std::uint8_t length_ = 0;
    char chars_[Capacity] = {};
};
