// The ranking table's ranks filled as the scan fills them, from records in memory.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <span>

#include "ranking/rank_table.h"

/// After every record of `file` so far was offered, the first of them as
/// record number `first` (0 for a whole file): orders the
/// table and fills its ranks from those records, as the scan does after a
/// reading; where too many of the best are excluded, offers them all again
/// with the flag read on entry, as the scan reads the file again. Returns
/// whether it did.
inline bool fill_ranks_from(RankTable& table, std::span<const unsigned char> file, std::uint32_t first = 0) {
    for (bool offered_again = false;; offered_again = true) {
        table.order_ranks();
        for (int kept = 0; kept < table.kept() && table.filled() < MaxRanks; ++kept) {
            const UserRecord record{file.data() + std::size_t{table.record_number(kept) - first} * UserRecordSize};
            if (table.take(kept, record) == RankTable::Taken::Changed) std::abort();  // records in memory stay
        }
        if (table.ranking_complete(MaxRanks)) return offered_again;
        table.reset();
        table.read_excluded_on_entry();
        table.offer(file, first);
    }
}
