// The real MERVOLT.EXE under DOSBox: counts, boards of every order, how the
// ranks are read again, headers, the failures DOSBox reproduces as DOS has
// them, and bulletins replaced whole.
//
// What the console shows is checked by the host-neutral tests of the other
// hosts; here, that it reaches the screen where and as it should.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "bulletin_board.h"
#include "dosbox.h"
#include "expected_bulletin.h"
#include "served_user_file.h"
#include "user_orders.h"

namespace {

namespace fs = std::filesystem;

const std::vector<Row> two_rows = {{"SYSOP", "HQ", 120, 7}, {"Caller", "Somewhere", 30, 2}};

std::vector<Row> two_rows_and_blanks(std::size_t howmany) {
    std::vector<Row> rows = blank_rows(howmany);
    std::copy_n(two_rows.begin(), std::min(howmany, two_rows.size()), rows.begin());
    return rows;
}

// The first `howmany` ranks of `users` the plain way: the most calls first, ties in file order.
std::vector<Row> ranked(std::vector<UserRow> users, std::size_t howmany) {
    std::erase_if(users, [](const UserRow& user) { return user.total_calls <= 0 || user.excluded != 0; });
    std::stable_sort(users.begin(), users.end(),
                     [](const UserRow& a, const UserRow& b) { return a.total_calls > b.total_calls; });
    std::vector<Row> rows = blank_rows(std::min<std::size_t>(howmany, 200));
    for (std::size_t i = 0; i < rows.size() && i < users.size(); ++i)
        rows[i] = {users[i].name.substr(0, 21), users[i].location.substr(0, 24), users[i].total_calls,
                   users[i].month_calls};
    return rows;
}

TEST(DosRun, TheConsoleReachesTheScreenAndScrollsItAsItFills) {
    // Three runs show 33 lines: the screen keeps the last 24 and the cursor's row below them.
    Board dir;
    const DosRun run = run_in_dosbox(dir, "2", 3);
    ASSERT_EQ(run.status, 0) << run.log;
    ASSERT_EQ(run.screen.size(), 4002u) << run.log;
    const std::string one_run = banner_text() + "\r\nZANDRIK.ANS...done!\r\nZANDRIK.ASC...done!\r\n";
    std::vector<std::string> lines;
    const std::string shown = one_run + one_run + one_run;
    for (std::size_t at = 0, end; (end = shown.find("\r\n", at)) != std::string::npos; at = end + 2)
        lines.push_back(shown.substr(at, end - at));
    lines.emplace_back();  // the cursor's
    ASSERT_EQ(lines.size(), 34u);
    for (int row = 0; row < 25; ++row) {
        std::string expected = lines[lines.size() - 25 + static_cast<std::size_t>(row)];
        expected.resize(80, ' ');
        std::string characters, colours;
        for (int column = 0; column < 80; ++column) {
            characters += run.screen[static_cast<std::size_t>(2 * (row * 80 + column))];
            colours += run.screen[static_cast<std::size_t>(2 * (row * 80 + column) + 1)];
        }
        EXPECT_EQ(characters, expected) << "row " << row;
        EXPECT_EQ(colours, std::string(80, '\x07')) << "row " << row;  // the colour under the cursor at start
    }
    EXPECT_EQ(run.screen.substr(4000), std::string("\x00\x18", 2)) << "the cursor: column 0, row 24";
}

TEST(DosRun, ACursorLeftPastTheRowsEndStartsTheNextLine) {
    // A failure line is the first text of a quiet run, and does not begin with a line end.
    const ScratchDir dir;
    const DosRun run = run_in_dosbox(dir, "--quiet 200", 1, true);
    ASSERT_EQ(run.status, 2) << run.log;
    ASSERT_EQ(run.screen.size(), 4002u) << run.log;
    // The line went onto a row of its own, which its line end scrolled up one.
    std::string row_23;
    for (int column = 0; column < 80; ++column) row_23 += run.screen[static_cast<std::size_t>(2 * (23 * 80 + column))];
    EXPECT_TRUE(row_23.starts_with("USERS.DAT: file not found")) << row_23;
    EXPECT_EQ(run.screen.substr(4000), std::string("\x00\x18", 2)) << "the cursor: column 0, row 24";
}

TEST(DosRun, CountsFollowTheRules) {
    const struct {
        const char* argument;
        std::size_t rows;
    } counts[] = {
        {"0", 10}, {"-5", 10}, {"abc", 10}, {"12abc", 10}, {"+7", 7},           {"$14", 20},
        {"$", 10}, {"65537", 1}, {"40000", 10}, {"2147483648", 10}, {"3", 3},
        {"   4   ", 4},  // runs of blanks part arguments (DOSBox's shell passes no tab on)
    };
    for (const auto& count : counts) {
        Board dir;
        const DosRun run = run_in_dosbox(dir, count.argument);
        ASSERT_EQ(run.status, 0) << count.argument << "\n" << run.out << run.log;
        EXPECT_EQ(dir.read("ZANDRIK.ANS"), colour_bulletin(two_rows_and_blanks(count.rows))) << count.argument;
        EXPECT_EQ(dir.read("ZANDRIK.ASC"), plain_bulletin(two_rows_and_blanks(count.rows))) << count.argument;
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"USERS.DAT", "ZANDRIK.ANS", "ZANDRIK.ASC"}));
    }
}

