// The run's line in the sysop's log: one line a run, appended as it ends.
//
//   2026-12-25T04:10:01+00:00 mervolt status 0
//   2026-12-26T04:10:01+00:00 mervolt status 2: USERS.DAT: file not found (open)
//
// The time is the host's local time with its offset from UTC (DOS knows no
// offset and gives none). The body (run_log.cpp) is the same on every host,
// over host.h; the stop and the end of main both come here.
#pragma once

#include <string_view>

/// From here on the run's end appends its line to the file `name`, made if it
/// is missing, as a bulletin is made.
void keep_run_log(std::string_view name);

/// Appends the run's line with `status` and, for a failed run, the failure's
/// words; once a run, and nothing where no log is kept. A log that cannot be
/// written stops the run through error_stop() with its own code (the run's
/// line is then not written).
void log_run_end(int status, std::string_view failure_words = {});
