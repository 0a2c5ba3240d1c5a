// Replacing a bulletin keeps what the board relies on; no signal or limit
// leaves a temporary file behind or the old bulletin half-replaced.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <csignal>
#include <sstream>
#include <string>
#include <thread>

#include "bulletin_board.h"
#include "expected_bulletin.h"
#include "posix_scratch.h"

namespace {

namespace fs = std::filesystem;

const std::vector<Row> two_rows = {{"SYSOP", "HQ", 120, 7}, {"Caller", "Somewhere", 30, 2}};

std::string attribute(const fs::path& path, const char* name) {
    char value[256];
    const ssize_t length = ::getxattr(path.c_str(), name, value, sizeof value);
    return length < 0 ? "(none)" : std::string(value, static_cast<std::size_t>(length));
}

TEST(Replacement, KeepsOwnerGroupAndExtendedAttributes) {
    if (!running_as_root()) GTEST_SKIP() << "needs root to give the bulletin another owner";
    const Board dir;
    dir.write("ZANDRIK.ANS", "old");
    const fs::path bulletin = dir / "ZANDRIK.ANS";
    ASSERT_EQ(::chown(bulletin.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(bulletin.c_str(), 0600), 0);
    if (::setxattr(bulletin.c_str(), "user.shown-by", "door 3", 6, 0) != 0)
        GTEST_SKIP() << "this filesystem keeps no user attributes";
    // A POSIX ACL is an attribute too: the board's group may read, through the ACL alone.
    const bool acl = std::system(("setfacl -m g:daemon:r " + bulletin.string() + " 2>/dev/null").c_str()) == 0;

    ASSERT_EQ(run_mervolt(dir, {"2"}).status, 0);
    struct stat status;
    ASSERT_EQ(::stat(bulletin.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 65534u);
    EXPECT_EQ(status.st_gid, 65534u);
    EXPECT_EQ(attribute(bulletin, "user.shown-by"), "door 3");
    if (acl) {
        EXPECT_NE(attribute(bulletin, "system.posix_acl_access"), "(none)");
    }
    EXPECT_EQ(status.st_mode & 0777, acl ? 0640u : 0600u);  // the ACL's mask shows as the group's bits
    EXPECT_EQ(dir.read("ZANDRIK.ANS"), colour_bulletin(two_rows));
}

TEST(Replacement, KeepsExtendedAttributesWithoutProc) {
    // In a chroot, or with /proc unmounted: the attributes are copied through
    // descriptors, and the new bulletin still gets its name.
    if (!running_as_root()) GTEST_SKIP() << "needs root to unmount /proc in a namespace of its own";
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the sanitizers' runtime reads its settings and checks leaks through /proc";
#endif
    // A chroot whose root is no mount point has no mount namespace to give.
    if (std::system("unshare -m true 2>/dev/null") != 0)
        GTEST_SKIP() << "unshare -m cannot make a mount namespace here (in a chroot, its root must be a mount point)";
    for (const bool as_nobody : {false, true}) {
        const Board dir;
        dir.write("ZANDRIK.ANS", "old");
        const fs::path bulletin = dir / "ZANDRIK.ANS";
        if (::setxattr(bulletin.c_str(), "user.shown-by", "door 3", 6, 0) != 0)
            GTEST_SKIP() << "this filesystem keeps no user attributes";
        if (as_nobody) {
            ASSERT_EQ(::chown(dir.path().c_str(), 65534, 65534), 0);
            ASSERT_EQ(::chown(bulletin.c_str(), 65534, 65534), 0);
        }
        const std::string drop = as_nobody ? "setpriv --reuid=nobody --regid=nogroup --clear-groups " : "";
        const RunResult run = run_mervolt(dir, {"2"}, {"unshare", "-m", "sh", "-c", "umount -l /proc && exec " + drop + "\"$0\" \"$@\""});
        ASSERT_EQ(run.status, 0) << as_nobody << run.out << run.err;
        EXPECT_EQ(attribute(bulletin, "user.shown-by"), "door 3") << as_nobody;
        EXPECT_EQ(dir.read("ZANDRIK.ANS"), colour_bulletin(two_rows)) << as_nobody;
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"USERS.DAT", "ZANDRIK.ANS", "ZANDRIK.ASC"})) << as_nobody;
    }
}

TEST(Replacement, ANewBulletinIsAlwaysWritableByItsOwner) {
    const Board dir;
    const RunResult run = run_mervolt(dir, {"2"}, {"sh", "-c", "umask 0277 && exec \"$0\" \"$@\""});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(fs::status(dir / "ZANDRIK.ANS").permissions(), fs::perms::owner_read | fs::perms::owner_write);
    // So the next run replaces it.
    EXPECT_EQ(run_mervolt(dir, {"1"}).status, 0);
}