TEST(DosRun, NoArgumentsOrVersionTouchNoFile) {
    const struct {
        const char* arguments;
        const char* out;
    } switches[] = {{"", ""}, {"--help", ""}, {"/?", ""}, {"-H", ""}, {"-help", ""},
                    {"--version", "mervolt " MERVOLT_VERSION "\n"}, {"-V", "mervolt " MERVOLT_VERSION "\n"}};
    for (const auto& [arguments, out] : switches) {
        ScratchDir dir;
        fs::create_directory(dir / "USERS.DAT");  // opening it would fail
        const DosRun run = run_in_dosbox(dir, arguments);
        EXPECT_EQ(run.status, 0) << arguments << run.log;
        EXPECT_EQ(run.out, out)
            << arguments;
        EXPECT_EQ(dir.names(), std::vector<std::string>{"USERS.DAT"}) << arguments;
    }
}

// Enough users in each order to fill the table's candidates many times over,
// read in many blocks.
TEST(DosRun, TheOptionsAsOnEveryHost) {
    // Ranked by this month's calls (ties in the file's order, the excluded and
    // counts of 0 or less never listed), under a name of the sysop's, as a
    // preview of the bytes as they are, and an unknown option refused.
    const std::string board = "Alder | North | 100 | 5 | 0\nBirch | East | 50 | 30 | 0\nCedar | South | 10 | 30 | 0\n"
                              "Damson | West | 999 | -3 | 0\nElm | Centre | 80 | 40 | 1\n";
    const std::vector<Row> by_month = {{"Birch", "East", 50, 30}, {"Cedar", "South", 10, 30}, {"Alder", "North", 100, 5}};
    {
        Board dir(board);
        // A batch line is often all capitals.
        const DosRun run = run_in_dosbox(dir, "--MONTH --AS MONTHTOP 3");
        ASSERT_EQ(run.status, 0) << run.log;
        EXPECT_EQ(dir.read("MONTHTOP.ANS"), colour_bulletin(by_month));
        EXPECT_EQ(dir.read("MONTHTOP.ASC"), plain_bulletin(by_month));
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"MONTHTOP.ANS", "MONTHTOP.ASC", "USERS.DAT"}));
    }
    {
        Board dir(board);
        const DosRun run = run_in_dosbox(dir, "--month --preview=plain 3");
        ASSERT_EQ(run.status, 0) << run.log;
        EXPECT_EQ(run.out, plain_bulletin(by_month));
        EXPECT_EQ(dir.names(), std::vector<std::string>{"USERS.DAT"});
    }
    // EMMXXXX0 is the expanded-memory driver's device: DOS opens it whatever stands on the disk.
    for (const char* refused : {"--montly 3", "--as TOOLONGNAME 3", "--as CON 3", "--as EMMXXXX0 3", "--as -X 3",
                                "--as TOP 3 TOP.ANS"}) {
        Board dir(board);
        const DosRun run = run_in_dosbox(dir, refused);
        EXPECT_EQ(run.status, 1) << refused << run.log;
        EXPECT_EQ(dir.names(), std::vector<std::string>{"USERS.DAT"}) << refused;
    }
}

