// Runs in one board directory take turns: the two bulletins in place always
// come from one run, and a run that dies gives the turn up with it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "bulletin_board.h"
#include "expected_bulletin.h"
#include "posix_scratch.h"

namespace {

// What a run prints on its console when it finds the turn taken.
const std::string waiting = "Another run is at work in this directory: waiting for it to finish.\r\n";

TEST(Turns, ASecondRunWaitsForTheFirstAndGoesOnWhenItIsKilled) {
    const HeldFs held;
    if (!held.mounted()) GTEST_SKIP() << "needs FUSE (/dev/fuse) to hold a run";
    const Board dir;
    // The first run reads its file from the held filesystem and stays stuck there. The second may
    // start only once the hold is confirmed, or it could take the turn itself.
    Running first(dir, {"1", (held / "READ").string()}, {});
    ASSERT_TRUE(held.wait_until_holding());
    Running second(dir, {"2"}, {});
    ::usleep(500'000);
    EXPECT_TRUE(second.still_running()) << "the second run did not wait its turn";
    first.send(SIGKILL);
    // A run ended by SIGKILL cannot tidy up, so the turn has to come free through the death of the
    // process alone.
    EXPECT_EQ(first.finish().status, 128 + SIGKILL);
    const RunResult run = second.finish();
    EXPECT_EQ(run.status, 0) << run.err;
    // The notice stands once, before the usual progress: the second run waited and then did its
    // whole work.
    EXPECT_EQ(run.err, banner_text() + waiting + "\r\n" + progress("done!\r\nZANDRIK.ASC...done!\r\n"));
    const std::vector<Row> rows = {{"SYSOP", "HQ", 120, 7}, {"Caller", "Somewhere", 30, 2}};
    EXPECT_EQ(dir.read("ZANDRIK.ANS"), colour_bulletin(rows));
    EXPECT_EQ(dir.read("ZANDRIK.ASC"), plain_bulletin(rows));
}

TEST(Turns, TwoRunsAtOnceLeaveThePairOfOne) {
    // cron's run and a sysop's run by hand, started together many times.
    std::string table;
    // There are more users than either run asks for, so the number of rows, 25 or 10, tells which
    // run wrote a bulletin.
    for (int i = 1; i <= 300; ++i) table += "User " + std::to_string(i) + " | here | " + std::to_string(i) + " | 0 | 0\n";
    const Board dir(table);
    const auto rows = [](const std::string& bulletin, std::string_view row_start) {
        int count = 0;
        for (std::size_t at = 0; (at = bulletin.find(row_start, at)) != std::string::npos; ++at) ++count;
        return count;
    };
    for (int pair = 0; pair < 60; ++pair) {
        Running cron(dir, {"25"}, {});
        Running by_hand(dir, {"10"}, {});
        // Both runs must be over before the files are read, or the pair could still be changing.
        ASSERT_EQ(cron.finish().status, 0);
        ASSERT_EQ(by_hand.finish().status, 0);
        const int colour_rows = rows(dir.read("ZANDRIK.ANS"), "User ");
        const int plain_rows = rows(dir.read("ZANDRIK.ASC"), "User ");
        ASSERT_TRUE(colour_rows == 25 || colour_rows == 10) << colour_rows;
        ASSERT_EQ(colour_rows, plain_rows) << "the pair comes from two runs, pair " << pair;
    }
}

}  // namespace
