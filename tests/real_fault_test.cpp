// Faults the machine gives for real: a read-only mount, files an unprivileged
// user may not touch, a device with no driver, a descriptor limit.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "fuse_server.h"
#include "posix_scratch.h"
#include "served_user_file.h"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view board = "SYSOP | HQ | 120 | 7 | 0\n";

const std::vector<std::string> as_nobody = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};

// What a failed run said, after the banner: its last console line.
std::string last_line(const std::string& console) {
    const std::size_t end = console.rfind("\r\n");
    const std::size_t start = console.rfind("\r\n", end - 1);
    return console.substr(start + 2, end - start - 2);
}

struct Expected {
    int status;
    std::string failure_line;
    std::string explanation;
};

void expect_failure(const RunResult& run, const Expected& expected, const std::string& what) {
    EXPECT_EQ(run.status, expected.status) << what << "\n" << run.err;
    EXPECT_EQ(run.out, expected.failure_line) << what;
    EXPECT_TRUE(run.err.ends_with(expected.explanation + "\r\n")) << what << ": " << last_line(run.err);
}

TEST(RealFaults, AReadOnlyMountIsWriteProtected) {
    // Whatever the directory holds: old bulletins or none, and the lock file
    // of a run the power cut stopped before the disk became read-only.
    for (const bool old_bulletins : {true, false}) {
        for (const bool left_lock : {false, true}) {
            ScratchDir dir;
            const TmpfsMount disk(dir, "1m");
            if (!disk.mounted()) GTEST_SKIP() << disk.why_not_mounted();
            dir.write("USERS.DAT", users(board));
            if (old_bulletins) dir.write("ZANDRIK.ANS", "old colour");
            if (left_lock) {
                dir.write(".mervolt.lock", "");
                std::filesystem::permissions(dir / ".mervolt.lock", std::filesystem::perms::owner_read |
                                                                        std::filesystem::perms::owner_write);
            }
            const std::vector<std::string> names = dir.names();
            disk.remount_read_only();
            const RunResult run = run_mervolt(dir, {"1"});
            expect_failure(run, {150, "Runtime error 150 at 0003:0001.\r\n", "ZANDRIK.ANS: write-protected (create)"},
                           std::string(old_bulletins ? "replacing" : "creating") + (left_lock ? ", a lock file left" : ""));
            EXPECT_EQ(dir.names(), names);
        }
    }
}

TEST(RealFaults, AnUnprivilegedUserIsDeniedWhatItMayNotTouch) {
    if (!running_as_root()) GTEST_SKIP() << "needs root to run as nobody";
    struct Case {
        const char* what;
        void (*prepare)(const ScratchDir&);
        Expected expected;
    };
    const Case cases[] = {
        {"an unreadable user file", [](const ScratchDir& d) { fs::permissions(d / "USERS.DAT", fs::perms(0600)); },
         {5, "Runtime error 005 at 0001:0001.\r\n", "USERS.DAT: access denied (open)"}},
        {"an unreadable header", [](const ScratchDir& d) { fs::permissions(d / "top.ans", fs::perms(0600)); },
         {5, "Runtime error 005 at 0002:0001.\r\n", "top.ans: access denied (open)"}},
        {"a directory it may not write", [](const ScratchDir& d) { fs::permissions(d.path(), fs::perms(0755)); },
         {5, "Runtime error 005 at 0003:0001.\r\n", "ZANDRIK.ANS: access denied (create)"}},
        {"a bulletin it may not write", [](const ScratchDir& d) { d.write("ZANDRIK.ANS", "old"); },
         {5, "Runtime error 005 at 0003:0001.\r\n", "ZANDRIK.ANS: access denied (create)"}},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        dir.write("USERS.DAT", users(board));
        dir.write("top.ans", "header\r\n");
        c.prepare(dir);
        const std::vector<std::string> names = dir.names();
        expect_failure(run_mervolt(dir, {"1", "top.ans"}, as_nobody), c.expected, c.what);
        EXPECT_EQ(dir.names(), names) << c.what;
    }
}