TEST(DosRun, BoardsOfEveryOrderToTheByte) {
    for (const std::string_view order_name : order_names) {
        std::vector<UserRow> board;
        TotalsInOrder totals{*order_named(order_name), 2500, 7};
        for (int i = 0; i < 2500; ++i) board.push_back(generated_user(i, totals.next()));
        ScratchDir dir;
        dir.write("USERS.DAT", build_user_file(board));
        const DosRun run = run_in_dosbox(dir, "200");
        ASSERT_EQ(run.status, 0) << order_name << "\n" << run.out << run.log;
        EXPECT_EQ(dir.read("ZANDRIK.ANS"), colour_bulletin(ranked(board, 200))) << order_name;
        EXPECT_EQ(dir.read("ZANDRIK.ASC"), plain_bulletin(ranked(board, 200))) << order_name;
    }
}

// On FAT, DOS finds a byte of a file by walking the file's chain of clusters:
// on from the cluster it is at, or from the first for a byte before it. The
// clusters of 4 KB walked to serve the reads in `read_log` (user_file_fs's).
std::uint64_t clusters_walked(const std::string& read_log) {
    constexpr std::uint64_t ClusterSize = 4096;
    std::istringstream reads(read_log);
    std::uint64_t walked = 0;
    std::uint64_t at = 0;
    for (std::uint64_t offset, length; reads >> offset >> length;) {
        if (length == 0) continue;
        const std::uint64_t first = offset / ClusterSize;
        const std::uint64_t last = (offset + length - 1) / ClusterSize;
        walked += first >= at ? last - at : last;
        at = last;
    }
    return walked;
}

// The ranks are read again in the file's order, so that a run walks the user
// file's chain about twice, the scan and then on to the last rank, whatever
// the count: read in rank order, the chain would be walked again for most
// ranks, and a slow disk would take minutes where it takes seconds.
TEST(DosRun, TheRanksAreReadAgainWalkingTheFileOnward) {
    for (const int user_count : {5000, 30000}) {
        std::vector<UserRow> board;
        TotalsInOrder totals{Order::Random, user_count, 3};
        for (int i = 0; i < user_count; ++i) {
            board.push_back(generated_user(i, totals.next()));
            board.back().excluded = 0;  // so that one reading of the best fills the ranks
        }
        std::uint64_t walked[2] = {};
        const int counts[2] = {25, 200};
        for (int i = 0; i < 2; ++i) {
            const ScratchDir logs;
            const ServedUserFile disk(build_user_file(board), {"read-log=" + (logs / "reads").string()});
            if (!disk.mounted()) GTEST_SKIP() << "needs FUSE to count the reads: " << disk.why_not_mounted();
            ScratchDir dir;
            fs::create_symlink(disk.path(), dir / "USERS.DAT");
            const DosRun run = run_in_dosbox(dir, std::to_string(counts[i]));
            ASSERT_EQ(run.status, 0) << user_count << " users\n" << run.out << run.log;
            EXPECT_EQ(dir.read("ZANDRIK.ASC"), plain_bulletin(ranked(board, counts[i]))) << user_count;
            walked[i] = clusters_walked(logs.read("reads"));
        }
        const std::uint64_t clusters = (std::uint64_t{1000} * user_count + 4095) / 4096;
        EXPECT_GE(walked[0], clusters - 1) << user_count << " users: the scan reads every cluster";
        EXPECT_LE(walked[1], 3 * clusters) << user_count << " users, 200 ranks";
        EXPECT_LE(walked[1] * 10, walked[0] * 11)
            << user_count << " users: " << walked[1] << " clusters walked for 200 ranks, " << walked[0] << " for 25";
    }
}

