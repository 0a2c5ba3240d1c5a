// Runs in one board directory wait for each other: the two bulletins in place
// always come from one run, and a run that dies gives the lock up with it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "bulletin_board.h"
#include "expected_bulletin.h"
#include "posix_scratch.h"

namespace {

const std::string waiting = "Another run is at work in this directory: waiting for it to finish.\r\n";

TEST(BoardLock, ASecondRunWaitsForTheFirstAndGoesOnWhenItIsKilled) {
    const HeldFs held;
    if (!held.mounted()) GTEST_SKIP() << "needs FUSE to hold a run: " << held.why_not_mounted();
    const Board dir;
    Running first(dir, {"1", (held / "READ").string()}, {});
    ASSERT_TRUE(held.wait_until_holding());
    Running second(dir, {"2"}, {});
    Running quiet(dir, {"--quiet", "2"}, {});  // waits without a word
    ::usleep(500'000);
    EXPECT_TRUE(second.still_running()) << "the second run did not wait for the first";
    EXPECT_TRUE(quiet.still_running()) << "the quiet run did not wait for the first";
    first.send(SIGKILL);
    EXPECT_EQ(first.finish().status, 128 + SIGKILL);
    const RunResult run = second.finish();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, banner_text() + waiting + "\r\n" + progress("done!\r\nZANDRIK.ASC...done!\r\n"));
    const RunResult quiet_run = quiet.finish();
    EXPECT_EQ(quiet_run.status, 0) << quiet_run.err;
    EXPECT_EQ(quiet_run.err, "");
    const std::vector<Row> rows = {{"SYSOP", "HQ", 120, 7}, {"Caller", "Somewhere", 30, 2}};
    EXPECT_EQ(dir.read("ZANDRIK.ANS"), colour_bulletin(rows));
    EXPECT_EQ(dir.read("ZANDRIK.ASC"), plain_bulletin(rows));
}

TEST(BoardLock, ALockFileThatCannotBeMadeForAnyOtherReasonStopsTheRun) {
    // Where no run could write (refused, a full disk) the run goes on and the
    // bulletins meet the same fault; any other failure stops it with its code,
    // for a run without the lock could mix its pair with another's.
    const struct {
        int error;
        int status;
    } cases[] = {{EACCES, 0}, {ENOSPC, 0}, {EMFILE, 4}, {ENXIO, 152}, {EIO, 162}, {ENOMEM, 162}};
    for (const auto& c : cases) {
        const Board dir;
        dir.write("ZANDRIK.ANS", "old colour");
        const RunResult run = run_mervolt(
            dir, {"2"},
            under_fault_injector({"FAULT_FUNCTION=openat-create", "FAULT_PATH=.mervolt.lock", "FAULT_NTH=1",
                                  "FAULT_ERRNO=" + std::to_string(c.error)}));
        EXPECT_EQ(run.status, c.status) << c.error << ": " << run.err;
        if (c.status != 0) {
            EXPECT_EQ(dir.read("ZANDRIK.ANS"), "old colour") << c.error;
            EXPECT_EQ(dir.names(), (std::vector<std::string>{"USERS.DAT", "ZANDRIK.ANS"})) << c.error;
        }
    }
}

TEST(BoardLock, TwoRunsAtOnceLeaveThePairOfOne) {
    // cron's run and a sysop's run by hand, started together many times.
    std::string table;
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
        ASSERT_EQ(cron.finish().status, 0);
        ASSERT_EQ(by_hand.finish().status, 0);
        const int colour_rows = rows(dir.read("ZANDRIK.ANS"), "User ");
        const int plain_rows = rows(dir.read("ZANDRIK.ASC"), "User ");
        ASSERT_TRUE(colour_rows == 25 || colour_rows == 10) << colour_rows;
        ASSERT_EQ(colour_rows, plain_rows) << "the pair comes from two runs, pair " << pair;
    }
}

