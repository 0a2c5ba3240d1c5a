// The count argument: how many ranks each bulletin lists.
#pragma once

#include <cstdint>
#include <string_view>

inline constexpr int DefaultHowmany = 10;

/// Reads an optional "+" or "-", then decimal digits or "$" and hexadecimal
/// digits, running to the end of `text`. Decimal values range over plus and
/// minus the largest signed 32-bit number; hexadecimal ones fill 32 bits, so
/// "$FFFFFFFF" is -1. Anything else is invalid and gives 0.
[[nodiscard]] std::int32_t parse_count(std::string_view text);

/// Howmany from the count argument: the low 16 bits of its value as a signed
/// number, and DefaultHowmany in place of anything below 1.
[[nodiscard]] int howmany_from(std::string_view text);
