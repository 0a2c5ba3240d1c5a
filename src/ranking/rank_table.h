// The users with the most calls in total, in rank order: at most 200 of them.
//
// A record enters at the first rank whose total is strictly less than its own,
// so ties keep the order of the user file and a total of 0 or less never
// enters. What falls off rank 200 is gone.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/short_string.h"
#include "ranking/user_record.h"

inline constexpr int MaxRanks = 200;

struct RankEntry {
    ShortString<NameWidth> name;
    ShortString<LocationWidth> location;
    std::int32_t total_calls = 0;
    std::int32_t month_calls = 0;
};

class RankTable {
public:
    /// Makes all 200 ranks blank: empty name and location, both counts 0.
    void reset();

    /// Files the record among the 200 kept, or turns it away. A record at or
    /// below rank 200's total costs one comparison.
    void offer(const UserRecord& record) {
        const std::int32_t total = record.total_calls();
        if (total <= places_[0].total || record.excluded()) return;
        file(total, record);
    }

    /// Puts what has been filed in rank order, for entry(). Call it after the last offer.
    void settle_ranks();

    /// The entry at `rank`, from 1 to MaxRanks, as of the last settle_ranks().
    [[nodiscard]] const RankEntry& entry(int rank) const { return entries_[by_rank_[rank - 1]]; }

private:
    // A kept entry's place in the heap, by what decides its rank.
    struct Place {
        std::int32_t total;
        std::uint32_t slot;    // its entry in entries_
        std::uint64_t filed;   // how many were filed before it: of equal totals the earlier ranks higher
    };

    void file(std::int32_t total, const UserRecord& record);

    // The kept entries as a heap with the one that goes next on top (rank 200:
    // the lowest total, and of equal totals the last filed), so that a newcomer
    // costs at most the heap's depth in moves. Entries never move once filed.
    Place places_[MaxRanks];
    RankEntry entries_[MaxRanks];
    std::uint8_t by_rank_[MaxRanks];
    std::uint64_t filed_ = 0;
};