// Only the account whose rights are in use (and root) can hold the lock.
TEST(BoardLock, AnAccountThatMayOnlyReadTheDirectoryCannotHoldTheLock) {
    if (!running_as_root()) GTEST_SKIP() << "needs root to hold a lock as another account";
    const Board dir;
    ::chmod(dir.path().c_str(), 0755);
    // A third account locks the board directory itself, as any reader may, and
    // tries the run's lock file while a run is held: it may open neither for a lock that counts.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t reader = ::fork();
    if (reader == 0) {
        if (::setgid(65534) != 0 || ::setuid(1) != 0) ::_exit(1);
        const int directory = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
        const char held = directory >= 0 && ::flock(directory, LOCK_EX) == 0 ? 'y' : 'n';
        (void)!::write(ready[1], &held, 1);
        ::pause();
        ::_exit(0);
    }
    char held = 'n';
    ASSERT_EQ(::read(ready[0], &held, 1), 1);
    EXPECT_EQ(held, 'y');
    const RunResult run = run_mervolt(dir, {"2"});
    ::kill(reader, SIGKILL);
    ::waitpid(reader, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find(waiting), std::string::npos) << "a reader's lock kept the run waiting";
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"USERS.DAT", "ZANDRIK.ANS", "ZANDRIK.ASC"}));
}

TEST(BoardLock, TheLockFileIsTheRunsAloneWhileItRuns) {
    const HeldFs held;
    if (!held.mounted()) GTEST_SKIP() << "needs FUSE to hold a run: " << held.why_not_mounted();
    const Board dir;
    Running first(dir, {"1", (held / "READ").string()}, {});
    ASSERT_TRUE(held.wait_until_holding());
    struct stat lock;
    ASSERT_EQ(::lstat((dir / ".mervolt.lock").c_str(), &lock), 0);
    EXPECT_TRUE(S_ISREG(lock.st_mode));
    EXPECT_EQ(lock.st_mode & 0777, 0600u);
    EXPECT_EQ(lock.st_uid, ::geteuid());
    first.send(SIGTERM);
    EXPECT_EQ(first.finish().status, 128 + SIGTERM);
    EXPECT_FALSE(dir.exists(".mervolt.lock")) << "a run that ends takes the lock file's name along";
}

TEST(BoardLock, ALockFileAnotherAccountPlacedIsNoFreeLock) {
    // In a directory others may write, another account may take the lock's
    // name first: the run says so at once, and leaves the old bulletins.
    if (!running_as_root()) GTEST_SKIP() << "needs root to make a file as another account";
    for (const bool as_link : {false, true}) {
        Board dir;
        ::chmod(dir.path().c_str(), 01777);
        dir.write("ZANDRIK.ANS", "old colour");
        if (as_link) {
            std::filesystem::create_symlink("ZANDRIK.ANS", dir / ".mervolt.lock");
            ASSERT_EQ(::lchown((dir / ".mervolt.lock").c_str(), 1, 1), 0);
        } else {
            dir.write(".mervolt.lock", "");
            ASSERT_EQ(::chown((dir / ".mervolt.lock").c_str(), 1, 1), 0);
            ::chmod((dir / ".mervolt.lock").c_str(), 0666);
        }
        const RunResult run = run_mervolt(dir, {"2"});
        EXPECT_EQ(run.status, 33) << as_link;
        EXPECT_EQ(run.out, "Runtime error 033 at 0005:0001.\r\n") << as_link;
        EXPECT_TRUE(run.err.ends_with("the board directory: .mervolt.lock is not this account's file\r\n")) << run.err;
        EXPECT_EQ(dir.read("ZANDRIK.ANS"), "old colour") << as_link;
    }
}

}  // namespace

