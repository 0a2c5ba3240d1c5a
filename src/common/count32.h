// 32-bit counts: little-endian in the user file, decimal on the bulletins.
#pragma once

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
/// Written by hand, digit by digit from the end, so that it needs nothing of
/// the C library, whose headers a freestanding build may not have.
class DecimalText {
public:
    explicit constexpr DecimalText(std::int32_t value) {
        // Counted as a negative number, which holds every value's magnitude, the least one's too.
        std::int32_t rest = value < 0 ? value : -value;
        std::size_t at = sizeof chars_;
        do {
            chars_[--at] = static_cast<char>('0' - rest % 10);
            rest /= 10;
        } while (rest != 0);
        if (value < 0) chars_[--at] = '-';
        start_ = at;
    }
    [[nodiscard]] constexpr std::string_view view() const { return {chars_ + start_, sizeof chars_ - start_}; }

private:
    char chars_[11] = {};
    std::size_t start_ = 0;
};

static_assert(DecimalText{0}.view() == "0");
static_assert(DecimalText{-7}.view() == "-7");
static_assert(DecimalText{2147483647}.view() == "2147483647");
static_assert(DecimalText{-2147483647 - 1}.view() == "-2147483648");
