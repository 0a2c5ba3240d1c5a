#include "ranking/rank_table.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "user_orders.h"
#include "user_table.h"

// Reaches inside the table to bring its sequence numbers near their end.
struct RankTableTestPeer {
    static void use_up_sequence(RankTable& table, std::uint32_t left) { table.sequence_ = RankTable::MaxSequence - left; }
};

namespace {

// A table fed from user-file records made by the builder, as the scan feeds
// it: records gather into a block, and a block is offered whole.
class Ranking {
public:
    Ranking() { table.reset(); }

    void offer(const UserRow& row) {
        block_.resize(block_.size() + UserRecordSize);
        fill_user_record(row, count_++, std::span<unsigned char, 1000>(block_.data() + block_.size() - 1000, 1000));
    }

    void offer_totals(std::initializer_list<std::int32_t> totals) {
        for (const std::int32_t total : totals) offer({"user " + std::to_string(count_), "here", total, 1, 0});
    }

    /// Offers the records gathered since the last block.
    void offer_block() {
        table.offer(block_);
        block_.clear();
    }

    /// The table in rank order, as the bulletins read it.
    const RankTable& ranked() {
        offer_block();
        table.order_ranks();
        return table;
    }

    RankTable table;

private:
    std::size_t count_ = 0;
    std::vector<unsigned char> block_;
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
    r.offer({"ranked", "y", 1, -4, 0});
    EXPECT_EQ(r.ranked().entry(1).name.view(), "ranked");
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
    r.offer_block();
    r.table.reset();
    expect_blank_from(r.ranked(), 1);
}

// The ranking in its plainest form: each record that ranks
// goes in at the first rank holding strictly less, and the ranks below move down.
class PlainRanking {
public:
    void offer(const UserRow& row) {
        if (row.excluded != 0 || row.total_calls <= 0) return;
        auto at = ranks_.begin();
        while (at != ranks_.end() && at->total_calls >= row.total_calls) ++at;
        if (at - ranks_.begin() >= MaxRanks) return;
        ranks_.insert(at, row);
        if (ranks_.size() > static_cast<std::size_t>(MaxRanks)) ranks_.pop_back();
    }

    void expect_same_as(const RankTable& table, const std::string& what) const {
        for (int rank = 1; rank <= MaxRanks; ++rank) {
            const RankEntry& entry = table.entry(rank);
            const UserRow blank{};
            const UserRow& expected = static_cast<std::size_t>(rank) <= ranks_.size() ? ranks_[rank - 1] : blank;
            ASSERT_EQ(entry.name.view(), std::string_view(expected.name).substr(0, NameWidth)) << what << ", rank " << rank;
            ASSERT_EQ(entry.location.view(), std::string_view(expected.location).substr(0, LocationWidth)) << what;
            ASSERT_EQ(entry.total_calls, expected.total_calls) << what << ", rank " << rank;
            ASSERT_EQ(entry.month_calls, expected.month_calls) << what << ", rank " << rank;
        }
    }

private:
    std::vector<UserRow> ranks_;
};

// Block sizes as a scan meets them: mostly windows of a few thousand records,
// now and then a handful or one.
std::size_t next_block_size(std::mt19937_64& random) {
    switch (random() % 4) {
    case 0: return 1 + random() % 9;
    case 1: return 10 + random() % 290;
    default: return 300 + random() % 4000;
    }
}

TEST(RankTable, AgreesWithThePlainRankingOnEveryOrder) {
    struct Case {
        Order order;
        std::uint64_t seed;
        std::int64_t records;
    };
    const Case cases[] = {
        {Order::Random, 1, 20'000},     {Order::Random, 2, 20'000},   {Order::Random, 3, 250},
        {Order::Rising, 1, 20'000},     {Order::Falling, 1, 20'000},  {Order::Equal, 1, 5'000},
        {Order::Skew, 1, 20'000},       {Order::Skew, 7, 20'000},     {Order::Adversarial, 1, 20'000},
        {Order::Random, 4, 150},
    };
    for (const Case& c : cases) {
        // Compared at every block's end, and once at the end only, which leaves
        // the selections where the candidates alone make them.
        for (const bool at_every_block : {true, false}) {
            const std::string what = std::string(order_names[static_cast<std::size_t>(c.order)]) + " seed " +
                                     std::to_string(c.seed) + (at_every_block ? ", every block" : ", at the end");
            std::mt19937_64 sizes(c.seed);
            Ranking fast;
            PlainRanking plain;
            TotalsInOrder totals(c.order, c.records, c.seed);
            std::size_t block_left = next_block_size(sizes);
            for (std::int64_t i = 0; i < c.records; ++i) {
                const UserRow row = generated_user(i, totals.next());
                fast.offer(row);
                plain.offer(row);
                if (--block_left > 0) continue;
                block_left = next_block_size(sizes);
                if (at_every_block) {
                    plain.expect_same_as(fast.ranked(), what + ", record " + std::to_string(i));
                    if (testing::Test::HasFatalFailure()) return;
                } else {
                    fast.offer_block();
                }
            }
            plain.expect_same_as(fast.ranked(), what);
        }
    }
}

TEST(RankTable, AgreesWithThePlainRankingOnTiesAndExclusions) {
    // Few distinct totals, so that ties decide most ranks, and some users excluded.
    for (const std::uint64_t seed : {11u, 12u, 13u}) {
        std::mt19937_64 random(seed);
        Ranking fast;
        PlainRanking plain;
        for (int i = 0; i < 5000; ++i) {
            const UserRow row{"user " + std::to_string(i), "place", static_cast<std::int32_t>(random() % 9) - 2,
                              static_cast<std::int32_t>(random() % 100), static_cast<std::uint8_t>(random() % 10 == 0)};
            fast.offer(row);
            plain.offer(row);
        }
        plain.expect_same_as(fast.ranked(), "ties, seed " + std::to_string(seed));
    }
}

TEST(RankTable, SequenceNumbersRunningOutKeepTheOrder) {
    // Ties offered before the numbers are renumbered, shuffled among the best
    // 200 by a selection, must still rank above equal totals offered after.
    Ranking fast;
    PlainRanking plain;
    int user = 0;
    const auto offer = [&](int count, std::int32_t total) {
        for (int i = 0; i < count; ++i, ++user) {
            const UserRow row{"user " + std::to_string(user), "place", total, user, 0};
            fast.offer(row);
            plain.offer(row);
        }
    };
    offer(150, 6);
    offer(700, 3);  // 850 candidates: a selection keeps the 150 and 50 of these
    fast.offer_block();
    RankTableTestPeer::use_up_sequence(fast.table, 5);
    offer(100, 6);
    plain.expect_same_as(fast.ranked(), "renumbered");
}

}  // namespace
