// The users with the most calls in total, in rank order: at most 200 of them.
//
// A record enters at the first rank whose total is strictly less than its own,
// so ties keep the order of the user file and a total of 0 or less never
// enters. What falls off rank 200 is gone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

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

    /// Offers the whole records of `records`, in order, as if one by one: each
    /// enters among the 200 kept or is turned away. A record at or below rank
    /// 200's total, as it stood when the block began, costs one comparison.
    void offer(std::span<const unsigned char> records);

    /// Puts what has been kept in rank order, for entry(). Call it after the last offer.
    void settle_ranks();

    /// The entry at `rank`, from 1 to MaxRanks, as of the last settle_ranks().
    [[nodiscard]] const RankEntry& entry(int rank) const { return entries_[by_rank_[rank - 1]]; }

private:
    friend struct RankTableTestPeer;

    // A place among the kept or the newcomers of the block being offered. Its
    // key orders it in one comparison: the total in the high half, then the
    // filing number reversed, so that of equal totals the one filed earlier
    // has the larger key.
    struct Place {
        std::uint64_t key;
        const unsigned char* newcomer;  // the record of a newcomer; null for one kept
        std::uint32_t slot;             // the entry of one kept
    };

    // Newcomers wait as keys and pointers into the block; the best 200 of kept
    // and newcomers are chosen when the places fill or the block ends, and only
    // then is a newcomer that stays copied into an entry. However the records
    // come, rising, falling or tied, each costs a key and a share of one
    // selection, and the turned away leave no trace.
    static constexpr int Places = 4 * MaxRanks;
    static constexpr std::uint32_t MaxFiling = 0xFFFF'FFFF;

    static constexpr std::uint64_t key_of(std::int32_t total, std::uint32_t filing) {
        // Totals that rank are above 0, so they fill the high half as they are.
        return static_cast<std::uint64_t>(total) << 32 | (MaxFiling - filing);
    }
    static constexpr std::int32_t total_of(std::uint64_t key) { return static_cast<std::int32_t>(key >> 32); }
    static constexpr bool ranks_above(const Place& a, const Place& b) { return a.key > b.key; }

    void keep_the_best(int places);
    void renumber_filings();

    Place places_[Places];           // the kept first, then the newcomers
    RankEntry entries_[MaxRanks];
    std::int32_t lowest_kept_ = 0;   // rank 200's total at the last selection
    std::uint32_t filings_ = 0;      // filing numbers given since the last renumbering
    std::uint8_t by_rank_[MaxRanks]; // after settle_ranks(): the entry at each rank
};
