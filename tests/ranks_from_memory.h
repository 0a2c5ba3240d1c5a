// The ranking table's ranks filled as the scan fills them, from records in memory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "ranking/rank_table.h"

/// Stops the test, or the fuzzer, at once: the table did what no right table does.
[[noreturn]] inline void wrong_rank_table(const char* what) {
    std::fprintf(stderr, "the ranking table is wrong: %s\n", what);
    std::abort();
}

/// After every record of `file` so far was offered, the first of them as
/// record number `first` (0 for a whole file): orders the
/// table and fills its ranks from those records, as the scan does after a
/// reading; where too many of the best are excluded, offers them all again
/// with the flag read on entry, as the scan reads the file again. Returns
/// whether it did. A choice of records out of file order aborts, as a
/// changed record in memory would; so does a table that would keep it going
/// without end: more records chosen than it kept, or ranks still open after
/// the flag was read on entry, which no further reading would fill.
inline bool fill_ranks_from(RankTable& table, std::span<const unsigned char> file, std::uint32_t first = 0) {
    for (int reading = 0;; ++reading) {
        table.order_ranks();
        // Each kept record is chosen once at most.
        const int kept = table.kept();
        int chosen_so_far = 0;
        for (int chosen; (chosen = table.choose_records_to_read(MaxRanks)) > 0;) {
            chosen_so_far += chosen;
            if (chosen > MaxRanks || chosen_so_far > kept) wrong_rank_table("it chose more records than it kept");
            for (int i = 0; i < chosen; ++i) {
                // Each choice in file order, so that a disk seeks only forward.
                if (i > 0 && table.chosen_record(i) <= table.chosen_record(i - 1))
                    wrong_rank_table("a choice out of file order");
                const UserRecord record{file.data() + std::size_t{table.chosen_record(i) - first} * UserRecordSize};
                if (table.fill_rank(i, record) == RankTable::Reading::Changed)
                    wrong_rank_table("a record in memory read as changed");  // records in memory stay
            }
        }
        if (table.ranking_complete(MaxRanks)) return reading > 0;
        // The flag read on entry, the excluded never enter: one more reading fills the ranks, or none would.
        if (reading > 0 || table.reads_excluded_on_entry())
            wrong_rank_table("ranks still open with the flag read on entry");
        table.reset();
        table.read_excluded_on_entry();
        table.offer(file, first);
    }
}
