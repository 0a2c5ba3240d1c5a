/*
 * Turns the count argument into the number of ranks: parse_count reads the text as a 32-bit
 * number, and howmany_from cuts that to 16 bits and puts the default in place of what falls below
 * 1.
 */
#include "driver/count_argument.h"

#include <cstdint>
#include <limits>

namespace {

int digit_value(char c, unsigned base) {
    const int value = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                             : -1;
    return value >= 0 && static_cast<unsigned>(value) < base ? value : -1;
}

}  // namespace

std::int32_t parse_count(std::string_view text) {
    const bool negative = !text.empty() && text.front() == '-';
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);

    const bool hexadecimal = !text.empty() && text.front() == '$';
    if (hexadecimal) text.remove_prefix(1);
    const unsigned base = hexadecimal ? 16 : 10;
    const std::uint64_t limit = hexadecimal ? std::numeric_limits<std::uint32_t>::max()
                                            : std::numeric_limits<std::int32_t>::max();
    if (text.empty()) return 0;

    std::uint64_t value = 0;
    for (const char c : text) {
        const int digit = digit_value(c, base);
        if (digit < 0) return 0;
        value = value * base + static_cast<unsigned>(digit);
        // Tested at each digit, so value cannot outgrow its 64 bits. The sign plays no part yet:
        // "-2147483648" gives 0.
        if (value > limit) return 0;
    }
    const auto bits = static_cast<std::uint32_t>(value);
    // Negated as unsigned, where wrapping is defined: "-$1" becomes FFFFFFFFh, which is -1.
    return static_cast<std::int32_t>(negative ? 0u - bits : bits);
}

int howmany_from(std::string_view text) {
    // 65546 is 10000h + 10 and gives 10; 40000 becomes -25536 and gives the default.
    const auto howmany = static_cast<std::int16_t>(static_cast<std::uint32_t>(parse_count(text)) & 0xFFFF);
    return howmany < 1 ? DefaultHowmany : howmany;
}