TEST(DosRun, TheSampleBoardGivesTheCommittedBulletins) {
    ScratchDir dir;
    for (const char* name : {"USERS.DAT", "header.ans", "header.asc"})
        fs::copy_file(fs::path(MERVOLT_EXAMPLES) / name, dir / name);
    const DosRun run = run_in_dosbox(dir, "10 header.ans header.asc");
    ASSERT_EQ(run.status, 0) << run.out << run.log;
    EXPECT_EQ(dir.read("ZANDRIK.ANS"), read_file(fs::path(MERVOLT_EXAMPLES) / "ZANDRIK.ANS"));
    EXPECT_EQ(dir.read("ZANDRIK.ASC"), read_file(fs::path(MERVOLT_EXAMPLES) / "ZANDRIK.ASC"));
}

TEST(DosRun, HeadersByTheTextRulesWithPathsAndAnyCase) {
    const std::string lf_only = std::string(300, 'x') + "\nstill skipped\rnext line\r\n";
    // Past the 64,000 bytes a bulletin gathers before it goes to the disk.
    std::string large;
    for (int line = 0; line < 1000; ++line) large += std::to_string(line) + std::string(100, '=') + "\r\n";
    const struct {
        const char* arguments;
        std::string colour_header;
        std::string plain_header;
    } cases[] = {
        {"2 H.ANS", "ANSI\r\n", "ANSI\r\n"},
        {"2 h.ans h.asc ignored", "ANSI\r\n", "plain\r\n"},
        {"2 art\\headers\\TOP.ANS C:\\ART\\Headers\\top.ans", "top\r\n", "top\r\n"},
        {"2 lf.txt", copied_header(lf_only), copied_header(lf_only)},
        {"2 large.ans h.asc", large, "plain\r\n"},
        {"2 zandrik.ans .\\ZANDRIK.ASC", "", ""},  // naming the bulletin being written copies nothing
    };
    for (const auto& c : cases) {
        Board dir;
        dir.write("h.ans", "ANSI");
        dir.write("h.asc", "plain\r\n\x1a junk");
        dir.write("lf.txt", lf_only);
        dir.write("large.ans", large);
        fs::create_directories(dir / "Art" / "headers");
        dir.write("Art/headers/Top.ans", "top\r\n");
        dir.write("ZANDRIK.ANS", "old colour\r\n");
        const DosRun run = run_in_dosbox(dir, c.arguments);
        ASSERT_EQ(run.status, 0) << c.arguments << "\n" << run.out << run.log;
        EXPECT_EQ(dir.read("ZANDRIK.ANS"), colour_bulletin(two_rows, c.colour_header)) << c.arguments;
        EXPECT_EQ(dir.read("ZANDRIK.ASC"), plain_bulletin(two_rows, c.plain_header)) << c.arguments;
    }
}

TEST(DosRun, FaultsStopWithTheirCodeAndLeaveTheOldBulletins) {
    const struct {
        const char* what;
        void (*prepare)(const ScratchDir&);
        const char* arguments;
        int status;
        const char* failure_line;
    } faults[] = {
        {"no user file", [](const ScratchDir& d) { fs::remove(d / "USERS.DAT"); }, "10", 2,
         "Runtime error 002 at 0001:0001.\r\n"},
        {"an empty user file", [](const ScratchDir& d) { d.write("USERS.DAT", ""); }, "10", 100,
         "Runtime error 100 at 0001:0002.\r\n"},
        {"a part-record", [](const ScratchDir& d) { d.write("USERS.DAT", users(two_users).append(500, 'x')); }, "10",
         100, "Runtime error 100 at 0001:0002.\r\n"},
        {"a user file that is a directory",
         [](const ScratchDir& d) {
             fs::remove(d / "USERS.DAT");
             fs::create_directory(d / "USERS.DAT");
         },
         "10", 5, "Runtime error 005 at 0001:0001.\r\n"},
        {"no header", [](const ScratchDir&) {}, "10 MISSING.ANS", 2, "Runtime error 002 at 0002:0001.\r\n"},
        {"a header that is a directory", [](const ScratchDir& d) { fs::create_directory(d / "ART"); }, "10 ART", 5,
         "Runtime error 005 at 0002:0001.\r\n"},
    };
    for (const auto& fault : faults) {
        Board dir;
        dir.write("ZANDRIK.ANS", "old colour\r\n");
        dir.write("ZANDRIK.ASC", "old plain\r\n");
        fault.prepare(dir);
        const DosRun run = run_in_dosbox(dir, fault.arguments);
        EXPECT_EQ(run.status, fault.status) << fault.what << "\n" << run.log;
        EXPECT_EQ(run.out, fault.failure_line) << fault.what;
        EXPECT_EQ(dir.read("ZANDRIK.ANS"), "old colour\r\n") << fault.what;
        EXPECT_EQ(dir.read("ZANDRIK.ASC"), "old plain\r\n") << fault.what;
        EXPECT_FALSE(dir.exists("ZANDRIK.AN$") || dir.exists("ZANDRIK.AN~")) << fault.what;
    }
}