TEST(Replacement, AFileSizeLimitIsADiskFull) {
    Board dir(two_users);
    dir.write("ZANDRIK.ANS", "old colour");
    const std::vector<std::string> names = dir.names();
    // 4 blocks of 512 bytes: the colour bulletin of 200 rows is some 22 KB.
    const RunResult run = run_mervolt(dir, {"200"}, {"sh", "-c", "ulimit -f 4 && exec \"$0\" \"$@\""});
    EXPECT_EQ(run.status, 101);
    EXPECT_EQ(run.out, "Runtime error 101 at 0003:0003.\r\n");
    EXPECT_EQ(dir.names(), names);
    EXPECT_EQ(dir.read("ZANDRIK.ANS"), "old colour");
}

// A run held reading its header while its colour bulletin is half written.
struct HeldRun {
    Board dir;
    HeldFs held;
    std::vector<std::string> arguments = {"1", (held / "READ").string()};
    std::vector<std::string> names_before;
    HeldRun() {
        dir.write("ZANDRIK.ANS", "old colour");
        names_before = dir.names();
    }
};

TEST(Replacement, EverySignalThatEndsTheRunTakesTheTemporaryFileAlong) {
    // Named temporary files too, where the filesystem cannot make an unnamed one.
    for (const bool named : {false, true}) {
        for (const int signal_number : {SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM,
                                        SIGPROF, SIGKILL}) {
            if (named && signal_number == SIGKILL) continue;  // nothing can clean up after that
            const std::string what = std::string(named ? "named, " : "") + strsignal(signal_number);
            HeldRun blocked;
            if (!blocked.held.mounted()) GTEST_SKIP() << "needs FUSE (/dev/fuse) to hold a run";
            const std::vector<std::string> wrapper =
                named ? under_fault_injector({"FAULT_ALWAYS=openat-unnamed", "FAULT_ALWAYS_ERRNO=95"})
                      : std::vector<std::string>{};
            Running running(blocked.dir, blocked.arguments, wrapper);
            ASSERT_TRUE(blocked.held.wait_until_holding()) << what;
            // While it runs: its turn's lock file, and its temporary file where that has a name.
            EXPECT_EQ(blocked.dir.names().size(), blocked.names_before.size() + (named ? 2 : 1)) << what;
            running.send(signal_number);
            const RunResult run = running.finish();
            EXPECT_EQ(run.status, 128 + signal_number) << what;
            // SIGKILL leaves the lock file, which the next run takes over.
            std::vector<std::string> expected = blocked.names_before;
            if (signal_number == SIGKILL) expected.insert(expected.begin(), ".mervolt.lock");
            EXPECT_EQ(blocked.dir.names(), expected) << what;
            EXPECT_EQ(blocked.dir.read("ZANDRIK.ANS"), "old colour") << what;
        }
    }
}

TEST(Replacement, ASignalLeftIgnoredStaysIgnored) {
    HeldRun blocked;
    if (!blocked.held.mounted()) GTEST_SKIP() << "needs FUSE (/dev/fuse) to hold a run";
    Running running(blocked.dir, blocked.arguments, {"sh", "-c", "trap '' HUP && exec \"$0\" \"$@\""});
    ASSERT_TRUE(blocked.held.wait_until_holding());
    running.send(SIGHUP);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    running.send(SIGINT);
    const RunResult run = running.finish();
    EXPECT_EQ(run.status, 255) << "the hang-up ended a run started under nohup";
    EXPECT_EQ(blocked.dir.names(), blocked.names_before);
}

