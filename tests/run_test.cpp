// The real binary, run in a scratch directory: console, failure line, status.
#include <gtest/gtest.h>
#include <string>

#include "bulletin_board.h"
#include "expected_bulletin.h"

namespace {

TEST(Run, NoArgumentsOrHelpShowsTheUsageAndTouchesNoFile) {
    std::vector<std::vector<std::string>> asking = {{}, {"--help"}, {"--help", "header.ans"}};
#ifdef _WIN32
    asking.push_back({"/?"});
#endif
    for (const std::vector<std::string>& arguments : asking) {
        const std::string what = arguments.empty() ? "no arguments" : arguments[0];
        ScratchDir dir;
        std::filesystem::create_directory(dir / "USERS.DAT");  // opening it would fail
        const RunResult run = run_mervolt(dir, arguments);
        EXPECT_EQ(run.status, 0) << what;
        EXPECT_EQ(run.out, "") << what;
        EXPECT_EQ(run.err, banner_text() +
                               "\r\n"
                               " Usage    : MERVOLT.EXE <Howmany> [ANSI-HEADER] [ASCII-HEADER]\r\n"
                               " Example1 : MERVOLT.EXE 10\r\n"
                               " Example2 : MERVOLT.EXE 10 header.ans header.asc\r\n"
                               "\r\n"
                               "-----------------------------------------------------------------------------\r\n")
            << what;
        EXPECT_EQ(dir.names(), std::vector<std::string>{"USERS.DAT"}) << what;
    }
}

TEST(Run, VersionPrintsOneLineAndTouchesNoFile) {
    ScratchDir dir;
    std::filesystem::create_directory(dir / "USERS.DAT");
    const RunResult run = run_mervolt(dir, {"--version"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "mervolt " MERVOLT_VERSION "\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"USERS.DAT"});
}

TEST(Run, AnythingElseThatIsNoNumberIsACountOf10) {
    for (const char* argument : {"-help", "--HELP", "--version2", "-V", "/?"}) {
#ifdef _WIN32
        if (std::string_view(argument) == "/?") continue;
#endif
        Board dir;
        const RunResult run = run_mervolt(dir, {argument});
        EXPECT_EQ(run.status, 0) << argument;
        EXPECT_EQ(dir.read("ZANDRIK.ASC"), plain_bulletin({{"SYSOP", "HQ", 120, 7}, {"Caller", "Somewhere", 30, 2},
                                                          {}, {}, {}, {}, {}, {}, {}, {}}))
            << argument;
    }
}

struct UserFileFault {
    const char* what;
    void (*prepare)(const ScratchDir&);
    int status;
    const char* failure_line;
    const char* explanation;
};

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

TEST(Run, UserFileFaultsStopWithTheirCode) {
    for (const UserFileFault& fault : user_file_faults) {
        ScratchDir dir;
        fault.prepare(dir);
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
    std::filesystem::permissions(dir / "USERS.DAT", std::filesystem::perms::owner_read);
    const RunResult run = run_mervolt(dir, {"10"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out, "");
}

}  // namespace
