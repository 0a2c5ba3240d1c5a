// Replacing a bulletin keeps what the board relies on; no signal or limit
// leaves a temporary file behind or the old bulletin half-replaced.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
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

TEST(Replacement, RootWithoutItsPowerOverFilesMayNotReplaceABulletinItMayNotWrite) {
    // Root with CAP_DAC_OVERRIDE taken away (a unit's CapabilityBoundingSet=) may not write another
    // account's 0644 bulletin: it is refused as any account's would be, and stays as it was.
    if (!running_as_root()) GTEST_SKIP() << "needs root to drop one of root's powers";
    if (std::system("setpriv --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "needs setpriv (Debian package util-linux)";
    const Board dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    dir.write("ZANDRIK.ANS", "old");
    const fs::path bulletin = dir / "ZANDRIK.ANS";
    ASSERT_EQ(::chown(bulletin.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(bulletin.c_str(), 0644), 0);
    const RunResult run = run_mervolt(
        dir, {"2"}, {"setpriv", "--inh-caps=-dac_override", "--bounding-set=-dac_override", "--"});
    EXPECT_EQ(run.status, 5) << run.err;
    EXPECT_EQ(dir.read("ZANDRIK.ANS"), "old");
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
            if (!blocked.held.mounted())
                GTEST_SKIP() << "needs FUSE to hold a run: " << blocked.held.why_not_mounted();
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
    if (!blocked.held.mounted()) GTEST_SKIP() << "needs FUSE to hold a run: " << blocked.held.why_not_mounted();
    Running running(blocked.dir, blocked.arguments, {"sh", "-c", "trap '' HUP && exec \"$0\" \"$@\""});
    ASSERT_TRUE(blocked.held.wait_until_holding());
    running.send(SIGHUP);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    running.send(SIGINT);
    const RunResult run = running.finish();
    EXPECT_EQ(run.status, 255) << "the hang-up ended a run started under nohup";
    EXPECT_EQ(blocked.dir.names(), blocked.names_before);
}

bool is_temporary_name(const std::string& name) {
    if (name.size() != 20 || !name.starts_with("mervolt~") || !name.ends_with(".tmp")) return false;
    return std::all_of(name.begin() + 8, name.begin() + 16, [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

// Sets a file's times (not a link's target's) to `seconds` ago.
void age(const fs::path& path, time_t seconds) {
    const struct timespec then[2] = {{::time(nullptr) - seconds, 0}, {::time(nullptr) - seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), then, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST(Replacement, TheNextRunRemovesWhatAKilledRunLeft) {
    // Where the filesystem has no unnamed files, SIGKILL leaves the named
    // temporary file; the next run, holding the board directory's turn, removes it.
    HeldRun blocked;
    if (!blocked.held.mounted()) GTEST_SKIP() << "needs FUSE to hold a run: " << blocked.held.why_not_mounted();
    Running killed(blocked.dir, blocked.arguments,
                   under_fault_injector({"FAULT_ALWAYS=openat-unnamed", "FAULT_ALWAYS_ERRNO=95"}));
    ASSERT_TRUE(blocked.held.wait_until_holding());
    killed.send(SIGKILL);
    EXPECT_EQ(killed.finish().status, 128 + SIGKILL);
    const std::vector<std::string> left = blocked.dir.names();
    ASSERT_EQ(left.size(), blocked.names_before.size() + 2) << "the killed run left no temporary file or lock file";
    ASSERT_EQ(std::count_if(left.begin(), left.end(), is_temporary_name), 1) << "the killed run's file is not named as a run names it";
    // Untouched for eleven minutes, longer than any live run waits for its turn.
    for (const std::string& name : left)
        if (is_temporary_name(name)) age(blocked.dir / name, 660);

    // Like it, but not of this program's making, or maybe a live run's (another
    // mount's, another board's whose bulletin leads here): kept.
    const std::vector<std::string> kept = {"mervolt~short.tmp", "mervolt~Ab3xYz9!.tmp", "mervolt~Ab3xYz9Q.TMP",
                                           "mervolt~LiveXyz1.tmp"};
    for (const std::string& name : kept) {
        blocked.dir.write(name, "kept");
        age(blocked.dir / name, name == "mervolt~LiveXyz1.tmp" ? 0 : 660);  // the live one written just now
    }
    if (running_as_root()) {
        blocked.dir.write("mervolt~Others01.tmp", "another account's");
        ASSERT_EQ(::chown((blocked.dir / "mervolt~Others01.tmp").c_str(), 65534, 65534), 0);
        age(blocked.dir / "mervolt~Others01.tmp", 660);
    }
    const RunResult run = run_mervolt(blocked.dir, {"1"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> expected = {"USERS.DAT", "ZANDRIK.ANS", "ZANDRIK.ASC", "mervolt~Ab3xYz9!.tmp",
                                         "mervolt~Ab3xYz9Q.TMP", "mervolt~LiveXyz1.tmp", "mervolt~short.tmp"};
    if (running_as_root()) expected.insert(expected.begin() + 6, "mervolt~Others01.tmp");
    EXPECT_EQ(blocked.dir.names(), expected);
}

TEST(Replacement, ASysopsCopiesAreNeverTakenForLeftovers) {
    // Copies under names a person gives, beside a bulletin and beside the far
    // file a linked one leads to, and files under a run's name that are not
    // what a run makes (a directory, a link, a file with a second name): an
    // hour old, all kept, and the bulletins replaced.
    Board dir;
    fs::create_directory(dir / "far");
    dir.write("far/top.ans", "old colour");
    fs::create_symlink("far/top.ans", dir / "ZANDRIK.ANS");
    dir.write("ZANDRIK.ASC", "old plain");
    const std::vector<std::string> copies = {"ZANDRIK.ANS~backup", "ZANDRIK.ASC~before", ".ZANDRIK.ANS.orig01",
                                             ".ZANDRIK.ASC.Ab3xYz", "far/top.ans~backup", "far/.top.ans.orig01"};
    for (const std::string& name : copies) dir.write(name, "a sysop's copy of " + name);
    fs::create_directory(dir / "mervolt~Director.tmp");
    fs::create_symlink("ZANDRIK.ASC", dir / "mervolt~SymLink1.tmp");
    dir.write("far/mervolt~TwoNames.tmp", "a sysop's copy, under two names");
    fs::create_hard_link(dir / "far/mervolt~TwoNames.tmp", dir / "far/kept.ans");
    for (const std::string& name : copies) age(dir / name, 3600);
    for (const char* name : {"mervolt~Director.tmp", "mervolt~SymLink1.tmp", "far/mervolt~TwoNames.tmp"})
        age(dir / name, 3600);
    const std::vector<std::string> names = dir.names();
    std::vector<std::string> far_names;
    for (const auto& entry : fs::directory_iterator(dir / "far")) far_names.push_back(entry.path().filename().string());
    std::sort(far_names.begin(), far_names.end());

    const RunResult run = run_mervolt(dir, {"2"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(dir.read("far/top.ans"), colour_bulletin(two_rows));
    EXPECT_EQ(dir.read("ZANDRIK.ASC"), plain_bulletin(two_rows));
    EXPECT_EQ(dir.names(), names);
    std::vector<std::string> far_after;
    for (const auto& entry : fs::directory_iterator(dir / "far")) far_after.push_back(entry.path().filename().string());
    std::sort(far_after.begin(), far_after.end());
    EXPECT_EQ(far_after, far_names);
    for (const std::string& name : copies) EXPECT_EQ(dir.read(name), "a sysop's copy of " + name);
    EXPECT_EQ(dir.read("far/kept.ans"), "a sysop's copy, under two names");
}

TEST(Replacement, AFarFileWhoseNameTakesEveryByteIsReplaced) {
    // The temporary file has a short name of its own beside the far file, whatever that is called.
    Board dir;
    fs::create_directory(dir / "far");
    for (const std::size_t length : {250u, 255u}) {
        const std::string far = "far/" + std::string(length - 4, 'Z') + ".ANS";
        dir.write(far, "old colour");
        std::error_code error;
        fs::remove(dir / "ZANDRIK.ANS", error);
        fs::create_symlink(far, dir / "ZANDRIK.ANS");
        const RunResult run = run_mervolt(dir, {"2"});
        ASSERT_EQ(run.status, 0) << length << run.out << run.err;
        EXPECT_EQ(dir.read(far), colour_bulletin(two_rows)) << length;
        EXPECT_EQ(dir.read("ZANDRIK.ASC"), plain_bulletin(two_rows)) << length;
        EXPECT_TRUE(fs::is_symlink(dir / "ZANDRIK.ANS")) << length;
        std::vector<std::string> far_names;
        for (const auto& entry : fs::directory_iterator(dir / "far")) far_names.push_back(entry.path().filename().string());
        EXPECT_EQ(far_names, std::vector<std::string>{far.substr(4)}) << length << ": a temporary file was left";
        fs::remove(dir / far);
    }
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
        // "linkat<TAB>(unnamed ZANDRIK.ANS) -> mervolt~XXXXXXXX.tmp"
        const std::size_t at = line.rfind(" -> ");
        if (line.starts_with("linkat\t") && at != std::string::npos) names.push_back(line.substr(at + 4));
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
    for (const std::string& name : first) EXPECT_TRUE(is_temporary_name(name)) << name;
    for (const std::string& name : second) EXPECT_TRUE(is_temporary_name(name)) << name;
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


TEST(Replacement, AnImmutableOldBulletinIsRefusedBeforeAnyNameIsMade) {
    // It could never be replaced: the run says so as it would of a bulletin
    // it may not write, whoever runs it, in a directory only root writes too.
    if (!running_as_root()) GTEST_SKIP() << "needs root to make a file immutable";
    for (const int flag : {FS_IMMUTABLE_FL}) {
        Board dir;
        fs::permissions(dir.path(), fs::perms(0755));  // the board's own, as a sysop's is
        dir.write("ZANDRIK.ANS", "old colour");
        const std::vector<std::string> names = dir.names();
        const auto set_flag = [&](bool on) {
            const int fd = ::open((dir / "ZANDRIK.ANS").c_str(), O_RDONLY);
            int flags = 0;
            const bool done = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                              (flags = on ? flags | flag : flags & ~flag, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
            if (fd >= 0) ::close(fd);
            return done;
        };
        if (!set_flag(true)) GTEST_SKIP() << "the scratch filesystem has no such flags";
        const RunResult run = run_mervolt(dir, {"2"});
        ASSERT_TRUE(set_flag(false));
        EXPECT_EQ(run.status, 5) << flag;
        EXPECT_EQ(run.out, "Runtime error 005 at 0003:0001.\r\n") << flag;
        EXPECT_EQ(console_after_banner(run), progress("ZANDRIK.ANS: access denied (create)\r\n")) << flag;
        EXPECT_EQ(dir.names(), names) << flag;
        EXPECT_EQ(dir.read("ZANDRIK.ANS"), "old colour") << flag;
    }
}

}  // namespace