TEST(Replacement, TheNextRunRemovesWhatAKilledRunLeft) {
    // Where the filesystem has no unnamed files, SIGKILL leaves the named
    // temporary file; the next run, holding the board directory's turn, removes it.
    HeldRun blocked;
    if (!blocked.held.mounted()) GTEST_SKIP() << "needs FUSE (/dev/fuse) to hold a run";
    Running killed(blocked.dir, blocked.arguments,
                   under_fault_injector({"FAULT_ALWAYS=openat-unnamed", "FAULT_ALWAYS_ERRNO=95"}));
    ASSERT_TRUE(blocked.held.wait_until_holding());
    killed.send(SIGKILL);
    EXPECT_EQ(killed.finish().status, 128 + SIGKILL);
    std::vector<std::string> left = blocked.dir.names();
    ASSERT_EQ(left.size(), blocked.names_before.size() + 2) << "the killed run left no temporary file or lock file";
    // One as earlier runs named them, too; untouched for eleven minutes, longer
    // than any live run waits for its turn.
    blocked.dir.write(".ZANDRIK.ANS.Old123", "an earlier run's");
    left.push_back(".ZANDRIK.ANS.Old123");
    for (const std::string& name : left) {
        if (!name.starts_with("ZANDRIK.ANS~") && name != ".ZANDRIK.ANS.Old123") continue;
        const struct timespec eleven_minutes_ago[2] = {{::time(nullptr) - 660, 0}, {::time(nullptr) - 660, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (blocked.dir / name).c_str(), eleven_minutes_ago, 0), 0);
    }

    // Like it, but not of this program's making, or maybe a live run's (another
    // mount's, another board's whose bulletin leads here): kept.
    const std::vector<std::string> kept = {".ZANDRIK.ANS.short", ".ZANDRIK.ANS.Ab3xYz9", ".OTHER.ANS.Ab3xYz",
                                           ".ZANDRIK.ANS.LiveXy"};
    for (const std::string& name : kept) {
        blocked.dir.write(name, "kept");
        ASSERT_EQ(::utimensat(AT_FDCWD, (blocked.dir / name).c_str(), nullptr, 0), 0);  // written just now
    }
    if (running_as_root()) {
        blocked.dir.write(".ZANDRIK.ASC.Ab3xYz", "another account's");
        ASSERT_EQ(::chown((blocked.dir / ".ZANDRIK.ASC.Ab3xYz").c_str(), 65534, 65534), 0);
    }
    const RunResult run = run_mervolt(blocked.dir, {"1"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> expected = {".OTHER.ANS.Ab3xYz", ".ZANDRIK.ANS.Ab3xYz9", ".ZANDRIK.ANS.LiveXy",
                                         ".ZANDRIK.ANS.short", "USERS.DAT", "ZANDRIK.ANS", "ZANDRIK.ASC"};
    if (running_as_root()) expected.insert(expected.begin() + 4, ".ZANDRIK.ASC.Ab3xYz");
    EXPECT_EQ(blocked.dir.names(), expected);
}

}  // namespace

namespace {

// The names a run gives its temporary files, from the fault injector's log.
std::vector<std::string> temporary_names_of_a_run(const std::vector<std::string>& wrapper) {
    const Board dir;
    ScratchDir logs;
    std::vector<std::string> command = wrapper;
    const std::vector<std::string> injector = under_fault_injector({"FAULT_LOG=" + (logs / "calls").string()});
    command.insert(command.end(), injector.begin(), injector.end());
    EXPECT_EQ(run_mervolt(dir, {"1"}, command).status, 0);
    std::vector<std::string> names;
    std::istringstream log(logs.read("calls"));
    for (std::string line; std::getline(log, line);) {
        const std::size_t at = line.find("\tZANDRIK.");
        if (at != std::string::npos && line.find('~', at) != std::string::npos && line.starts_with("linkat"))
            names.push_back(line.substr(at + 1));
    }
    return names;
}

TEST(Replacement, ATemporaryNameCannotBeForetold) {
    // Another account that could foretell the names could take them first in a
    // directory it may write. Two runs with the same process id, each the first
    // of a PID namespace of its own, name their files apart.
    if (!running_as_root()) GTEST_SKIP() << "needs root to make a PID namespace";
    if (std::system("unshare --pid --fork true 2>/dev/null") != 0) GTEST_SKIP() << "unshare cannot make a PID namespace here";
    const std::vector<std::string> as_process_1 = {"unshare", "--pid", "--fork"};
    const std::vector<std::string> first = temporary_names_of_a_run(as_process_1);
    const std::vector<std::string> second = temporary_names_of_a_run(as_process_1);
    ASSERT_EQ(first.size(), 2u);
    ASSERT_EQ(second.size(), 2u);
    EXPECT_NE(first, second);
}

}  // namespace

namespace {

// Sets or clears a directory's append-only or immutable flag; false where the filesystem has no such flags.
bool set_directory_flag(const std::filesystem::path& directory, int flag, bool on) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY);
    int flags = 0;
    const bool done = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                      (flags = on ? flags | flag : flags & ~flag, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
    if (fd >= 0) ::close(fd);
    return done;
}

TEST(Replacement, ADirectoryThatKeepsWhatItIsGivenIsRefusedBeforeAnyNameIsMade) {
    // Its temporary file could be made but never renamed nor removed: every night would leave one.
    if (!running_as_root()) GTEST_SKIP() << "needs root to make a directory append-only";
    const struct {
        int flag;
        const char* words;
    } cases[] = {{FS_APPEND_FL, "append-only"}, {FS_IMMUTABLE_FL, "immutable"}};
    for (const auto& [flag, words] : cases) {
        Board dir;
        dir.write("ZANDRIK.ANS", "old colour");
        const std::vector<std::string> names = dir.names();
        if (!set_directory_flag(dir.path(), flag, true)) GTEST_SKIP() << "the scratch filesystem has no such flags";
        const RunResult run = run_mervolt(dir, {"2"});
        ASSERT_TRUE(set_directory_flag(dir.path(), flag, false));
        EXPECT_EQ(run.status, 5) << words;
        EXPECT_EQ(run.out, "Runtime error 005 at 0003:0001.\r\n") << words;
        EXPECT_EQ(console_after_banner(run), progress(std::string("ZANDRIK.ANS: its directory is ") + words + "\r\n"));
        EXPECT_EQ(dir.names(), names) << words;
        EXPECT_EQ(dir.read("ZANDRIK.ANS"), "old colour") << words;
    }
}

}  // namespace
