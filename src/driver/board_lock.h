// One run at a time in a board directory.
#pragma once

/// Waits, saying so on the console unless `quiet`, while another run is at
/// work in the board directory, so that the two bulletins in place always come
/// from one run. A run that keeps the lock for ten minutes is taken to hang:
/// this one stops with code 33 rather than hang the board's nightly event too.
void lock_board_directory(bool quiet);
