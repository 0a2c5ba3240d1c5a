// --log FILE: one line a run, appended as it ends, on every host.
#include <gtest/gtest.h>

#include <string>

#include "bulletin_board.h"
#include "expected_bulletin.h"

namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
constexpr const char* LineEnd = "\r\n";
#else
constexpr const char* LineEnd = "\n";
#endif

// Whether `line` begins with a time as 2026-12-25T04:10:01+00:00 and a blank.
bool dated(std::string_view line) {
    constexpr std::string_view form = "dddd-dd-ddTdd:dd:dd+dd:dd ";
    if (line.size() < form.size()) return false;
    for (std::size_t i = 0; i < form.size(); ++i) {
        const char c = line[i];
        const bool fits = form[i] == 'd' ? c >= '0' && c <= '9' : form[i] == '+' ? c == '+' || c == '-' : c == form[i];
        if (!fits) return false;
    }
    return true;
}

// The lines of a log, each as "TIME mervolt status ..." with TIME checked and taken off.
std::vector<std::string> logged(const std::string& log) {
    constexpr std::size_t TimeLength = 26;  // with its blank
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < log.size();) {
        const std::size_t end = log.find(LineEnd, at);
        if (end == std::string::npos) {
            lines.push_back("unended: " + log.substr(at));
            break;
        }
        const std::string line = log.substr(at, end - at);
        lines.push_back(dated(line) ? line.substr(TimeLength) : "undated: " + line);
        at = end + std::string_view(LineEnd).size();
    }
    return lines;
}

TEST(RunLog, EachRunAppendsItsLineAndAFailureItsWords) {
    Board dir;
    fs::create_directory(dir / "logs");
    dir.write("logs/mervolt.log", "");
    ASSERT_EQ(run_mervolt(dir, {"--quiet", "--log", "logs/mervolt.log", "2"}).status, 0);
    const RunResult failed = run_mervolt(dir, {"--quiet", "--LOG=logs/mervolt.log", "2", "missing.ans"});
    EXPECT_EQ(failed.status, 2);
    EXPECT_EQ(failed.err, "missing.ans: file not found (open)\r\n");
    EXPECT_EQ(logged(dir.read("logs/mervolt.log")),
              (std::vector<std::string>{"mervolt status 0", "mervolt status 2: missing.ans: file not found (open)"}));
    // A run's console is as it is without a log.
    const RunResult shown = run_mervolt(dir, {"--log", "logs/mervolt.log", "2"});
    EXPECT_EQ(shown.status, 0);
    EXPECT_TRUE(shown.err.ends_with("\r\nZANDRIK.ANS...done!\r\nZANDRIK.ASC...done!\r\n")) << shown.err;
    EXPECT_EQ(logged(dir.read("logs/mervolt.log")).size(), 3u);
}

TEST(RunLog, ALogThatCannotBeWrittenIsAFailureAndTheBulletinsStay) {
    Board dir;
    const RunResult run = run_mervolt(dir, {"--quiet", "--log", "logs/mervolt.log", "2"});
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.out, "Runtime error 003 at 0007:0001.\r\n");
    EXPECT_TRUE(run.err.ends_with(": path not found (open)\r\n")) << run.err;
    const std::vector<Row> rows = {{"SYSOP", "HQ", 120, 7}, {"Caller", "Somewhere", 30, 2}};
    EXPECT_EQ(dir.read("ZANDRIK.ANS"), colour_bulletin(rows));
    EXPECT_EQ(dir.read("ZANDRIK.ASC"), plain_bulletin(rows));
    EXPECT_FALSE(fs::exists(dir / "logs"));
    // A failed run whose log cannot be written ends with its own code and failure line; the log's words follow.
    const RunResult failed = run_mervolt(dir, {"--quiet", "--log", "logs/mervolt.log", "2", "missing.ans"});
    EXPECT_EQ(failed.status, 2);
    EXPECT_EQ(failed.out, "Runtime error 002 at 0002:0001.\r\n");
    EXPECT_TRUE(failed.err.starts_with("missing.ans: file not found (open)\r\n")) << failed.err;
    EXPECT_TRUE(failed.err.ends_with(": path not found (open)\r\n")) << failed.err;
}

}  // namespace

#ifndef _WIN32

#include <sys/stat.h>
#include <unistd.h>

#include "posix_scratch.h"

namespace {

constexpr uid_t Nobody = 65534;
constexpr uid_t Daemon = 1;

TEST(RunLog, ARootRunLogsAsTheBoardsAccountAndFollowsNoLinkAnotherPlaced) {
    if (!running_as_root()) GTEST_SKIP() << "needs root";
    Board dir;
    ASSERT_EQ(::chown(dir.path().c_str(), Nobody, Nobody), 0);
    fs::permissions(dir.path(), fs::perms(0755));
    ASSERT_EQ(run_mervolt(dir, {"--quiet", "--log", "mervolt.log", "2"}).status, 0);
    struct stat status;
    ASSERT_EQ(::stat((dir / "mervolt.log").c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, Nobody);  // the board's account may append to it on the next night

    // In a directory others may write, another account's link to root's file leads nowhere.
    fs::permissions(dir.path(), fs::perms(01777));
    dir.write("secret", "root's secret\n");
    fs::permissions(dir / "secret", fs::perms(0600));
    fs::create_symlink("secret", dir / "planted.log");
    ASSERT_EQ(::lchown((dir / "planted.log").c_str(), Daemon, Daemon), 0);
    const RunResult run = run_mervolt(dir, {"--quiet", "--log", "planted.log", "2"});
    EXPECT_NE(run.status, 0) << run.err;
    EXPECT_EQ(dir.read("secret"), "root's secret\n");
}

TEST(RunLog, ALineIsAppendedWholeOrNotAtAll) {
    if (!running_as_root()) GTEST_SKIP() << "needs root to mount a small tmpfs";
    Board dir;
    ScratchDir logs;
    const TmpfsMount small(logs, "16k");
    if (!small.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
    // A log that fills its last page, on a disk with no page left.
    const std::string earlier(4095, 'x');
    logs.write("mervolt.log", earlier + "\n");
    logs.write("filler", std::string(12 * 1024, 'f'));
    const RunResult run = run_mervolt(dir, {"--quiet", "--log", (logs / "mervolt.log").string(), "2"});
    EXPECT_EQ(run.status, 101) << run.err;
    EXPECT_EQ(logs.read("mervolt.log"), earlier + "\n");
    EXPECT_TRUE(dir.exists("ZANDRIK.ASC"));
}

TEST(RunLog, AControlByteInTheWordsIsShownAsOnTheConsole) {
    Board dir;
    const RunResult run = run_mervolt(dir, {"--quiet", "--log", "mervolt.log", "2", "art\x1b[2J.ans"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(logged(dir.read("mervolt.log")),
              std::vector<std::string>{"mervolt status 2: art\xe2\x86\x90[2J.ans: file not found (open)"});
}

}  // namespace

#endif
