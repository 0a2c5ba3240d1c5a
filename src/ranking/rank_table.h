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
    /// below rank 200's total, as of the last selection, costs one comparison.
    void offer(const UserRecord& record) {
        const std::int32_t total = record.total_calls();
        if (total <= lowest_kept_ || record.excluded()) return;
        file(total, record);
    }

    /// Puts what has been filed in rank order, for entry(). Call it after the last offer.
    void settle_ranks();

    /// The entry at `rank`, from 1 to MaxRanks, as of the last settle_ranks().
    [[nodiscard]] const RankEntry& entry(int rank) const { return entries_[by_rank_[rank - 1]]; }

private:
    friend struct RankTableTestPeer;

    void file(std::int32_t total, const UserRecord& record);
    void keep_the_best();
    void renumber_filings();

    // Records that may rank are filed behind the 200 kept; when the places are
    // full, the best 200 of the lot are kept and the rest let go. Each filing
    // costs a copy and a share of one selection, however the records come:
    // rising, falling or tied. Entries never move once filed; only their keys do.
    //
    // A key orders its entry in one comparison and names it: the total in the
    // high half, then the filing number reversed, so that of equal totals the
    // one filed earlier has the larger key, then the entry's slot.
    static constexpr int Places = 4 * MaxRanks;  // a selection every 600 filings at most
    static constexpr int SlotBits = 10;          // enough to name every place
    static constexpr std::uint32_t MaxFiling = (1u << (32 - SlotBits)) - 1;

    static constexpr std::uint64_t key_of(std::int32_t total, std::uint32_t filing, std::uint32_t slot) {
        // Totals that rank are above 0, so they fill the high half as they are.
        return static_cast<std::uint64_t>(total) << 32 | (MaxFiling - filing) << SlotBits | slot;
    }
    static constexpr std::int32_t total_of(std::uint64_t key) { return static_cast<std::int32_t>(key >> 32); }
    static constexpr std::uint32_t slot_of(std::uint64_t key) {
        return static_cast<std::uint32_t>(key) & ((1u << SlotBits) - 1);
    }

    std::uint64_t keys_[Places];       // the kept first, then those filed since, then those let go
    RankEntry entries_[Places];
    int filed_ = 0;                    // keys in use: the kept, then those filed since
    std::int32_t lowest_kept_ = 0;     // rank 200's total at the last selection
    std::uint32_t filings_ = 0;        // filing numbers given since the last renumbering
    std::uint16_t by_rank_[MaxRanks];  // after settle_ranks(): the entry at each rank
};