TEST(RealFaults, ADeviceIsRefusedUnopened) {
    // Not even opened: major 240 is left for local use, and no driver stands behind it here.
    struct Case {
        const char* name;
        Expected expected;
    };
    const Case cases[] = {
        {"USERS.DAT", {5, "Runtime error 005 at 0001:0001.\r\n", "USERS.DAT: not a regular file"}},
        {"top.ans", {5, "Runtime error 005 at 0002:0001.\r\n", "top.ans: not a regular file"}},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        dir.write("USERS.DAT", users(board));
        fs::remove(dir / c.name);
        if (::mknod((dir / c.name).c_str(), S_IFCHR | 0666, ::makedev(240, 0)) != 0)
            GTEST_SKIP() << (running_as_root() ? "cannot make a device node here, even as root"
                                               : "needs root to make a device node");
        expect_failure(run_mervolt(dir, {"1", "top.ans"}), c.expected, c.name);
        EXPECT_FALSE(dir.exists("ZANDRIK.ANS"));
    }
}

TEST(RealFaults, ADescriptorLimitIsTooManyOpenFiles) {
    // Seven descriptors: the standard three, the board directory and the lock
    // file held for the run's turn, and two more, which the user file and its
    // directory take, and then the new colour bulletin and its directory while
    // its header is opened.
    ScratchDir dir;
    dir.write("USERS.DAT", users(board));
    dir.write("top.ans", "header\r\n");
    const RunResult run = run_mervolt(dir, {"1", "top.ans"}, {"sh", "-c", "ulimit -n 7 && exec \"$0\" \"$@\""});
    expect_failure(run, {4, "Runtime error 004 at 0002:0001.\r\n", "top.ans: too many open files (open)"}, "limit 7");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"USERS.DAT", "top.ans"}));
}

TEST(RealFaults, APageThatCannotBeReadIsAReadFault) {
#ifndef USER_FILE_FS
    GTEST_SKIP() << "needs a filesystem with bad pages: "
                 << why_fuse_server_is_not_mounted("user_file_fs", false, true);
#else
    if (!running_as_root() || ::access("/dev/fuse", R_OK | W_OK) != 0)
        GTEST_SKIP() << "needs a filesystem with bad pages: "
                     << why_fuse_server_is_not_mounted("user_file_fs", true, true);
    // The second chunk of the user file lies on pages that cannot be read. Mapped,
    // the scan meets them as a bus error; read, as an I/O error.
    struct Case {
        const char* what;
        std::vector<std::string> wrapper;
    };
    const Case cases[] = {
        {"mapped", {}},
        {"read", under_fault_injector({"FAULT_ALWAYS=mmap", "FAULT_ALWAYS_ERRNO=" + std::to_string(ENODEV)})},
    };
    std::string table;
    for (int i = 0; i < 2100; ++i) table += "User " + std::to_string(i) + " | Here | " + std::to_string(i + 1) + " | 1 | 0\n";
    for (const Case& c : cases) {
        const ServedUserFile disk(users(table), {"bad-from=1500000"});
        if (!disk.mounted()) GTEST_SKIP() << "needs a filesystem with bad pages: " << disk.why_not_mounted();
        ScratchDir dir;
        std::filesystem::create_symlink(disk.path(), dir / "USERS.DAT");
        dir.write("ZANDRIK.ANS", "old colour");
        const RunResult run = run_mervolt(dir, {"10"}, c.wrapper);
        EXPECT_EQ(run.status, 161) << c.what << "\n" << run.err;
        EXPECT_EQ(run.out, "Runtime error 161 at 0001:0002.\r\n") << c.what;
        EXPECT_TRUE(run.err.ends_with("USERS.DAT: read fault (read)\r\n")) << c.what << ": " << last_line(run.err);
        EXPECT_EQ(dir.read("ZANDRIK.ANS"), "old colour") << c.what;
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"USERS.DAT", "ZANDRIK.ANS"})) << c.what;
    }
#endif
}

}  // namespace
