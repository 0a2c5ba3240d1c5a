#include "driver/count_argument.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

struct CountCase {
    const char* text;
    std::int32_t value;  // what the argument reads as; 0 when invalid
    int howmany;         // the rows each bulletin lists
};

constexpr std::int32_t Max32 = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t Min32 = std::numeric_limits<std::int32_t>::min();

const CountCase count_cases[] = {
    {"25", 25, 25},
    {"+7", 7, 7},
    {"0", 0, 10},
    {"-5", -5, 10},
    {"abc", 0, 10},
    {"12abc", 0, 10},
    {"", 0, 10},
    {"+", 0, 10},
    {"-", 0, 10},
    {" 5", 0, 10},
    {"5 ", 0, 10},
    {"$14", 20, 20},
    {"$", 0, 10},
    {"$g", 0, 10},
    {"+$a", 10, 10},
    {"$1F", 31, 31},
    {"$FFFFFFFF", -1, 10},
    {"$ffffffff", -1, 10},
    {"$100000000", 0, 10},        // needs 33 bits
    {"$0000000000000010", 16, 16}, // leading zeros need no bits
    {"-$10", -16, 10},
    {"-$FFFFFFFF", 1, 1},
    {"$80000000", Min32, 10},
    {"$7FFFFFFF", Max32, 10},      // low 16 bits: -1
    {"2147483647", Max32, 10},
    {"2147483648", 0, 10},         // 2 to the 31: above the largest signed 32-bit number
    {"-2147483647", -Max32, 1},    // low 16 bits: 1
    {"-2147483648", 0, 10},        // decimal values stop at minus the largest
    {"99999999999999999999", 0, 10},
    {"65537", 65537, 1},           // 2 to the 16, plus 1
    {"65536", 65536, 10},
    {"40000", 40000, 10},          // low 16 bits read as a negative number
    {"32767", 32767, 32767},
    {"32768", 32768, 10},
    {"-65535", -65535, 1},
    {"0010", 10, 10},
    {"1e3", 0, 10},
    {"$+5", 0, 10},
    {"--5", 0, 10},
};

TEST(CountArgument, ReadsAndFallsBackByTheRules) {
    for (const CountCase& c : count_cases) {
        EXPECT_EQ(parse_count(c.text), c.value) << '"' << c.text << '"';
        EXPECT_EQ(howmany_from(c.text), c.howmany) << '"' << c.text << '"';
    }
}

}  // namespace
