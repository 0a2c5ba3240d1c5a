#include "driver/board_lock.h"

#include "platform/error_stop.h"
#include "driver/console_text.h"
#include "platform/host.h"

namespace {

constexpr int TenthsWaitedAtMost = 10 * 60 * 10;  // ten minutes of tenths of a second

}  // namespace

void lock_board_directory(bool quiet) {
    if (host::try_lock_board_directory(false)) return;
    if (!quiet) console_line("Another run is at work in this directory: waiting for it to finish.");
    // No run takes ten minutes: a lock that another machine's run made and
    // left as it was all that time is that run's, killed.
    for (int waited = 1; !host::try_lock_board_directory(waited == TenthsWaitedAtMost); ++waited) {
        if (waited == TenthsWaitedAtMost)
            error_stop(LockViolationCode, FileSite{FileId::BoardDirectory, FileOp::Open, "the board directory",
                                                   "another run kept it for ten minutes"});
        host::sleep_a_tenth_of_a_second();
    }
}
