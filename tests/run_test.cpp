// The real binary, run in a scratch directory: console, failure line, status.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "bulletin_board.h"
#include "expected_bulletin.h"

namespace {

// What a sysop tries first in a board directory: each spelling, in any letter case.
const char* const help_switches[] = {"-h", "-H", "-?", "/?", "/h", "/H", "-help", "-HELP", "--help", "--HELP", "--Help"};
// "-vv" is not in this list: a doubled letter is read as a count, as the test of counts below
// checks.
const char* const version_switches[] = {"-v", "-V", "--version", "--VERSION"};

// A board directory with bulletins of its own, which no switch may touch.
struct BoardWithBulletins : Board {
    // USERS.DAT is not written here: it comes with Board, which is why expect_untouched lists
    // three names.
    BoardWithBulletins() {
        write("ZANDRIK.ANS", "the board's colour bulletin");
        write("ZANDRIK.ASC", "the board's plain bulletin");
    }
    // Comparing the whole directory listing as well as both contents catches a file left behind,
    // not just a bulletin overwritten. `what` names the switch in a failure message, since the
    // callers loop over many.
    void expect_untouched(const std::string& what) const {
        EXPECT_EQ(read("ZANDRIK.ANS"), "the board's colour bulletin") << what;
        EXPECT_EQ(read("ZANDRIK.ASC"), "the board's plain bulletin") << what;
        EXPECT_EQ(names(), (std::vector<std::string>{"USERS.DAT", "ZANDRIK.ANS", "ZANDRIK.ASC"})) << what;
    }
};

TEST(Run, NoArgumentsOrHelpShowsTheUsageAndTouchesNoFile) {
    // The first entry is an empty argument list. The second shows that help wins even when another
    // argument follows it.
    std::vector<std::vector<std::string>> asking = {{}, {"--help", "header.ans"}};
    for (const char* help : help_switches) asking.push_back({help});
    for (const std::vector<std::string>& arguments : asking) {
        const std::string what = arguments.empty() ? "no arguments" : arguments[0];
        // A new directory for each case, so damage done by one switch can't show up under the
        // next.
        const BoardWithBulletins dir;
        const RunResult run = run_mervolt(dir, arguments);
        EXPECT_EQ(run.status, 0) << what;
        EXPECT_EQ(run.out, "") << what;
        // Without arguments the usage alone, to the byte; asked for help, every option too.
        EXPECT_EQ(run.err, banner_text() + (arguments.empty() ? usage_text : help_text)) << what;
        dir.expect_untouched(what);
    }
}

TEST(Run, VersionPrintsOneLineAndTouchesNoFile) {
    for (const char* version : version_switches) {
        const BoardWithBulletins dir;
        const RunResult run = run_mervolt(dir, {version});
        EXPECT_EQ(run.status, 0) << version;
        // The version goes to standard output with a bare "\n", and standard error stays empty:
        // this is the one switch here that prints no banner.
        EXPECT_EQ(run.out, "mervolt " MERVOLT_VERSION "\n") << version;
        EXPECT_EQ(run.err, "") << version;
        dir.expect_untouched(version);
    }
}

TEST(Run, AnythingElseThatIsNoNumberIsACountOf10) {
    // "-5" is a number, below 1: a count of 10 as well, by the count's own rule.
    for (const char* argument : {"-hh", "help", "-vv", "TEN", "$-5", "-5"}) {
        Board dir;
        const RunResult run = run_mervolt(dir, {argument});
        EXPECT_EQ(run.status, 0) << argument;
        // The board holds two users, so a count of 10 gives their two rows and eight blank ones. A
        // wrong count would change the number of blank rows.
        EXPECT_EQ(dir.read("ZANDRIK.ASC"), plain_bulletin({{"SYSOP", "HQ", 120, 7}, {"Caller", "Somewhere", 30, 2},
                                                          {}, {}, {}, {}, {}, {}, {}, {}}))
            << argument;
    }
}

// One way for USERS.DAT to be unusable, with the status, standard output and standard error text
// expected. `prepare` is a plain function pointer, so the lambdas in the table can't capture
// anything.
struct UserFileFault {
    const char* what;
    void (*prepare)(const ScratchDir&);
    int status;
    const char* failure_line;
    const char* explanation;
};

// Failures to open report 0001:0001 and failures to read 0001:0002. The 2,500 bytes are two whole
// records of 1000 and a tail of 500, so two good records don't excuse a short third.
const UserFileFault user_file_faults[] = {
    {"missing", [](const ScratchDir&) {}, 2, "Runtime error 002 at 0001:0001.\r\n",
     "USERS.DAT: file not found (open)\r\n"},
    {"empty", [](const ScratchDir& d) { d.write("USERS.DAT", ""); }, 100, "Runtime error 100 at 0001:0002.\r\n",
     "USERS.DAT: record shorter than 1000 bytes (read)\r\n"},
    {"2,500 bytes", [](const ScratchDir& d) { d.write("USERS.DAT", users(two_users).append(500, 'x')); }, 100,
     "Runtime error 100 at 0001:0002.\r\n", "USERS.DAT: record shorter than 1000 bytes (read)\r\n"},
    {"a directory", [](const ScratchDir& d) { std::filesystem::create_directory(d / "USERS.DAT"); }, 5,
     "Runtime error 005 at 0001:0001.\r\n", "USERS.DAT: access denied (open)\r\n"},
};

TEST(Run, ArgumentsArriveAsTyped) {
    std::string users;
    std::vector<Row> rows;
    for (int i = 0; i < 12; ++i) {
        const std::string name = "USER " + std::to_string(i);
        // Twelve users, more than the default count of 10, with a third field falling from 200 to
        // 189, so file order and descending order agree and `rows` needs no sorting.
        users += name + " | TOWN | " + std::to_string(200 - i) + " | 1 | 0\n";
        rows.push_back({name, "TOWN", 200 - i, 1});
    }
    // A fullwidth five (U+FF15) is no digit: the count is 10, as for any count that is no number.
    {
        Board dir(users);
        // These are the UTF-8 bytes of U+FF15. Read as a five they would give five rows; the
        // expected ten end at USER 9.
        const RunResult run = run_mervolt(dir, {"\xEF\xBC\x95"});
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_EQ(dir.read("ZANDRIK.ASC"), plain_bulletin({rows.begin(), rows.begin() + 10}));
    }
    // A header named in a script no ANSI code page holds opens.
    {
        Board dir(users);
        // Binary mode keeps "\r\n" as two bytes on every host. The temporary stream closes at the
        // end of this statement, so the header is complete on disk before the run starts.
        std::ofstream(dir.path() / std::filesystem::path(u8"\u65E5\u672C.ans"), std::ios::binary) << "far east\r\n";
        const RunResult run = run_mervolt(dir, {"2", "\xE6\x97\xA5\xE6\x9C\xAC.ans", "\xE6\x97\xA5\xE6\x9C\xAC.ans"});
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_EQ(dir.read("ZANDRIK.ASC"), plain_bulletin({rows.begin(), rows.begin() + 2}, "far east\r\n"));
    }
    // No file has an empty name.
    {
        Board dir(users);
        dir.write("ZANDRIK.ANS", "old colour");
        // An empty argument counts as a header name that was given, unlike an argument left out,
        // so the run tries to open it and fails with 2.
        const RunResult run = run_mervolt(dir, {"2", ""});
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "Runtime error 002 at 0002:0001.\r\n");
        EXPECT_EQ(console_after_banner(run), progress("\"\": file not found (open)\r\n"));
        // The failed header stops the run before the earlier colour bulletin is replaced.
        EXPECT_EQ(dir.read("ZANDRIK.ANS"), "old colour");
    }
}

TEST(Run, UserFileFaultsStopWithTheirCode) {
    for (const UserFileFault& fault : user_file_faults) {
        // A bare ScratchDir rather than a Board, so that USERS.DAT exists only if `prepare` makes
        // it.
        ScratchDir dir;
        fault.prepare(dir);
        // Taken after `prepare`, so the file or directory it made is part of the listing that must
        // not change.
        const std::vector<std::string> before = dir.names();
        const RunResult run = run_mervolt(dir, {"10"});
        EXPECT_EQ(run.status, fault.status) << fault.what;
        EXPECT_EQ(run.out, fault.failure_line) << fault.what;
        EXPECT_EQ(run.err, banner_text() + fault.explanation) << fault.what;
        EXPECT_EQ(dir.names(), before) << fault.what << ": no bulletin may be created";
    }
}

TEST(Run, ReadsAReadOnlyUserFile) {
    ScratchDir dir;
    dir.write("USERS.DAT", users(two_users));
    // This replaces the whole mode, leaving the owner read permission alone, so a run that asked
    // for write access could be refused.
    std::filesystem::permissions(dir / "USERS.DAT", std::filesystem::perms::owner_read);
    const RunResult run = run_mervolt(dir, {"10"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out, "");
}

}  // namespace
