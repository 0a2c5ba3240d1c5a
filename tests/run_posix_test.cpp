// The real binary on a POSIX host: names in any case, a break while a file is awaited.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <string>

#include "bulletin_board.h"
#include "posix_scratch.h"

namespace {

TEST(Run, ADanglingLinkIsAPathNotFound) {
    ScratchDir dir;
    std::filesystem::create_symlink("nowhere/USERS.DAT", dir / "USERS.DAT");
    const RunResult run = run_mervolt(dir, {"10"});
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.out, "Runtime error 003 at 0001:0001.\r\n");
    EXPECT_EQ(run.err, banner_text() + "USERS.DAT: path not found (open)\r\n");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"USERS.DAT"});
}

TEST(Run, FindsTheUserFileInAnyCase) {
    for (const char* name : {"users.dat", "Users.Dat"}) {
        ScratchDir dir;
        dir.write(name, "");
        const RunResult run = run_mervolt(dir, {"10"});
        EXPECT_EQ(run.status, 100) << name;  // found, and empty
        EXPECT_EQ(run.err, banner_text() + name + ": record shorter than 1000 bytes (read)\r\n");
    }
}

TEST(Run, OfSeveralNamesInOtherCasesTakesTheFirstByBytes) {
    // Whatever order the directory keeps them in.
    for (const bool reversed : {false, true}) {
        ScratchDir dir;
        for (const char* name : reversed ? std::vector{"users.dat", "Users.dat", "UsErS.DaT"}
                                         : std::vector{"UsErS.DaT", "Users.dat", "users.dat"})
            dir.write(name, "");
        const RunResult run = run_mervolt(dir, {"10"});
        EXPECT_EQ(run.err, banner_text() + "UsErS.DaT: record shorter than 1000 bytes (read)\r\n") << reversed;
    }
}

TEST(Run, PrefersTheUpperCaseName) {
    ScratchDir dir;
    dir.write("users.dat", "");
    dir.write("USERS.DAT", users(two_users));
    EXPECT_EQ(run_mervolt(dir, {"10"}).status, 0);
}

TEST(Run, ReadsAUserFileItMayNotWrite) {
    // As an account that may only read it: root may write any file, so root's run proves nothing here.
    if (!running_as_root()) GTEST_SKIP() << "needs root to run as nobody";
    ScratchDir dir;
    dir.write("USERS.DAT", users(two_users));
    std::filesystem::permissions(dir / "USERS.DAT", std::filesystem::perms(0444));
    const RunResult run = run_mervolt(dir, {"10"}, {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out, "");
}

TEST(Run, ABreakWhileTheUserFileIsReadEndsWithStatus255) {
    const HeldFs held;
    if (!held.mounted()) GTEST_SKIP() << "needs FUSE to hold a run: " << held.why_not_mounted();
    ScratchDir dir;
    std::filesystem::create_symlink(held / "READ", dir / "USERS.DAT");
    // Read, not mapped: a break reaches a read that waits, not a page that does.
    Running run(dir, {"10"}, under_fault_injector({"FAULT_ALWAYS=mmap", "FAULT_ALWAYS_ERRNO=19"}));
    ASSERT_TRUE(held.wait_until_holding());
    run.send(SIGINT);
    const RunResult result = run.finish();
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, banner_text() + "^C\r\n");
}

}  // namespace

namespace {

TEST(Run, AConsoleWhoseReaderIsGoneEndsNoRun) {
    // Standard error a pipe whose reader has gone before the banner is written:
    // the console's writes fail, and the run does its work all the same.
    ScratchDir dir;
    dir.write("USERS.DAT", users(two_users));
    const RunResult run = run_mervolt(
        dir, {"10"},
        {"sh", "-c",
         "fifo=$(mktemp -u) && mkfifo \"$fifo\" && { (exec 3< \"$fifo\") & exec 2> \"$fifo\"; } && wait && "
         "rm \"$fifo\" && exec \"$0\" \"$@\""});
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(dir.exists("ZANDRIK.ANS"));
    EXPECT_TRUE(dir.exists("ZANDRIK.ASC"));
    EXPECT_FALSE(dir.exists(".mervolt.lock"));
}

TEST(Run, APreviewWhoseReaderIsGoneIsAFailure) {
    // Standard output a pipe whose reader has gone, and nothing on the console before the preview: its
    // write fails, and the run stops with the failure's code and says so.
    ScratchDir dir;
    dir.write("USERS.DAT", users(two_users));
    const RunResult run = run_mervolt(
        dir, {"--quiet", "--preview", "10"},
        {"sh", "-c",
         "fifo=$(mktemp -u) && mkfifo \"$fifo\" && { (exec 3< \"$fifo\") & exec 1> \"$fifo\"; } && wait && "
         "rm \"$fifo\" && exec \"$0\" \"$@\""});
    EXPECT_EQ(run.status, 162) << run.err;
    EXPECT_TRUE(run.err.ends_with("standard output: general failure (write)\r\n")) << run.err;
}

}  // namespace
