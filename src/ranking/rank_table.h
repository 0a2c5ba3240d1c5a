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

    /// Files the record at its rank, or turns it away. A record at or below
    /// rank 200's total costs one comparison.
    void offer(const UserRecord& record) {
        const std::int32_t total = record.total_calls();
        if (total <= totals_[MaxRanks - 1] || record.excluded()) return;
        file(total, record);
    }

    /// The entry at `rank`, from 1 to MaxRanks.
    [[nodiscard]] const RankEntry& entry(int rank) const { return entries_[slots_[rank - 1]]; }

private:
    void file(std::int32_t total, const UserRecord& record);

    // Entries never move once filed; ranks are kept as small keys and slot numbers.
    std::int32_t totals_[MaxRanks];      // total calls by rank, never increasing
    std::uint8_t slots_[MaxRanks];       // the entry each rank holds
    RankEntry entries_[MaxRanks];
};
