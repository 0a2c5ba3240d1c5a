// The user-file scan on real files, in this process: what it offered before a stop.
#include "ranking/user_file_scan.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "scratch.h"

namespace {

RankTable table;

// Runs at the stop's exit: shows what the table held when the run ended.
void print_ranks() {
    for (int rank = 1; rank <= 3; ++rank)
        std::fprintf(stderr, "rank %d: %.*s %d\n", rank, static_cast<int>(table.entry(rank).name.size()),
                     table.entry(rank).name.view().data(), table.entry(rank).total_calls);
}

TEST(UserFileScanDeathTest, PartRecordStopsAfterTheWholeRecordsWereOffered) {
#ifdef MERVOLT_EMULATOR
    GTEST_SKIP() << "a death test runs the test binary again, which an emulator without binfmt_misc cannot";
#endif
    // The "fast" style: the child forks from here, so the scratch directory is
    // the parent's alone, and goes with it (a re-run child would make one of its
    // own and end before removing it).
    GTEST_FLAG_SET(death_test_style, "fast");
    ScratchDir dir;
    dir.write("USERS.DAT", users("first | a | 5 | 0 | 0\nsecond | b | 9 | 0 | 0\nthird | c | 7 | 0 | 0\n").substr(0, 2500));
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    EXPECT_EXIT(
        {
            table.reset();
            std::atexit(print_ranks);
            scan_user_file(table, MaxRanks);
        },
        testing::ExitedWithCode(100), "rank 1: second 9\nrank 2: first 5\nrank 3:  0\n");
    ASSERT_EQ(::chdir("/"), 0);
}

}  // namespace
