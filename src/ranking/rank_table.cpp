#include "ranking/rank_table.h"

#include <algorithm>
#include <functional>

void RankTable::reset() {
    std::fill(keys_, keys_ + MaxCandidates, 0);  // free: below all that rank
    std::fill(entries_, entries_ + MaxRanks, RankEntry{});
    candidate_count_ = MaxKept;
    lowest_kept_ = 0;
    kept_ = 0;
    filled_ = 0;
}

void RankTable::offer(std::span<const unsigned char> records, std::uint32_t first) {
    if (excluded_on_entry_)
        offer_records<true>(records, first);
    else
        offer_records<false>(records, first);
}

template <bool ExcludedOnEntry>
void RankTable::offer_records(std::span<const unsigned char> records, std::uint32_t first) {
    // The loop keeps what it changes in locals, so that a record that enters
    // costs one store, its key.
    std::uint64_t* next = keys_ + candidate_count_;
    std::uint64_t* const full = keys_ + MaxCandidates;
    std::int32_t lowest = lowest_kept_;
    const std::size_t ranked = ranked_offset_;
    // Record numbers reversed, so that a key is the total and this: one less for each record.
    std::uint32_t reversed = LastNumber - first;
    const unsigned char* const end = records.data() + records.size() / UserRecordSize * UserRecordSize;
    for (const unsigned char* at = records.data(); at < end; at += UserRecordSize, --reversed) {
        const std::int32_t total = load_le32(at + ranked);
        if (total <= lowest || (ExcludedOnEntry && at[ExcludedOffset] != 0)) continue;
        *next++ = static_cast<std::uint64_t>(total) << 32 | reversed;
        if (next == full) {
            select_best(MaxCandidates);
            next = keys_ + MaxKept;
            lowest = lowest_kept_;
        }
    }
    candidate_count_ = static_cast<int>(next - keys_);
}

// The best candidates move to the front; the places of the others are free.
void RankTable::select_best(int count) {
    std::nth_element(keys_, keys_ + MaxKept - 1, keys_ + count, std::greater<>());
    lowest_kept_ = total_of(keys_[MaxKept - 1]);
}

void RankTable::order_ranks() {
    if (candidate_count_ > MaxKept) select_best(candidate_count_);
    candidate_count_ = MaxKept;
    std::sort(keys_, keys_ + MaxKept, std::greater<>());
    kept_ = static_cast<int>(std::find(keys_, keys_ + MaxKept, 0) - keys_);
    std::fill(entries_, entries_ + filled_, RankEntry{});
    filled_ = 0;
}

RankTable::Taken RankTable::take(int candidate, const UserRecord& record) {
    if (record.calls_at(ranked_offset_) != total_of(keys_[candidate])) return Taken::Changed;
    if (record.excluded()) return excluded_on_entry_ ? Taken::Changed : Taken::Excluded;
    RankEntry& entry = entries_[filled_++];
    entry.name.assign_field(record.name_field(), record.name().size());
    entry.location.assign_field(record.location_field(), record.location().size());
    entry.total_calls = record.total_calls();
    entry.month_calls = record.month_calls();
    return Taken::Ranked;
}
