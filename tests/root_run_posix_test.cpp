// A root run in a board directory that another account controls: nothing that
// account places there makes the run write, create or reveal what it could not.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "bulletin_board.h"
#include "posix_scratch.h"

namespace {

namespace fs = std::filesystem;

constexpr uid_t Nobody = 65534;
constexpr gid_t NoGroup = 65534;

// A board directory that belongs to nobody, with its user file.
struct NobodysBoard : Board {
    NobodysBoard() {
        EXPECT_EQ(::chown(path().c_str(), Nobody, NoGroup), 0);
        fs::permissions(path(), fs::perms(0755));
    }
    // A link as nobody would make it.
    void plant_link(const std::string& target, const std::string& name) const {
        fs::create_symlink(target, *this / name);
        EXPECT_EQ(::lchown((*this / name).c_str(), Nobody, NoGroup), 0);
    }
};

// Root's own files, in a directory only root may write.
struct RootsFiles : ScratchDir {
    RootsFiles() {
        fs::permissions(path(), fs::perms(0755));
        write("notes", "root's notes");
        write("secret", "root's secret");
        fs::permissions(*this / "secret", fs::perms(0600));
    }
};

TEST(RootRun, LinksPlantedByTheBoardsAccountLeadNowhere) {
    if (!running_as_root()) GTEST_SKIP() << "needs root";
    struct Case {
        std::string what;
        std::string link;     // planted in the board directory
        std::string target;   // in root's files
        std::vector<std::string> arguments;
        std::string failure_line;
    };
    const RootsFiles root;
    const Case cases[] = {
        {"a colour bulletin linked to a file of root's", "ZANDRIK.ANS", "notes", {"2"},
         "Runtime error 005 at 0003:0001.\r\n"},
        {"a plain bulletin linked to a new file where only root may write", "zandrik.asc", "authorized_keys", {"2"},
         "Runtime error 005 at 0004:0001.\r\n"},
        {"a header linked to a file only root may read", "top.ans", "secret", {"2", "top.ans"},
         "Runtime error 005 at 0002:0001.\r\n"},
    };
    for (const Case& c : cases) {
        const NobodysBoard dir;
        dir.plant_link((root / c.target).string(), c.link);
        const RunResult run = run_mervolt(dir, c.arguments);
        EXPECT_EQ(run.status, 5) << c.what;
        EXPECT_EQ(run.out, c.failure_line) << c.what;
        EXPECT_EQ(root.names(), (std::vector<std::string>{"notes", "secret"})) << c.what;
        EXPECT_EQ(root.read("notes"), "root's notes") << c.what;
        EXPECT_EQ(run.err.find("root's secret"), std::string::npos) << c.what;
        if (dir.exists("ZANDRIK.ANS") && !fs::is_symlink(dir / "ZANDRIK.ANS")) {
            EXPECT_EQ(dir.read("ZANDRIK.ANS").find("root's"), std::string::npos) << c.what;
        }
    }
}

TEST(RootRun, WritesAsTheBoardsAccount) {
    if (!running_as_root()) GTEST_SKIP() << "needs root";
    const NobodysBoard dir;
    ASSERT_EQ(run_mervolt(dir, {"2"}).status, 0);
    for (const char* name : {"ZANDRIK.ANS", "ZANDRIK.ASC"}) {
        struct stat status;
        ASSERT_EQ(::stat((dir / name).c_str(), &status), 0);
        EXPECT_EQ(status.st_uid, Nobody) << name;
        EXPECT_EQ(status.st_gid, NoGroup) << name;
    }
}

TEST(RootRun, AnOwnerWithoutAnAccountStopsTheRun) {
    if (!running_as_root()) GTEST_SKIP() << "needs root";
    const Board dir;
    ASSERT_EQ(::chown(dir.path().c_str(), 54321, 54321), 0);  // no such account here
    const RunResult run = run_mervolt(dir, {"2"});
    EXPECT_EQ(run.status, 5);
    EXPECT_EQ(run.out, "Runtime error 005 at 0005:0001.\r\n");
    // Before anything else, the banner too.
    EXPECT_EQ(run.err, "the board directory: cannot take the rights of its owner\r\n");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"USERS.DAT"});
}

TEST(RootRun, AHeaderInAnotherAccountsDirectoryIsReadWithItsRights) {
    if (!running_as_root()) GTEST_SKIP() << "needs root";
    const RootsFiles root;
    const Board dir;  // root's own board directory
    const NobodysBoard headers;
    headers.plant_link((root / "secret").string(), "top.ans");
    headers.write("fine.ans", "a header\r\n");
    const RunResult refused = run_mervolt(dir, {"1", (headers / "top.ans").string()});
    EXPECT_EQ(refused.status, 5);
    EXPECT_EQ(refused.out, "Runtime error 005 at 0002:0001.\r\n");
    EXPECT_FALSE(dir.exists("ZANDRIK.ANS"));

    const RunResult allowed = run_mervolt(dir, {"1", (headers / "fine.ans").string()});
    EXPECT_EQ(allowed.status, 0);
    EXPECT_TRUE(dir.read("ZANDRIK.ANS").starts_with("@CLS@\r\na header\r\n"));
}

TEST(LinkedBulletins, ABulletinLeadingToTheUserFileStops) {
    // Root or not: the user file is never written, whatever links say.
    for (const bool hard : {false, true}) {
        const Board dir;
        const std::string users_file = dir.read("USERS.DAT");
        if (hard)
            fs::create_hard_link(dir / "USERS.DAT", dir / "ZANDRIK.ANS");
        else
            fs::create_symlink("USERS.DAT", dir / "ZANDRIK.ANS");
        const RunResult run = run_mervolt(dir, {"2"});
        EXPECT_EQ(run.status, 5) << hard;
        EXPECT_EQ(run.out, "Runtime error 005 at 0003:0001.\r\n") << hard;
        EXPECT_EQ(console_after_banner(run), progress("ZANDRIK.ANS: it is the user file\r\n")) << hard;
        EXPECT_EQ(dir.read("USERS.DAT"), users_file) << hard;
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"USERS.DAT", "ZANDRIK.ANS"})) << hard;
    }
}

TEST(LinkedBulletins, ALinkAnotherAccountMadeIsNotFollowed) {
    if (!running_as_root()) GTEST_SKIP() << "needs root to make a link as another account";
    const Board dir;  // root's directory, with a link that nobody made (a group-writable board, say)
    dir.write("shown.ans", "old");
    fs::create_symlink("shown.ans", dir / "ZANDRIK.ANS");
    ASSERT_EQ(::lchown((dir / "ZANDRIK.ANS").c_str(), Nobody, NoGroup), 0);
    const RunResult run = run_mervolt(dir, {"2"});
    EXPECT_EQ(run.status, 5);
    EXPECT_EQ(console_after_banner(run), progress("ZANDRIK.ANS: a link made by another account\r\n"));
    EXPECT_EQ(dir.read("shown.ans"), "old");
}

}  // namespace
