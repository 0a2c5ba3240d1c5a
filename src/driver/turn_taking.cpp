/*
 * Holds the run back until the host grants it a turn in the board directory, telling the console
 * once, and stops it with an error when the wait runs out.
 */
#include "driver/turn_taking.h"

#include "platform/error_stop.h"
#include "driver/console_text.h"
#include "platform/host.h"

namespace {

constexpr int MomentsWaitedAtMost = 10 * 60 * 10;  // ten minutes of tenths of a second

}  // namespace

void take_turn_in_board_directory() {
    if (host::try_take_turn()) return;
    console_line("Another run is at work in this directory: waiting for it to finish.");
    for (int waited = 0; !host::try_take_turn(); ++waited) {
        // Counts finished sleeps, not clock time, so the real limit varies with how long each
        // takes.
        if (waited == MomentsWaitedAtMost)
            error_stop(LockViolationCode, FileSite{FileId::BoardDirectory, FileOp::Open, "the board directory",
                                                   "another run kept it for ten minutes"});
        host::sleep_a_moment();
    }
}
