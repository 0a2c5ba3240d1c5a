// Runs the real MERVOLT.EXE under DOSBox: a board's scratch directory is drive
// C: and the current directory, the program's own directory is D:, and one
// batch file on a drive of its own (E:) runs it and records what it left.
#pragma once

#include <string>
#include <string_view>

#include "scratch.h"

struct DosRun {
    int status = -1;  // the ERRORLEVEL the program ended with; -1 if DOSBox never said
    std::string out;  // standard output, redirected to a file
    std::string log;  // what DOSBox itself said, for a test that fails
    // The screen after the runs, cleared before the first: its 25 rows of 80
    // characters, each a character and its colour, then the cursor's column and row.
    std::string screen;
};

/// Runs "MERVOLT.EXE `arguments`" in `board`, `runs` times over; the status
/// is the last run's. The arguments are one DOS command line, so they must
/// hold nothing the DOS shell reads (<, >, |, %). With
/// `cursor_past_the_last_column`, a program before the runs leaves the cursor
/// at column 80 of the last row, as a program that filled the row may.
DosRun run_in_dosbox(const ScratchDir& board, std::string_view arguments, int runs = 1,
                     bool cursor_past_the_last_column = false);
