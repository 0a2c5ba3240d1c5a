#include "ranking/rank_table.h"

#include <algorithm>
#include <cstring>
#include <functional>

void RankTable::reset() {
    for (int rank = 0; rank < MaxRanks; ++rank) {
        totals_[rank] = 0;
        slots_[rank] = static_cast<std::uint8_t>(rank);
        entries_[rank] = RankEntry{};
    }
}

void RankTable::file(std::int32_t total, const UserRecord& record) {
    // The first rank holding strictly less: equal totals read earlier stay above.
    const int rank = static_cast<int>(std::upper_bound(totals_, totals_ + MaxRanks, total, std::greater<>()) - totals_);
    const std::uint8_t slot = slots_[MaxRanks - 1];  // rank 200's entry falls off; its slot takes the newcomer
    const auto moved = static_cast<std::size_t>(MaxRanks - 1 - rank);
    std::memmove(totals_ + rank + 1, totals_ + rank, moved * sizeof totals_[0]);
    std::memmove(slots_ + rank + 1, slots_ + rank, moved * sizeof slots_[0]);
    totals_[rank] = total;
    slots_[rank] = slot;

    RankEntry& entry = entries_[slot];
    entry.name.assign(record.name());
    entry.location.assign(record.location());
    entry.total_calls = total;
    entry.month_calls = record.month_calls();
}
