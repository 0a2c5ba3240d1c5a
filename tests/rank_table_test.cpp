#include "ranking/rank_table.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "ranks_from_memory.h"
#include "user_orders.h"
#include "user_table.h"

namespace {

// A table fed from user-file records made by the builder, as the scan feeds
// it: records gather into a block, and a block is offered whole; its ranks
// are filled from the records as the scan fills them.
class Ranking {
public:
    explicit Ranking(std::uint32_t first_number = 0) : first_number_(first_number) { table.reset(); }

    void offer(const UserRow& row) {
        records_.resize(records_.size() + UserRecordSize);
        fill_user_record(row, count_++, std::span<unsigned char, 1000>(records_.data() + records_.size() - 1000, 1000));
    }

    void offer_totals(std::initializer_list<std::int32_t> totals) {
        for (const std::int32_t total : totals) offer({"user " + std::to_string(count_), "here", total, 1, 0});
    }

    /// Offers the records gathered since the last block, taken in memory
    /// (four a step) every other block.
    void offer_block() {
        in_memory_ = !in_memory_;
        table.offer(std::span{records_}.subspan(offered_),
                    first_number_ + static_cast<std::uint32_t>(offered_ / UserRecordSize), in_memory_);
        offered_ = records_.size();
    }

    /// The table in rank order, as the bulletins read it.
    const RankTable& ranked() {
        offer_block();
        offered_again = fill_ranks_from(table, records_, first_number_) || offered_again;
        return table;
    }

    RankTable table;
    bool offered_again = false;  // too many of the best were excluded: offered again, the flag read on entry

private:
    std::uint32_t first_number_;
    std::size_t count_ = 0;
    std::size_t offered_ = 0;
    bool in_memory_ = false;
    std::vector<unsigned char> records_;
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

// Block sizes as a scan meets them: mostly chunks of a few thousand records,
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
        {Order::Random, 4, 150},        {Order::MiddlePeak, 1, 20'000}, {Order::MiddlePeak, 1, 1'001},
        {Order::Zipf, 1, 20'000},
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

TEST(RankTable, AgreesWithThePlainRankingWhereTotalsRiseInWaves) {
    // Each wave rises record by record, so that its best meet the best of the
    // waves before: above them all, below them all, among them, or equal.
    struct Case {
        const char* what;
        std::int32_t (*total)(int record);
    };
    const Case cases[] = {
        {"waves of 700, each 1 higher", [](int i) { return 100'000 + i / 700 + i % 700; }},
        {"waves of 5000, each 3000 higher", [](int i) { return 100'000 + i / 5000 * 3000 + i % 5000; }},
        {"waves of 2500, each 100 lower", [](int i) { return 200'000 - i / 2500 * 100 + i % 2500; }},
        {"waves of 4000 in steps of 3, all alike", [](int i) { return 100'000 + i % 4000 / 3; }},
        // The second wave climbs, in steps of 37, through the widely spaced best of the first.
        {"a wave through the best of the one before",
         [](int i) { return i < 2000 ? 1000 * i : 1000 * (2000 - 256) + 1 + 37 * (i - 2000); }},
    };
    // Files of several lengths, so that one ends soon after each kind of meeting.
    for (const Case& c : cases) {
        for (const int records : {2'500, 3'000, 3'500, 4'000, 5'000, 7'000, 30'000}) {
            Ranking fast;
            PlainRanking plain;
            for (int i = 0; i < records; ++i) {
                const UserRow row = generated_user(i, c.total(i));
                fast.offer(row);
                plain.offer(row);
            }
            plain.expect_same_as(fast.ranked(), std::string(c.what) + ", " + std::to_string(records) + " records");
            if (testing::Test::HasFatalFailure()) return;
        }
    }
}

TEST(RankTable, ManyOfTheBestExcludedStillGiveTheWholeRanking) {
    // The best 300 excluded, far more than the table keeps room for, and a
    // selection lets records that rank go for them: the ranking must be found all the same.
    for (const bool excluded_first : {true, false}) {
        Ranking fast;
        PlainRanking plain;
        for (int i = 0; i < 3000; ++i) {
            const bool excluded = excluded_first ? i < 300 : i % 10 != 0;
            const UserRow row{"user " + std::to_string(i), "place", excluded ? 100'000 + i : 1 + i % 997, i,
                              static_cast<std::uint8_t>(excluded)};
            fast.offer(row);
            plain.offer(row);
        }
        plain.expect_same_as(fast.ranked(), excluded_first ? "the best excluded" : "most excluded");
        EXPECT_TRUE(fast.offered_again);
    }
    // A few of the best excluded, as a board's sysops are: found among those kept.
    Ranking fast;
    PlainRanking plain;
    for (int i = 0; i < 3000; ++i) {
        const UserRow row{"user " + std::to_string(i), "place", i < 5 ? 100'000 : i, 0, static_cast<std::uint8_t>(i < 5)};
        fast.offer(row);
        plain.offer(row);
    }
    plain.expect_same_as(fast.ranked(), "a few excluded");
    EXPECT_FALSE(fast.offered_again);
}

TEST(RankTable, ARecordReadAgainAsItNoLongerWasTakesNoRank) {
    Ranking r;
    r.offer_totals({40, 30});
    r.offer_block();
    r.table.order_ranks();
    ASSERT_EQ(r.table.kept(), 2);
    const auto record = [](std::int32_t total, std::uint8_t excluded) {
        const UserRow row{"again", "here", total, 1, excluded};
        return build_user_file(std::span{&row, 1});
    };
    const std::string other_total = record(41, 0);
    const std::string excluded = record(40, 1);
    const std::string same = record(40, 0);
    const auto as_record = [](const std::string& bytes) { return UserRecord{reinterpret_cast<const unsigned char*>(bytes.data())}; };
    ASSERT_EQ(r.table.choose_records_to_read(1), 1);
    EXPECT_EQ(r.table.chosen_record(0), 0u);
    EXPECT_EQ(r.table.fill_rank(0, as_record(other_total)), RankTable::Reading::Changed);
    EXPECT_EQ(r.table.fill_rank(0, as_record(excluded)), RankTable::Reading::Excluded);  // the flag was never read at entry
    EXPECT_EQ(r.table.fill_rank(0, as_record(same)), RankTable::Reading::Ranked);
    EXPECT_EQ(r.table.choose_records_to_read(1), 0);
    EXPECT_EQ(r.table.filled(), 1);
    EXPECT_EQ(r.table.entry(1).name.view(), "again");

    // Where the flag was read as records entered, one excluded since is a change.
    RankTable on_entry;
    on_entry.reset();
    on_entry.read_excluded_on_entry();
    on_entry.offer({reinterpret_cast<const unsigned char*>(same.data()), same.size()}, 0);
    on_entry.order_ranks();
    ASSERT_EQ(on_entry.choose_records_to_read(1), 1);
    EXPECT_EQ(on_entry.fill_rank(0, as_record(excluded)), RankTable::Reading::Changed);
}

TEST(RankTable, RecordNumbersUpToTheLast32BitOneKeepTheFileOrder) {
    // Equal totals at the top of the numbers' range, with selections among them.
    Ranking fast(static_cast<std::uint32_t>(MaxRankedRecords - 3000));
    PlainRanking plain;
    for (int i = 0; i < 3000; ++i) {
        const UserRow row{"user " + std::to_string(i), "place", 5 + (i % 3 == 0), i, 0};
        fast.offer(row);
        plain.offer(row);
    }
    plain.expect_same_as(fast.ranked(), "the last numbers");
}

}  // namespace
