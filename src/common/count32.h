// 32-bit counts: little-endian in the user file, decimal on the bulletins.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string_view>

/// Assembles a signed 32-bit count from four little-endian bytes.
[[nodiscard]] constexpr std::int32_t load_le32(const unsigned char* bytes) {
    const std::uint32_t value = std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 |
                                std::uint32_t{bytes[2]} << 16 | std::uint32_t{bytes[3]} << 24;
    return static_cast<std::int32_t>(value);
}

/// A count in decimal, with a leading "-" when negative: at most 11 characters.
class DecimalText {
public:
    explicit DecimalText(std::int32_t value) {
        length_ = static_cast<std::size_t>(std::to_chars(chars_, chars_ + sizeof chars_, value).ptr - chars_);
    }
    [[nodiscard]] std::string_view view() const { return {chars_, length_}; }

private:
    char chars_[11];
    std::size_t length_;
};
