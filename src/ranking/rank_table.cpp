#include "ranking/rank_table.h"

#include <algorithm>
#include <functional>

void RankTable::reset() {
    static_assert(Places <= 1 << SlotBits);
    for (int i = 0; i < Places; ++i) {
        keys_[i] = key_of(0, MaxFiling, static_cast<std::uint32_t>(i));  // blank: below every total that ranks
        entries_[i] = RankEntry{};
    }
    for (int rank = 0; rank < MaxRanks; ++rank) by_rank_[rank] = static_cast<std::uint16_t>(rank);
    filed_ = 0;
    lowest_kept_ = 0;
    filings_ = 0;
}

void RankTable::file(std::int32_t total, const UserRecord& record) {
    if (filed_ == Places) keep_the_best();
    if (filings_ == MaxFiling) renumber_filings();

    // The newcomer takes the entry of the key it replaces: one blank or let go.
    const std::uint32_t slot = slot_of(keys_[filed_]);
    keys_[filed_++] = key_of(total, ++filings_, slot);

    RankEntry& entry = entries_[slot];
    entry.name.assign_field(record.name_field(), record.name().size());
    entry.location.assign_field(record.location_field(), record.location().size());
    entry.total_calls = total;
    entry.month_calls = record.month_calls();
}

// The best 200 keys to the front; the rest are let go, their entries free for the next filings.
void RankTable::keep_the_best() {
    std::nth_element(keys_, keys_ + MaxRanks - 1, keys_ + filed_, std::greater<>());
    lowest_kept_ = total_of(keys_[MaxRanks - 1]);
    filed_ = MaxRanks;
}

// After four million filings the numbers run out: every key is numbered
// afresh in the order it has, which leaves their order as it was.
void RankTable::renumber_filings() {
    std::uint64_t* by_key[Places];
    for (int i = 0; i < Places; ++i) by_key[i] = &keys_[i];
    std::sort(by_key, by_key + Places, [](const std::uint64_t* a, const std::uint64_t* b) { return *a > *b; });
    filings_ = 0;
    for (std::uint64_t* key : by_key) *key = key_of(total_of(*key), ++filings_, slot_of(*key));
}

void RankTable::settle_ranks() {
    // Those let go rank below the kept, so the best of all the keys are the best of those filed.
    std::uint64_t ranked[Places];
    std::copy(keys_, keys_ + Places, ranked);
    std::partial_sort(ranked, ranked + MaxRanks, ranked + Places, std::greater<>());
    for (int rank = 0; rank < MaxRanks; ++rank) by_rank_[rank] = static_cast<std::uint16_t>(slot_of(ranked[rank]));
}