TEST(DosRun, ABulletinThatIsADirectoryIsAccessDenied) {
    Board dir;
    dir.write("ZANDRIK.ANS", "old colour\r\n");
    fs::create_directory(dir / "ZANDRIK.ASC");
    const DosRun run = run_in_dosbox(dir, "2");
    EXPECT_EQ(run.status, 5) << run.log;
    EXPECT_EQ(run.out, "Runtime error 005 at 0004:0001.\r\n");
    // The colour bulletin was finished before the plain one was begun.
    EXPECT_EQ(dir.read("ZANDRIK.ANS"), colour_bulletin(two_rows));
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"USERS.DAT", "ZANDRIK.ANS", "ZANDRIK.ASC"}));
}

TEST(DosRun, APlainHeaderMissingLeavesTheNewColourBulletinAndTheOldPlainOne) {
    Board dir;
    dir.write("h.ans", "ANSI\r\n");
    dir.write("ZANDRIK.ASC", "old plain\r\n");
    const DosRun run = run_in_dosbox(dir, "2 h.ans MISSING.ASC");
    EXPECT_EQ(run.status, 2) << run.log;
    EXPECT_EQ(run.out, "Runtime error 002 at 0002:0001.\r\n");
    EXPECT_EQ(dir.read("ZANDRIK.ANS"), colour_bulletin(two_rows, "ANSI\r\n"));
    EXPECT_EQ(dir.read("ZANDRIK.ASC"), "old plain\r\n");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"USERS.DAT", "ZANDRIK.ANS", "ZANDRIK.ASC", "h.ans"}));
}

TEST(DosRun, WhatAPowerCutLeftIsReplaced) {
    Board dir;
    dir.write("ZANDRIK.AN$", "a new bulletin never put in place");
    dir.write("ZANDRIK.AN~", "an old bulletin stepped aside");
    dir.write("ZANDRIK.AS~", "an old bulletin stepped aside");
    dir.write("ZANDRIK.ASC", "old plain\r\n");
    const DosRun run = run_in_dosbox(dir, "2");
    ASSERT_EQ(run.status, 0) << run.out << run.log;
    EXPECT_EQ(dir.read("ZANDRIK.ANS"), colour_bulletin(two_rows));
    EXPECT_EQ(dir.read("ZANDRIK.ASC"), plain_bulletin(two_rows));
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"USERS.DAT", "ZANDRIK.ANS", "ZANDRIK.ASC"}));
}

}  // namespace

namespace {

TEST(DosRun, ALogGetsALineARunInTheMachinesLocalTime) {
    Board dir;
    ASSERT_EQ(run_in_dosbox(dir, "--QUIET --LOG LOG.TXT 2").status, 0);
    EXPECT_EQ(run_in_dosbox(dir, "--quiet --log=LOG.TXT 2 MISSING.ANS").status, 2);
    // DOS keeps no offset from UTC: the time alone.
    const std::string log = dir.read("LOG.TXT");
    EXPECT_TRUE(std::regex_match(log, std::regex{R"((\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d mervolt status 0\r\n))"
                                                  R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d mervolt status 2: MISSING.ANS: file not found \(open\)\r\n)"}))
        << log;
}

}  // namespace
