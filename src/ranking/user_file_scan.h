// Reading USERS.DAT into the ranking table.
#pragma once

#include "ranking/rank_table.h"

/// Offers every record of USERS.DAT, in file order, to `table`, then reads
/// records it kept again, whole, to fill its first `ranks` ranks (those the
/// bulletins show; at most MaxRanks). The user file is opened read-only and
/// taken a chunk at a time. An empty file or a
/// part-record at its end stops the run with code 100, after every whole
/// record before it has been offered. A file that changes while it is read
/// (the board writes it when a caller logs off), or whose ranked records are
/// no longer what the scan ranked them by, is read again from the start, up to
/// three times in all; then the run stops. So is one that ends in a
/// part-record just after the board wrote it, a tenth of a second later: the
/// board may have been caught in the middle of a write. Where the file's times
/// cannot tell every change (FUSE, network filesystems, shares), each reading
/// begins two seconds after the one before began, whatever that one found, and
/// a reading is final once it reads the same bytes as the one before. A file
/// of more records than 32-bit numbers reach stops the run with code 162
/// before it is read.
void scan_user_file(RankTable& table, int ranks);
