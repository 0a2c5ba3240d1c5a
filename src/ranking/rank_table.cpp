#include "ranking/rank_table.h"

#include <algorithm>

void RankTable::reset() {
    // The entries past the first 200 are free: each is written whole before it is read.
    for (int i = 0; i < MaxCandidates; ++i)
        candidates_[i] = {key_of(0, MaxSequence), static_cast<std::uint32_t>(i)};  // blank: below all that rank
    for (int rank = 0; rank < MaxRanks; ++rank) {
        entries_[rank] = RankEntry{};
        by_rank_[rank] = static_cast<std::uint16_t>(rank);
    }
    candidate_count_ = MaxRanks;
    lowest_selected_ = 0;
    sequence_ = 0;
}

void RankTable::offer(std::span<const unsigned char> records) {
    if (sequence_ > MaxSequence - records.size() / UserRecordSize) renumber_sequence();

    for (std::size_t at = 0; at + UserRecordSize <= records.size(); at += UserRecordSize) {
        const UserRecord record{records.data() + at};
        const std::int32_t total = record.total_calls();
        if (total <= lowest_selected_ || record.excluded()) continue;

        // Everything of the record is taken now, while its total is the one just read.
        Candidate& candidate = candidates_[candidate_count_];
        candidate.key = key_of(total, ++sequence_);
        RankEntry& entry = entries_[candidate.slot];
        entry.name.assign_field(record.name_field(), record.name().size());
        entry.location.assign_field(record.location_field(), record.location().size());
        entry.total_calls = total;
        entry.month_calls = record.month_calls();
        if (++candidate_count_ == MaxCandidates) select_best();
    }
}

// The best 200 candidates move to the front; the entries of the others are free.
void RankTable::select_best() {
    std::nth_element(candidates_, candidates_ + MaxRanks - 1, candidates_ + candidate_count_, ranks_above);
    lowest_selected_ = total_of(candidates_[MaxRanks - 1].key);
    candidate_count_ = MaxRanks;
}

// After four thousand million records that may rank, the sequence numbers run
// out: the best 200 are numbered afresh in the order they have, which keeps it.
void RankTable::renumber_sequence() {
    if (candidate_count_ > MaxRanks) select_best();
    std::sort(candidates_, candidates_ + MaxRanks, ranks_above);
    sequence_ = 0;
    for (Candidate* candidate = candidates_; candidate < candidates_ + MaxRanks; ++candidate)
        candidate->key = key_of(total_of(candidate->key), ++sequence_);
}

void RankTable::order_ranks() {
    if (candidate_count_ > MaxRanks) select_best();
    std::sort(candidates_, candidates_ + MaxRanks, ranks_above);
    for (int rank = 0; rank < MaxRanks; ++rank) by_rank_[rank] = static_cast<std::uint16_t>(candidates_[rank].slot);
}
