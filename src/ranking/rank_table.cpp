#include "ranking/rank_table.h"

#include <algorithm>

void RankTable::reset() {
    for (int i = 0; i < MaxRanks; ++i) {
        places_[i] = {key_of(0, MaxFiling), nullptr, static_cast<std::uint32_t>(i)};  // blank: below all that rank
        entries_[i] = RankEntry{};
        by_rank_[i] = static_cast<std::uint8_t>(i);
    }
    lowest_kept_ = 0;
    filings_ = 0;
}

void RankTable::offer(std::span<const unsigned char> records) {
    if (filings_ > MaxFiling - records.size() / UserRecordSize) renumber_filings();

    int places = MaxRanks;
    for (std::size_t at = 0; at + UserRecordSize <= records.size(); at += UserRecordSize) {
        const UserRecord record{records.data() + at};
        const std::int32_t total = record.total_calls();
        if (total <= lowest_kept_ || record.excluded()) continue;
        places_[places++] = {key_of(total, ++filings_), records.data() + at, 0};
        if (places == Places) {
            keep_the_best(places);
            places = MaxRanks;
        }
    }
    if (places > MaxRanks) keep_the_best(places);
}

// The best 200 of the kept and the newcomers become the kept: the entries of
// those let go take the newcomers that stay.
void RankTable::keep_the_best(int places) {
    std::nth_element(places_, places_ + MaxRanks - 1, places_ + places, ranks_above);
    lowest_kept_ = total_of(places_[MaxRanks - 1].key);

    Place* let_go = places_ + MaxRanks;
    for (Place* kept = places_; kept < places_ + MaxRanks; ++kept) {
        if (kept->newcomer == nullptr) continue;
        while (let_go->newcomer != nullptr) ++let_go;  // as many of the kept were let go as newcomers stay
        const UserRecord record{kept->newcomer};
        RankEntry& entry = entries_[let_go->slot];
        entry.name.assign_field(record.name_field(), record.name().size());
        entry.location.assign_field(record.location_field(), record.location().size());
        entry.total_calls = record.total_calls();
        entry.month_calls = record.month_calls();
        *kept = {kept->key, nullptr, let_go->slot};
        ++let_go;
    }
}

// After four thousand million filings the numbers run out: the kept are
// numbered afresh in the order they have, which leaves their order as it was.
void RankTable::renumber_filings() {
    std::sort(places_, places_ + MaxRanks, ranks_above);
    filings_ = 0;
    for (Place* kept = places_; kept < places_ + MaxRanks; ++kept) kept->key = key_of(total_of(kept->key), ++filings_);
}

void RankTable::settle_ranks() {
    // The kept may stand in any order among their places: ranking them leaves the table as it is.
    std::sort(places_, places_ + MaxRanks, ranks_above);
    for (int rank = 0; rank < MaxRanks; ++rank) by_rank_[rank] = static_cast<std::uint8_t>(places_[rank].slot);
}
