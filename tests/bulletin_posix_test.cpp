// Both bulletins on a POSIX host: modes, links, other users, a full disk, a break.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bulletin_board.h"
#include "expected_bulletin.h"
#include "posix_scratch.h"

namespace {

namespace fs = std::filesystem;

// The modes differ, 0640 and 0602, and 0602 holds a write bit for others that a umask of 022 would
// take from a new file. A run that made its files anew without copying the mode, or gave both the
// same one, would fail here.
TEST(Bulletins, ReplacedBulletinsKeepTheirMode) {
    Board dir;
    dir.write("ZANDRIK.ANS", "old");
    dir.write("ZANDRIK.ASC", "old");
    const auto colour_mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
    const auto plain_mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_write;
    fs::permissions(dir / "ZANDRIK.ANS", colour_mode);
    fs::permissions(dir / "ZANDRIK.ASC", plain_mode);
    ASSERT_EQ(run_mervolt(dir, {"2"}).status, 0);
    EXPECT_EQ(fs::status(dir / "ZANDRIK.ANS").permissions(), colour_mode);
    EXPECT_EQ(fs::status(dir / "ZANDRIK.ASC").permissions(), plain_mode);
    // The contents are compared as well, since a run that left the old file alone would keep its
    // mode too.
    EXPECT_EQ(dir.read("ZANDRIK.ASC"), plain_bulletin({{"SYSOP", "HQ", 120, 7}, {"Caller", "Somewhere", 30, 2}}));
}

TEST(Bulletins, ReplacedBulletinsKeepTheirAttributes) {
    // In a board directory only its own account writes, and in one its group
    // writes too; in each, one bulletin with an attribute and one without.
    for (const bool shared : {false, true}) {
        Board dir;
        fs::permissions(dir.path(), fs::perms(shared ? 0775 : 0755));
        dir.write("ZANDRIK.ANS", "old");
        dir.write("ZANDRIK.ASC", "old");
        if (::setxattr((dir / "ZANDRIK.ANS").c_str(), "user.shown-by", "door 3", 6, 0) != 0)
            GTEST_SKIP() << "the scratch filesystem keeps no user attributes";
        // The second run replaces bulletins the first one wrote, so the attribute has to be
        // carried over from a carried-over one as well as from the original file.
        for (int run = 0; run < 2; ++run) {
            ASSERT_EQ(run_mervolt(dir, {"2"}).status, 0) << shared << run;
            // Sixteen zeroed bytes for a value of six: the call adds no terminator, and
            // EXPECT_STREQ needs one.
            char value[16] = {};
            EXPECT_EQ(::getxattr((dir / "ZANDRIK.ANS").c_str(), "user.shown-by", value, sizeof value), 6) << shared << run;
            EXPECT_STREQ(value, "door 3") << shared << run;
            // With no buffer and size 0 the call returns the room the attribute names need, so 0
            // means the plain bulletin gained none from the colour one.
            EXPECT_EQ(::listxattr((dir / "ZANDRIK.ASC").c_str(), nullptr, 0), 0) << shared << run;
            EXPECT_EQ(dir.read("ZANDRIK.ASC"), plain_bulletin({{"SYSOP", "HQ", 120, 7}, {"Caller", "Somewhere", 30, 2}}));
        }
    }
}

TEST(Bulletins, NewBulletinsGetTheUmasksMode) {
    Board dir;
    // sh takes the word after its script as $0, here the program, and the rest as $@. The exec
    // puts the program in the shell's place with the umask already set: 0666 without 027 is the
    // 0640 expected below.
    const RunResult run = run_mervolt(dir, {"1"}, {"sh", "-c", "umask 027 && exec \"$0\" \"$@\""});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    for (const char* name : {"ZANDRIK.ANS", "ZANDRIK.ASC"})
        EXPECT_EQ(fs::status(dir / name).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read) << name;
}

TEST(Bulletins, NewBulletinsTakeTheDirectorysDefaultACLAsAnyNewFile) {
    // The board's program reads the bulletins as another account, which the
    // directory's default ACL lets read whatever the run's umask.
    Board dir;
    if (std::system("command -v setfacl >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "setfacl is not installed (Debian package acl)";
    // The default entries pass to each file made in the directory, with a mask of r-- worked out
    // from the entry for nobody. Where a directory has default entries, the umask is not applied.
    if (std::system(("setfacl -d -m u::rwx,g::---,o::---,u:nobody:r " + dir.path().string() + " 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "the scratch filesystem keeps no ACLs";
    const RunResult run = run_mervolt(dir, {"1"}, {"sh", "-c", "umask 077 && exec \"$0\" \"$@\""});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    for (const char* name : {"ZANDRIK.ANS", "ZANDRIK.ASC"}) {
        const std::string shown = (dir / (std::string(name) + ".acl")).string();
        ASSERT_EQ(std::system(("getfacl -c " + (dir / name).string() + " > " + shown + " 2>/dev/null").c_str()), 0);
        const std::string acl = read_file(shown);
        EXPECT_NE(acl.find("user:nobody:r--"), std::string::npos) << name << ":\n" << acl;
        // The entry for nobody counts only as far as the mask allows. A file made with mode 0600
        // would still list user:nobody:r-- but under an empty mask, and nobody could not read it.
        EXPECT_NE(acl.find("mask::r--"), std::string::npos) << name << ":\n" << acl;
    }
}

TEST(Bulletins, ALinkedBulletinIsWrittenThroughToItsTarget) {
    Board dir;
    fs::create_directory(dir / "shown");
    dir.write("shown/top.ans", "old");
    fs::create_symlink("shown/top.ans", dir / "ZANDRIK.ANS");
    ASSERT_EQ(run_mervolt(dir, {"2"}).status, 0);
    EXPECT_TRUE(fs::is_symlink(dir / "ZANDRIK.ANS"));
    EXPECT_EQ(dir.read("shown/top.ans"),
              colour_bulletin({{"SYSOP", "HQ", 120, 7}, {"Caller", "Somewhere", 30, 2}}));
    std::vector<std::string> shown;
    // A replacement file prepared beside the target and not cleared away would show up in this
    // listing.
    for (const auto& entry : fs::directory_iterator(dir / "shown")) shown.push_back(entry.path().filename().string());
    EXPECT_EQ(shown, std::vector<std::string>{"top.ans"});
}

TEST(Bulletins, ALinksTextIsFollowedAsTheKernelFollowsIt) {
    // mervolt ignores case in the names it is given, not in a link's text: the
    // link names a ZANDRIK.ANS that does not exist, and the plain bulletin is
    // made there, as the kernel would, beside the colour one in zandrik.ans.
    const std::vector<Row> rows = {{"SYSOP", "HQ", 120, 7}};
    for (const char* text : {"ZANDRIK.ANS", "./ZANDRIK.ANS"}) {
        Board dir("SYSOP | HQ | 120 | 7 | 0\n");
        dir.write("zandrik.ans", "old colour");
        fs::create_symlink(text, dir / "ZANDRIK.ASC");
        const RunResult run = run_mervolt(dir, {"1"});
        ASSERT_EQ(run.status, 0) << text << run.out << run.err;
        EXPECT_EQ(dir.read("zandrik.ans"), colour_bulletin(rows)) << text;
        EXPECT_EQ(dir.read("ZANDRIK.ANS"), plain_bulletin(rows)) << text;
        EXPECT_TRUE(fs::is_symlink(dir / "ZANDRIK.ASC")) << text;
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"USERS.DAT", "ZANDRIK.ANS", "ZANDRIK.ASC", "zandrik.ans"}));
    }
}

TEST(Bulletins, AReadOnlyBulletinFailsForAnUnprivilegedUserToo) {
    if (!running_as_root()) GTEST_SKIP() << "needs root to run as nobody";
    Board dir("SYSOP | HQ | 120 | 7 | 0\n");
    dir.write("ZANDRIK.ANS", "old colour");
    fs::permissions(dir / "ZANDRIK.ANS", fs::perms::all);
    ASSERT_EQ(::chown((dir / "ZANDRIK.ANS").c_str(), 0, 0), 0);  // rw for others, but root's
    ::chmod((dir / "ZANDRIK.ANS").c_str(), 0644);
    const RunResult run = run_mervolt(dir, {"1"}, {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"});
    EXPECT_EQ(run.status, 5);
    EXPECT_EQ(run.out, "Runtime error 005 at 0003:0001.\r\n");
    EXPECT_EQ(dir.read("ZANDRIK.ANS"), "old colour");
}

TEST(Bulletins, AFullDiskLeavesTheOldBulletins) {
    // Not a Board: its constructor writes USERS.DAT at once, and here the file must come after the
    // mount to lie on the small disk.
    ScratchDir dir;
    const TmpfsMount disk(dir, "64k");
    if (!disk.mounted()) GTEST_SKIP() << disk.why_not_mounted();
    dir.write("USERS.DAT", users(two_users));
    dir.write("ZANDRIK.ANS", "old colour");
    dir.write("ZANDRIK.ASC", "old plain");
    // Fill what is left, to the last page.
    FILE* filler = std::fopen((dir / "filler").c_str(), "wb");
    ASSERT_NE(filler, nullptr);
    // Without a buffer each fwrite result is the disk's own answer. With one, stdio could accept
    // bytes that the disk refuses later, and the loop would run past the point it looks for.
    std::setvbuf(filler, nullptr, _IONBF, 0);
    const std::string page(4096, 'f');
    while (std::fwrite(page.data(), 1, page.size(), filler) == page.size()) {
    }
    std::fclose(filler);
    const std::vector<std::string> names = dir.names();
    const RunResult run = run_mervolt(dir, {"200"});
    EXPECT_EQ(run.status, 101) << run.out << run.err;
    EXPECT_EQ(run.out, "Runtime error 101 at 0003:0003.\r\n");
    EXPECT_EQ(console_after_banner(run), progress("ZANDRIK.ANS: disk full (write)\r\n"));
    EXPECT_EQ(dir.names(), names);
    EXPECT_EQ(dir.read("ZANDRIK.ANS"), "old colour");
    EXPECT_EQ(dir.read("ZANDRIK.ASC"), "old plain");
}

TEST(Bulletins, ABreakWhileABulletinIsWrittenLeavesEachWhole) {
    for (const bool in_plain : {false, true}) {
        Board dir("SYSOP | HQ | 120 | 7 | 0\n");
        dir.write("ZANDRIK.ANS", "old colour");
        dir.write("ZANDRIK.ASC", "old plain");
        dir.write("top.ans", "hi\r\n");
        const HeldFs held;
        if (!held.mounted()) GTEST_SKIP() << "needs FUSE to hold a run: " << held.why_not_mounted();
        const std::string waits = (held / "READ").string();
        const std::vector<std::string> names = dir.names();
        // The run stops where it reads the held file. Given as the first header, that holds the
        // colour bulletin; given as the second, behind top.ans, it lets the colour one finish and
        // holds the plain one.
        Running running(dir, in_plain ? std::vector<std::string>{"1", "top.ans", waits}
                                      : std::vector<std::string>{"1", waits},
                        {});
        ASSERT_TRUE(held.wait_until_holding());
        running.send(SIGINT);
        const RunResult run = running.finish();
        // A status of the program's own: a run that died of the signal would show 128 + SIGINT,
        // which is 130.
        EXPECT_EQ(run.status, 255) << in_plain;
        EXPECT_EQ(run.out, "") << in_plain;
        EXPECT_EQ(console_after_banner(run), in_plain ? progress("done!\r\nZANDRIK.ASC...^C\r\n") : progress("^C\r\n"));
        EXPECT_EQ(dir.names(), names) << in_plain;
        EXPECT_EQ(dir.read("ZANDRIK.ANS"), in_plain ? colour_bulletin({{"SYSOP", "HQ", 120, 7}}, "hi\r\n") : "old colour");
        EXPECT_EQ(dir.read("ZANDRIK.ASC"), "old plain");
    }
}

}  // namespace
