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
#include "host_sizes.h"  // the host's own, from its folder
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

    /// Offers the whole records of `records`, in order, as if one by one. A
    /// record that may rank has its fields copied at once, all together, so
    /// the bytes need to stay valid only for the call. A record at or below
    /// rank 200's total, as of the last selection, costs one comparison.
    void offer(std::span<const unsigned char> records);

    /// Puts the entries in rank order, for entry(). Call it after the last offer.
    void order_ranks();

    /// The entry at `rank`, from 1 to MaxRanks, as of the last order_ranks().
    [[nodiscard]] const RankEntry& entry(int rank) const { return entries_[by_rank_[rank - 1]]; }

private:
    friend struct RankTableTestPeer;

    // A user that may rank: the best 200 of the last selection, then the
    // records that have come since and beat rank 200. Its key orders it in one
    // comparison: the total in the high half, then the sequence number
    // reversed, so that of equal totals the one offered earlier has the larger
    // key. Its fields are in entries_[slot].
    struct Candidate {
        std::uint64_t key;
        std::uint32_t slot;
    };

    // When the candidates fill, a selection keeps the best 200 and frees the
    // rest's entries for the next records. However the records come, rising,
    // falling or tied, each costs a key, one copy of its fields and a share of
    // one selection; those turned away cost a comparison. The host gives the
    // room: the more candidates past 200, the rarer the selections.
    static constexpr int MaxCandidates = host::RankCandidates;
    static_assert(MaxCandidates > MaxRanks, "a selection needs room for records past rank 200");
    static constexpr std::uint32_t MaxSequence = 0xFFFF'FFFF;

    static constexpr std::uint64_t key_of(std::int32_t total, std::uint32_t sequence) {
        // Totals that rank are above 0, so they fill the high half as they are.
        return static_cast<std::uint64_t>(total) << 32 | (MaxSequence - sequence);
    }
    static constexpr std::int32_t total_of(std::uint64_t key) { return static_cast<std::int32_t>(key >> 32); }
    // A lambda rather than a function, so that the sorts and the selection inline it.
    static constexpr auto ranks_above = [](const Candidate& a, const Candidate& b) { return a.key > b.key; };

    void select_best();
    void renumber_sequence();

    // After a selection, the first 200 candidates are the best; every
    // candidate past them holds the slot of an entry free for the next record.
    Candidate candidates_[MaxCandidates];
    RankEntry entries_[MaxCandidates];
    int candidate_count_ = MaxRanks;
    std::int32_t lowest_selected_ = 0;  // rank 200's total at the last selection
    std::uint32_t sequence_ = 0;        // sequence numbers given since the last renumbering
    std::uint16_t by_rank_[MaxRanks];   // after order_ranks(): the entry at each rank
};