namespace {

namespace fs = std::filesystem;

// What a run on another machine sharing the board directory leaves in its lock file.
constexpr std::string_view other_machines_lock = "mervolt another-node-of-the-board 4242\n";

TEST(BoardLock, ALockFileAnotherMachinesRunMadeIsWaitedFor) {
    // Its lock is the other machine's kernel's: only the file tells, until it is gone.
    const Board dir;
    dir.write(".mervolt.lock", std::string(other_machines_lock));
    fs::permissions(dir / ".mervolt.lock", fs::perms(0600));
    Running second(dir, {"2"}, {});
    ::usleep(800'000);
    EXPECT_TRUE(second.still_running()) << "the run did not wait for the other machine's";
    fs::remove(dir / ".mervolt.lock");
    const RunResult run = second.finish();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find(waiting), std::string::npos) << run.err;
    EXPECT_FALSE(dir.exists(".mervolt.lock"));
    // A file this machine's killed run left, its lock held by nobody, is free at once: one that names
    // no one, and one whose words name this machine and a PID that lives on in a process that is no run
    // (a number used again, or written by another account): the first process's, which is never one.
    struct utsname machine;
    ASSERT_EQ(::uname(&machine), 0);
    for (const std::string& words : {std::string(), "mervolt " + std::string(machine.nodename) + " 1\n"}) {
        dir.write(".mervolt.lock", words);
        const RunResult after_killed = run_mervolt(dir, {"--quiet", "2"});
        EXPECT_EQ(after_killed.status, 0) << words << after_killed.err;
        EXPECT_EQ(after_killed.err, "") << words;
    }
}

TEST(BoardLock, AnythingButAFileInTheLocksPlaceStopsTheRun) {
    for (const bool as_socket : {false, true}) {
        const Board dir;
        dir.write("ZANDRIK.ANS", "old colour");
        const fs::path lock = dir / ".mervolt.lock";
        const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (as_socket) {
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            const std::string path = lock.string();
            if (path.size() >= sizeof address.sun_path) GTEST_SKIP() << "the scratch path is too long for a socket";
            path.copy(address.sun_path, path.size());
            ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        } else {
            fs::create_directory(lock);
        }
        const RunResult run = run_mervolt(dir, {"2"});
        ::close(listener);
        EXPECT_EQ(run.status, 33) << as_socket << run.err;
        EXPECT_TRUE(run.err.ends_with("the board directory: .mervolt.lock is not this account's file\r\n")) << run.err;
        EXPECT_EQ(dir.read("ZANDRIK.ANS"), "old colour") << as_socket;
    }
}

TEST(BoardLock, ALockHeldAsACifsClientSaysItIsWaitedFor) {
    // A kernel CIFS client answers a held lock with EACCES: the first try here.
    const Board dir;
    const RunResult run = run_mervolt(
        dir, {"2"}, under_fault_injector({"FAULT_FUNCTION=flock", "FAULT_PATH=.mervolt.lock", "FAULT_ERRNO=13"}));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find(waiting), std::string::npos) << run.err;
}

TEST(BoardLock, TheRunsOwnLockFileIsItsOwnOnAShareThatShowsOneOwnerForAll) {
    // Mounted by root for the board's account, a share shows every file as root's.
    if (!running_as_root()) GTEST_SKIP() << "needs root to run as another account";
    const Board dir;
    ASSERT_EQ(::chown(dir.path().c_str(), 65534, 65534), 0);
    std::vector<std::string> wrapper = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
    for (const std::string& part :
         under_fault_injector({"FAULT_SHOWN_OWNER_PATH=.mervolt.lock", "FAULT_SHOWN_OWNER=0"}))
        wrapper.push_back(part);
    for (int night = 1; night <= 2; ++night) {
        const RunResult run = run_mervolt(dir, {"--quiet", "2"}, wrapper);
        EXPECT_EQ(run.status, 0) << night << run.err;
        EXPECT_FALSE(dir.exists(".mervolt.lock")) << night;
    }
}

}  // namespace

namespace {

TEST(BoardLock, AStartThatFailsLeavesNoLockFileItMade) {
    const Board dir;
    const RunResult run = run_mervolt(
        dir, {"2"}, under_fault_injector({"FAULT_FUNCTION=flock", "FAULT_PATH=.mervolt.lock", "FAULT_ERRNO=5"}));
    EXPECT_EQ(run.status, 162) << run.err;
    EXPECT_FALSE(dir.exists(".mervolt.lock"));
    EXPECT_EQ(dir.names(), std::vector<std::string>{"USERS.DAT"});
}

}  // namespace

namespace {

TEST(BoardLock, APreviewShowsNoProgressAndWaitsForNoLock) {
    Board dir;
    // A lock file another run holds: a preview touches nothing, so it never waits for it.
    const int held = ::open((dir / ".mervolt.lock").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    const RunResult run = run_mervolt(dir, {"--preview=plain", "1"});
    ::close(held);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find("ZANDRIK"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("waiting"), std::string::npos) << run.err;
}

}  // namespace
