// Fuzzes the count argument against a plain second reading of the same rules.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "driver/count_argument.h"

namespace {

// Gives nothing for no digits, for a character outside the base, or for a value above 32 bits.
std::optional<std::int64_t> digits_value(std::string_view digits, int base) {
    if (digits.empty()) return std::nullopt;
    std::int64_t value = 0;
    for (const char c : digits) {
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else return std::nullopt;
        value = value * base + digit;
        // Checked after each digit, so the next multiplication starts from at most 0xFFFFFFFF and
        // cannot overflow 64 bits, however long the input.
        if (value > 0xFFFFFFFFLL) return std::nullopt;
    }
    return value;
}

std::int32_t expected_count(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    const bool hexadecimal = !text.empty() && text[0] == '$';
    if (hexadecimal) text.remove_prefix(1);
    const std::optional<std::int64_t> magnitude = digits_value(text, hexadecimal ? 16 : 10);
    if (!magnitude) return 0;
    // The limit applies before the sign: "-2147483648" gives 0, while "$80000000" passes and
    // becomes INT32_MIN.
    if (!hexadecimal && *magnitude > INT32_MAX) return 0;
    // Hexadecimal fills 32 bits; the sign then negates them, wrapping as 32-bit arithmetic does.
    const auto bits = static_cast<std::uint32_t>(*magnitude);
    // Unsigned subtraction wraps where signed negation could overflow: "-$FFFFFFFF" gives 1.
    return static_cast<std::int32_t>(negative ? 0u - bits : bits);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text{reinterpret_cast<const char*>(data), size};
    const std::int32_t value = parse_count(text);
    if (value != expected_count(text)) std::abort();

    const int howmany = howmany_from(text);
    // Only the low 16 bits count, read as signed: 65537 becomes 1 and is kept, while 32768 becomes
    // -32768 and yields the default.
    const auto low = static_cast<std::int16_t>(static_cast<std::uint16_t>(value));
    if (howmany != (low >= 1 ? low : DefaultHowmany) || howmany < 1 || howmany > INT16_MAX) std::abort();
    return 0;
}
