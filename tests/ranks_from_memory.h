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
/// whether it did. A choice of records out of file order aborts, as a
/// changed record in memory would.
inline bool fill_ranks_from(RankTable& table, std::span<const unsigned char> file, std::uint32_t first = 0) {
    for (bool offered_again = false;; offered_again = true) {
        table.order_ranks();
        for (int chosen; (chosen = table.choose_records_to_read(MaxRanks)) > 0;) {
            for (int i = 0; i < chosen; ++i) {
                // Each choice in file order, so that a disk seeks only forward.
                if (i > 0 && table.chosen_record(i) <= table.chosen_record(i - 1)) std::abort();
                const UserRecord record{file.data() + std::size_t{table.chosen_record(i) - first} * UserRecordSize};
                if (table.fill_rank(i, record) == RankTable::Reading::Changed) std::abort();  // records in memory stay
            }
        }
        if (table.ranking_complete(MaxRanks)) return offered_again;
        table.reset();
        table.read_excluded_on_entry();
        table.offer(file, first);
    }
}
