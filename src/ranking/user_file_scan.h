// Reading USERS.DAT into the ranking table.
#pragma once

#include "ranking/rank_table.h"

/// Offers every record of USERS.DAT, in file order, to `table`, and settles
/// its ranks. The user file is opened read-only and taken a large window of
/// whole records at a time. An empty file or a part-record at its end stops
/// the run with code 100, after every whole record before it has been offered.
void scan_user_file(RankTable& table);
