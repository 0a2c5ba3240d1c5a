#include "ranking/rank_table.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "user_table.h"

namespace {

// A table fed from user-file records made by the builder.
class Ranking {
public:
    Ranking() { table.reset(); }

    void offer(const UserRow& row) {
        std::array<unsigned char, 1000> record{};
        fill_user_record(row, count_++, record);
        table.offer(UserRecord{record.data()});
    }

    void offer_totals(std::initializer_list<std::int32_t> totals) {
        for (const std::int32_t total : totals) offer({"user " + std::to_string(count_), "here", total, 1, 0});
    }

    /// The table in rank order, as the bulletins read it.
    const RankTable& ranked() {
        table.settle_ranks();
        return table;
    }

    RankTable table;

private:
    std::size_t count_ = 0;
};

std::vector<std::int32_t> filled_totals(const RankTable& table) {
    std::vector<std::int32_t> totals;
    for (int rank = 1; rank <= MaxRanks && table.entry(rank).total_calls != 0; ++rank)
        totals.push_back(table.entry(rank).total_calls);
    return totals;
}

void expect_blank_from(const RankTable& table, int first) {
    for (int rank = first; rank <= MaxRanks; ++rank) {
        const RankEntry& entry = table.entry(rank);
        ASSERT_TRUE(entry.name.empty() && entry.location.empty()) << "rank " << rank;
        ASSERT_EQ(entry.total_calls, 0) << "rank " << rank;
        ASSERT_EQ(entry.month_calls, 0) << "rank " << rank;
    }
}

TEST(RankTable, TiesKeepFileOrder) {
    Ranking r;
    r.offer_totals({5, 9, 9, 3});
    EXPECT_EQ(filled_totals(r.ranked()), (std::vector<std::int32_t>{9, 9, 5, 3}));
    EXPECT_EQ(r.ranked().entry(1).name.view(), "user 1");
    EXPECT_EQ(r.ranked().entry(2).name.view(), "user 2");
    expect_blank_from(r.ranked(), 5);
}

TEST(RankTable, KeepsTheTop200FallingOrRising) {
    for (const bool rising : {false, true}) {
        Ranking r;
        for (int i = 0; i < 201; ++i) r.offer_totals({rising ? i + 1 : 201 - i});
        const std::vector<std::int32_t> totals = filled_totals(r.ranked());
        ASSERT_EQ(totals.size(), 200u) << (rising ? "rising" : "falling");
        for (int rank = 1; rank <= MaxRanks; ++rank) ASSERT_EQ(totals[rank - 1], 202 - rank);
    }
}

TEST(RankTable, EqualToRank200IsTurnedAway) {
    Ranking r;
    for (int i = 0; i < 200; ++i) r.offer_totals({7});
    r.offer({"late", "here", 7, 1, 0});
    for (int rank = 1; rank <= MaxRanks; ++rank) ASSERT_NE(r.ranked().entry(rank).name.view(), "late");
}

TEST(RankTable, NeverFilesExcludedOrNonPositiveTotals) {
    Ranking r;
    r.offer({"excluded", "x", 500, 1, 1});
    r.offer({"excluded too", "x", 500, 1, 255});
    r.offer({"negative", "x", -3, 1, 0});
    r.offer({"zero", "x", 0, 99, 0});
    r.offer({"lowest", "x", std::numeric_limits<std::int32_t>::min(), 1, 0});
    expect_blank_from(r.ranked(), 1);
    r.offer({"kept", "y", 1, -4, 0});
    EXPECT_EQ(r.ranked().entry(1).name.view(), "kept");
    EXPECT_EQ(r.ranked().entry(1).month_calls, -4);
}

TEST(RankTable, MonthCallsPlayNoPartInTheOrder) {
    Ranking r;
    r.offer({"few this month", "x", 10, 1, 0});
    r.offer({"many this month", "x", 10, 900, 0});
    EXPECT_EQ(r.ranked().entry(1).name.view(), "few this month");
    EXPECT_EQ(r.ranked().entry(2).month_calls, 900);
}

TEST(RankTable, CutsNamesAt21AndLocationsAt24) {
    Ranking r;
    r.offer({"ABCDEFGHIJKLMNOPQRSTUVWXYZabcd", "0123456789012345678901234567890", 3, 1, 0});
    EXPECT_EQ(r.ranked().entry(1).name.view(), "ABCDEFGHIJKLMNOPQRSTU");
    EXPECT_EQ(r.ranked().entry(1).location.view(), "012345678901234567890123");
}

TEST(RankTable, ResetBlanksEverything) {
    Ranking r;
    r.offer_totals({4, 2});
    r.table.reset();
    expect_blank_from(r.ranked(), 1);
}

}  // namespace
