#include "ranking/rank_table.h"

#include <algorithm>

namespace {

// Whether `a` goes before `b` when a newcomer pushes one out: a lower total,
// or an equal total filed later.
constexpr bool leaves_before(std::int32_t a_total, std::uint64_t a_filed, std::int32_t b_total,
                             std::uint64_t b_filed) {
    return a_total < b_total || (a_total == b_total && a_filed > b_filed);
}

}  // namespace

void RankTable::reset() {
    for (int i = 0; i < MaxRanks; ++i) {
        places_[i] = {0, static_cast<std::uint32_t>(i), 0};
        entries_[i] = RankEntry{};
        by_rank_[i] = static_cast<std::uint8_t>(i);
    }
    filed_ = 0;
}

void RankTable::file(std::int32_t total, const UserRecord& record) {
    // The newcomer takes the entry of the one on top, then sinks to its place in the heap.
    const std::uint32_t slot = places_[0].slot;
    const std::uint64_t filed = ++filed_;
    int at = 0;
    for (int child = 1; child < MaxRanks; child = 2 * at + 1) {
        if (child + 1 < MaxRanks && leaves_before(places_[child + 1].total, places_[child + 1].filed,
                                                  places_[child].total, places_[child].filed))
            ++child;
        if (!leaves_before(places_[child].total, places_[child].filed, total, filed)) break;
        places_[at] = places_[child];
        at = child;
    }
    places_[at] = {total, slot, filed};

    RankEntry& entry = entries_[slot];
    entry.name.assign_field(record.name_field(), record.name().size());
    entry.location.assign_field(record.location_field(), record.location().size());
    entry.total_calls = total;
    entry.month_calls = record.month_calls();
}

void RankTable::settle_ranks() {
    Place ranked[MaxRanks];
    std::copy(places_, places_ + MaxRanks, ranked);
    std::sort(ranked, ranked + MaxRanks, [](const Place& a, const Place& b) {
        return leaves_before(b.total, b.filed, a.total, a.filed);
    });
    for (int rank = 0; rank < MaxRanks; ++rank) by_rank_[rank] = static_cast<std::uint8_t>(ranked[rank].slot);
}
