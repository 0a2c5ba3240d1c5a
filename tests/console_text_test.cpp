/*
 * Holds the banner to a column map of 7 lines by 77 characters. Each line is cut into ranges that
 * together cover columns 1 to 77, and each range must hold drawing characters, one repeated filler
 * or an exact text.
 */
#include "driver/console_text.h"

#include <gtest/gtest.h>

namespace {

// Column numbers count from 1, as on the screen.
std::string_view columns(std::string_view line, std::size_t first, std::size_t last) {
    // Both ends are included: columns 40 to 69 become offset 39 and length 30.
    return line.substr(first - 1, last - first + 1);
}

bool all_of(std::string_view text, char c) { return text.find_first_not_of(c) == std::string_view::npos; }

bool drawing(std::string_view text) { return text.find_first_not_of(" _/\\|") == std::string_view::npos; }

TEST(Banner, LinesStandInTheirColumns) {
    // An ASSERT, because the checks below index up to banner[6] and must not run on a shorter
    // banner.
    ASSERT_EQ(std::size(banner), 7u);
    for (const std::string_view line : banner) EXPECT_EQ(line.size(), 77u) << line;

    for (const int i : {0, 1, 4}) {
        EXPECT_TRUE(drawing(columns(banner[i], 1, 32))) << banner[i];
        EXPECT_TRUE(all_of(columns(banner[i], 33, 77), ' ')) << banner[i];
    }
    EXPECT_TRUE(drawing(columns(banner[2], 1, 28)));
    EXPECT_TRUE(all_of(columns(banner[2], 29, 77), '-'));
    EXPECT_TRUE(drawing(columns(banner[3], 1, 32)));
    EXPECT_TRUE(all_of(columns(banner[3], 33, 39), ' '));
    EXPECT_EQ(columns(banner[3], 40, 69), "Top Callers for Brackenwhistle");
    EXPECT_TRUE(all_of(columns(banner[3], 70, 77), ' '));
    EXPECT_TRUE(drawing(columns(banner[5], 1, 31)));
    EXPECT_TRUE(all_of(columns(banner[5], 32, 36), ' '));
    EXPECT_EQ(columns(banner[5], 37, 72), "Designed & Coded by Vorn/Lanternfold");
    EXPECT_TRUE(all_of(columns(banner[5], 73, 77), ' '));
    EXPECT_TRUE(drawing(columns(banner[6], 1, 30)));
    EXPECT_TRUE(all_of(columns(banner[6], 31, 77), '-'));
}

}  // namespace
