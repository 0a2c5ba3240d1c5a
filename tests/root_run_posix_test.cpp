// A root run in a board directory that another account controls: nothing that
// account places there makes the run write, create or reveal what it could not.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <utility>

#include "bulletin_board.h"
#include "expected_bulletin.h"
#include "posix_scratch.h"

namespace {

namespace fs = std::filesystem;

constexpr uid_t Nobody = 65534;
constexpr gid_t NoGroup = 65534;
constexpr uid_t Daemon = 1;  // a third account
const std::vector<std::string> as_nobody = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};

void give(const fs::path& path, uid_t owner, fs::perms mode) {
    EXPECT_EQ(::lchown(path.c_str(), owner, owner), 0) << path;
    if (!fs::is_symlink(path)) fs::permissions(path, mode);
}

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
        fs::permissions(dir.path(), fs::perms(0755));  // the owner's alone: a hard link there is the owner's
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

TEST(RootRun, RightsOnlyNarrowAlongAPath) {
    if (!running_as_root()) GTEST_SKIP() << "needs root";
    // The board's account owns srv/, and replaces what root's paths go through
    // with links of its own: to a directory only root may write, to a third
    // account's directory. Root's run, in root's own board directory, goes on
    // as the board's account from srv/ on, and may do nothing there that
    // account may not.
    const RootsFiles root;
    ScratchDir third;
    third.write("top.ans", "the third account's secret\r\n");
    give(third.path(), Daemon, fs::perms(0755));
    give(third / "top.ans", Daemon, fs::perms(0600));

    struct Case {
        std::string what;
        std::string planted;  // in srv/, as a link by the board's account
        fs::path target;
        std::vector<std::string> arguments;
        std::string failure_line;
    };
    const ScratchDir srv;
    give(srv.path(), Nobody, fs::perms(0755));
    const Case cases[] = {
        {"a bulletin's link through the board's directory, turned to root's", "www", root.path(), {"2"},
         "Runtime error 005 at 0003:0001.\r\n"},
        {"a header through the board's directory, turned to a third account's", "art", third.path(),
         {"2", (srv / "art" / "top.ans").string()}, "Runtime error 005 at 0002:0001.\r\n"},
    };
    for (const Case& c : cases) {
        const Board dir;  // root's own
        if (c.planted == "www") fs::create_symlink(srv / "www" / "zandrik.ans", dir / "ZANDRIK.ANS");  // root's own link
        fs::remove_all(srv / c.planted);
        fs::create_symlink(c.target, srv / c.planted);
        give(srv / c.planted, Nobody, {});
        const RunResult run = run_mervolt(dir, c.arguments);
        EXPECT_EQ(run.status, 5) << c.what << "\n" << run.err;
        EXPECT_EQ(run.out, c.failure_line) << c.what;
        EXPECT_EQ(root.names(), (std::vector<std::string>{"notes", "secret"})) << c.what;
        EXPECT_EQ(third.names(), std::vector<std::string>{"top.ans"}) << c.what;
        fs::remove(srv / c.planted);
    }
}

TEST(SharedBoard, ALinkAnotherAccountMadeIsNeverFollowed) {
    if (!running_as_root()) GTEST_SKIP() << "needs root to make files as two accounts";
    // The board's account shares its directory with a second account, which
    // puts links to the owner's private file in place of the user file or a
    // header. Neither the owner's own run nor root's (as the owner) follows them.
    for (const bool by_root : {false, true}) {
        for (const char* planted : {"USERS.DAT", "top.ans"}) {
            const std::string what = std::string(planted) + (by_root ? ", root's run" : ", the owner's run");
            const NobodysBoard dir;
            fs::permissions(dir.path(), fs::perms(0777));  // as an ACL or a shared group would
            dir.write("private", users("Private | Nobody's | 999 | 9 | 0\n"));
            give(dir / "private", Nobody, fs::perms(0600));
            give(dir / "USERS.DAT", Nobody, fs::perms(0644));
            fs::remove(dir / planted);
            fs::create_symlink("private", dir / planted);
            give(dir / planted, Daemon, {});
            const RunResult run = run_mervolt(dir, {"2", "top.ans"}, by_root ? std::vector<std::string>{} : as_nobody);
            EXPECT_EQ(run.status, 5) << what;
            EXPECT_EQ(run.out, std::string("Runtime error 005 at 000") + (planted[0] == 'U' ? "1" : "2") + ":0001.\r\n")
                << what;
            EXPECT_TRUE(run.err.ends_with(std::string(planted) + ": a link made by another account\r\n")) << what << run.err;
            EXPECT_FALSE(dir.exists("ZANDRIK.ANS")) << what;
        }
    }
}

TEST(SharedBoard, WhatAnotherAccountPlacedIsNeverRead) {
    if (!running_as_root()) GTEST_SKIP() << "needs root to make files as three accounts";
    // The board's account (nobody) shares its directory with a second account
    // (daemon). A hard link that account made to the owner's private file, or a
    // file of its own under the exact spelling the run reads, is refused, for the
    // owner's run and root's alike; the same in a directory only the owner writes is read.
    struct Case {
        const char* what;
        const char* planted;        // by the second account
        bool hard_link;             // to the owner's private file; else a file of the second account's
        fs::perms directory_mode;
        int status;
        const char* words;
    };
    const Case cases[] = {
        {"a hard link as a header", "top.ans", true, fs::perms(0777), 5, "top.ans: a hard link in a directory others may write"},
        {"a hard link as the user file", "USERS.DAT", true, fs::perms(01770), 5,
         "USERS.DAT: a hard link in a directory others may write"},
        {"the exact spelling of the user file", "USERS.DAT", false, fs::perms(01770), 5,
         "USERS.DAT: another account's file in a directory others may write"},
        {"a header of another account's", "top.ans", false, fs::perms(0777), 5,
         "top.ans: another account's file in a directory others may write"},
        {"a hard link where only the owner writes", "top.ans", true, fs::perms(0755), 0, ""},
    };
    for (const Case& c : cases) {
        for (const bool by_root : {false, true}) {
            const std::string what = std::string(c.what) + (by_root ? ", root's run" : ", the owner's run");
            const NobodysBoard dir;
            fs::create_directory(dir / "private");
            give(dir / "private", Nobody, fs::perms(0711));
            dir.write("private/key", users("Private | Key | 999 | 9 | 0\n"));
            give(dir / "private/key", Nobody, fs::perms(0600));
            // The board keeps its user file in lower case, as many do.
            fs::rename(dir / "USERS.DAT", dir / "users.dat");
            give(dir / "users.dat", Nobody, fs::perms(0644));
            if (c.hard_link) {
                fs::create_hard_link(dir / "private/key", dir / c.planted);
            } else {
                dir.write(c.planted, users("Planted Caller | Elsewhere | 5000 | 9 | 0\n"));
                give(dir / c.planted, Daemon, fs::perms(0644));
            }
            ASSERT_EQ(::chown(dir.path().c_str(), Nobody, Daemon), 0);  // the second account's group may write
            fs::permissions(dir.path(), c.directory_mode);
            const RunResult run = run_mervolt(dir, {"2", "top.ans"}, by_root ? std::vector<std::string>{} : as_nobody);
            EXPECT_EQ(run.status, c.status) << what << run.out << run.err;
            if (c.status == 0) continue;
            EXPECT_TRUE(run.err.ends_with(std::string(c.words) + "\r\n")) << what << run.err;
            EXPECT_FALSE(dir.exists("ZANDRIK.ANS")) << what;
        }
    }
}

TEST(SharedBoard, AHeaderOnlyTheBoardMayReadIsNotShownToItsCallers) {
    if (!running_as_root()) GTEST_SKIP() << "needs root to make files as two accounts";
    // The second account (daemon) renames the board's own private file to the
    // header's name: the file is still the board's, with one name. Where the
    // bulletin's readers could not read it, it is refused, the old bulletins
    // kept; in a directory only the owner writes it is the sysop's to show.
    const std::string secret = "SESSION PASSWORD lantern-4471\r\n";
    const std::vector<Row> rows = {{"SYSOP", "HQ", 120, 7}, {"Caller", "Somewhere", 30, 2}};
    const std::string umask_077 = "umask 077 && exec \"$0\" \"$@\"";
    const std::string umask_027 = "umask 027 && exec \"$0\" \"$@\"";
    struct Case {
        const char* what;
        fs::perms header_mode;
        gid_t header_group;
        fs::perms directory_mode;
        const std::string* umask;  // for new bulletins, where there are no old ones
        bool refused;
    };
    const Case cases[] = {
        {"others may write, old bulletins 0644", fs::perms(0600), NoGroup, fs::perms(0777), nullptr, true},
        {"its group may write, old bulletins 0644", fs::perms(0600), NoGroup, fs::perms(01770), nullptr, true},
        {"new bulletins of the group's, header of another group", fs::perms(0640), Daemon, fs::perms(0777),
         &umask_027, true},
        {"new bulletins of the group's, header of the same group", fs::perms(0640), NoGroup, fs::perms(0777),
         &umask_027, false},
        {"new bulletins only the owner reads", fs::perms(0600), NoGroup, fs::perms(0777), &umask_077, false},
        {"a header others may read", fs::perms(0644), NoGroup, fs::perms(0777), nullptr, false},
        {"a private header where only the owner writes", fs::perms(0600), NoGroup, fs::perms(0755), nullptr, false},
    };
    for (const Case& c : cases) {
        for (const bool by_root : {false, true}) {
            const std::string what = std::string(c.what) + (by_root ? ", root's run" : ", the owner's run");
            const NobodysBoard dir;
            give(dir / "USERS.DAT", Nobody, fs::perms(0644));
            dir.write("config.dat", secret);
            give(dir / "config.dat", Nobody, c.header_mode);
            ASSERT_EQ(::chown((dir / "config.dat").c_str(), Nobody, c.header_group), 0);
            if (c.umask == nullptr) {
                for (const char* name : {"ZANDRIK.ANS", "ZANDRIK.ASC"}) {
                    dir.write(name, "old");
                    give(dir / name, Nobody, fs::perms(0644));
                }
            }
            fs::rename(dir / "config.dat", dir / "top.ans");  // as the second account would
            ASSERT_EQ(::chown(dir.path().c_str(), Nobody, Daemon), 0);  // the second account's group
            fs::permissions(dir.path(), c.directory_mode);
            std::vector<std::string> wrapper = by_root ? std::vector<std::string>{} : as_nobody;
            if (c.umask != nullptr) wrapper.insert(wrapper.end(), {"sh", "-c", *c.umask});
            const RunResult run = run_mervolt(dir, {"2", "top.ans"}, wrapper);
            if (c.refused) {
                EXPECT_EQ(run.status, 5) << what << run.out << run.err;
                EXPECT_EQ(run.out, "Runtime error 005 at 0002:0001.\r\n") << what;
                EXPECT_TRUE(run.err.ends_with("top.ans: a header others may not read, in a directory others may write\r\n"))
                    << what << run.err;
                if (c.umask == nullptr) {
                    EXPECT_EQ(dir.read("ZANDRIK.ANS"), "old") << what;
                    EXPECT_EQ(dir.read("ZANDRIK.ASC"), "old") << what;
                } else {
                    EXPECT_FALSE(dir.exists("ZANDRIK.ANS")) << what;
                }
            } else {
                EXPECT_EQ(run.status, 0) << what << run.out << run.err;
                EXPECT_EQ(dir.read("ZANDRIK.ANS"), colour_bulletin(rows, copied_header(secret))) << what;
                EXPECT_EQ(dir.read("ZANDRIK.ASC"), plain_bulletin(rows, copied_header(secret))) << what;
            }
            EXPECT_EQ(dir.read("top.ans"), secret) << what;
        }
    }
}

TEST(SharedBoard, ASecondNameOfTheBoardsOwnLinkIsNotFollowed) {
    if (!running_as_root()) GTEST_SKIP() << "needs root to make files as two accounts";
    // The board's account keeps links of its own to its private files. Where
    // hard links to any file are allowed (fs.protected_hardlinks=0), the second
    // account may give such a link a second name, the header's or a bulletin's:
    // a link with more than one name in a shared directory is refused as any
    // file with more than one name is. A link with one name is followed.
    struct Case {
        const char* planted;  // a second name of the board's link, or nullptr for the link's one name
        const char* named;    // the name the run is given
        const char* target;   // in private/, which the link leads to
    };
    const Case cases[] = {
        {"top.ans", "top.ans", "key"},
        {"ZANDRIK.ANS", "ZANDRIK.ANS", "notes"},
        {nullptr, "ZANDRIK.ANS", "notes"},
    };
    for (const Case& c : cases) {
        for (const bool by_root : {false, true}) {
            const std::string what =
                std::string(c.planted ? c.planted : "the link's one name") + (by_root ? ", root's run" : ", the owner's run");
            const NobodysBoard dir;
            give(dir / "USERS.DAT", Nobody, fs::perms(0644));
            fs::create_directory(dir / "private");
            give(dir / "private", Nobody, fs::perms(0711));
            dir.write("private/key", "the board's key\r\n");
            dir.write("private/notes", "the board's notes\r\n");
            give(dir / "private/key", Nobody, fs::perms(0600));
            give(dir / "private/notes", Nobody, fs::perms(0600));
            const std::string link = c.planted ? std::string("own.lnk") : std::string(c.named);
            dir.plant_link(std::string("private/") + c.target, link);
            if (c.planted != nullptr &&
                ::linkat(AT_FDCWD, (dir / link).c_str(), AT_FDCWD, (dir / c.planted).c_str(), 0) != 0)
                GTEST_SKIP() << "cannot give a symbolic link a second name here";
            fs::permissions(dir.path(), fs::perms(0777));
            const std::vector<std::string> arguments =
                c.named == std::string("top.ans") ? std::vector<std::string>{"2", "top.ans"} : std::vector<std::string>{"2"};
            const RunResult run = run_mervolt(dir, arguments, by_root ? std::vector<std::string>{} : as_nobody);
            if (c.planted == nullptr) {
                EXPECT_EQ(run.status, 0) << what << run.out << run.err;
                EXPECT_TRUE(fs::is_symlink(dir / "ZANDRIK.ANS")) << what;
                EXPECT_TRUE(dir.read("private/notes").starts_with("@CLS@")) << what;
                continue;
            }
            EXPECT_EQ(run.status, 5) << what << run.out << run.err;
            EXPECT_TRUE(run.err.ends_with(std::string(c.named) + ": a hard link in a directory others may write\r\n"))
                << what << run.err;
            EXPECT_EQ(dir.read("private/key"), "the board's key\r\n") << what;
            EXPECT_EQ(dir.read("private/notes"), "the board's notes\r\n") << what;
            EXPECT_FALSE(dir.exists("ZANDRIK.ASC")) << what;
        }
    }
}

// Whether `account` may open `path` to write it.
bool may_write_as(uid_t account, const fs::path& path) {
    const pid_t probe = ::fork();
    if (probe == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(account) != 0 || ::setuid(account) != 0) ::_exit(2);
        ::_exit(::access(path.c_str(), W_OK) == 0 ? 0 : 1);
    }
    int status = -1;
    ::waitpid(probe, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(SharedBoard, ABulletinAnotherAccountMadeIsNeverAdopted) {
    if (!running_as_root()) GTEST_SKIP() << "needs root to make files as two accounts";
    // Before the board's first run of two new lists, the second account
    // (daemon) makes their names: MONTH.ANS open to it by mode and ACL, and
    // WEEK.ANS that the board may not write. Where the directory lets the
    // board replace another account's file, each becomes the board's own new
    // bulletin; a sticky directory keeps the file its maker's, and the run
    // says so. The board's own bulletin there keeps its mode and ACL.
    const std::string umask_022 = "umask 022 && exec \"$0\" \"$@\"";
    const std::vector<Row> rows = {{"SYSOP", "HQ", 120, 7}, {"Caller", "Somewhere", 30, 2}};
    for (const bool sticky : {false, true}) {
        for (const bool by_root : {false, true}) {
            const std::string what =
                std::string(sticky ? "sticky" : "group-shared") + (by_root ? ", root's run" : ", the owner's run");
            const NobodysBoard dir;
            give(dir / "USERS.DAT", Nobody, fs::perms(0644));
            dir.write("MONTH.ANS", "daemon's month\r\n");
            give(dir / "MONTH.ANS", Daemon, fs::perms(0666));
            if (std::system(("setfacl -m u:daemon:rw " + (dir / "MONTH.ANS").string() + " 2>/dev/null").c_str()) != 0)
                GTEST_SKIP() << (std::system("command -v setfacl >/dev/null 2>&1") != 0
                                     ? "setfacl is not installed (Debian package acl)"
                                     : "the scratch filesystem keeps no ACLs");
            dir.write("WEEK.ANS", "daemon's week\r\n");
            give(dir / "WEEK.ANS", Daemon, fs::perms(0644));
            dir.write("WEEK.ASC", "the board's own\r\n");
            give(dir / "WEEK.ASC", Nobody, fs::perms(0640));
            ASSERT_EQ(std::system(("setfacl -m u:daemon:r " + (dir / "WEEK.ASC").string()).c_str()), 0);
            ASSERT_EQ(::chown(dir.path().c_str(), Nobody, Daemon), 0);  // the second account's group may write
            fs::permissions(dir.path(), fs::perms(sticky ? 01770 : 0770));
            std::vector<std::string> wrapper = by_root ? std::vector<std::string>{} : as_nobody;
            wrapper.insert(wrapper.end(), {"sh", "-c", umask_022});

            const RunResult month = run_mervolt(dir, {"--as", "MONTH", "2"}, wrapper);
            const RunResult week = run_mervolt(dir, {"--as", "WEEK", "2"}, wrapper);
            if (sticky) {
                for (const auto& [run, name] : {std::pair{&month, "MONTH.ANS"}, std::pair{&week, "WEEK.ANS"}}) {
                    EXPECT_EQ(run->status, 5) << what << " " << name << run->out << run->err;
                    EXPECT_EQ(run->out, "Runtime error 005 at 0003:0001.\r\n") << what << " " << name;
                    const std::string words = std::string(name) + ": another account's file in a sticky directory\r\n";
                    EXPECT_TRUE(run->err.ends_with(words)) << what << run->err;
                }
                EXPECT_EQ(dir.read("MONTH.ANS"), "daemon's month\r\n") << what;
                EXPECT_EQ(dir.read("WEEK.ANS"), "daemon's week\r\n") << what;
                EXPECT_FALSE(dir.exists("MONTH.ASC")) << what;
                EXPECT_EQ(dir.read("WEEK.ASC"), "the board's own\r\n") << what;
                continue;
            }
            EXPECT_EQ(month.status, 0) << what << month.out << month.err;
            EXPECT_EQ(week.status, 0) << what << week.out << week.err;
            for (const char* name : {"MONTH.ANS", "WEEK.ANS"}) {
                struct stat status;
                ASSERT_EQ(::stat((dir / name).c_str(), &status), 0) << what << " " << name;
                EXPECT_EQ(status.st_uid, Nobody) << what << " " << name;
                EXPECT_EQ(status.st_mode & 07777, 0644u) << what << " " << name;  // a new bulletin's, under umask 022
                EXPECT_FALSE(may_write_as(Daemon, dir / name)) << what << " " << name;
                EXPECT_EQ(::getxattr((dir / name).c_str(), "system.posix_acl_access", nullptr, 0), -1)
                    << what << " " << name;
                EXPECT_EQ(dir.read(name), colour_bulletin(rows)) << what << " " << name;
            }
            // MONTH.ASC, made new, has that mode too; the board's own WEEK.ASC keeps its mode and ACL.
            EXPECT_EQ(fs::status(dir / "MONTH.ASC").permissions(), fs::perms(0644)) << what;
            EXPECT_EQ(fs::status(dir / "WEEK.ASC").permissions(), fs::perms(0640)) << what;
            EXPECT_GT(::getxattr((dir / "WEEK.ASC").c_str(), "system.posix_acl_access", nullptr, 0), 0) << what;
            EXPECT_EQ(dir.read("WEEK.ASC"), plain_bulletin(rows)) << what;
        }
    }
}

TEST(SharedBoard, TheLockAKilledRunOfAnotherAccountLeftIsFree) {
    if (!running_as_root()) GTEST_SKIP() << "needs root to run as two accounts";
    // The sysop (daemon), in the board's group, tries a run by hand as
    // themselves, and it is killed while it holds the board directory's lock.
    // The board's run waits while that run holds it, and takes the lock over
    // once it is killed: the night it happens and every night after. A sticky
    // directory keeps the lock file its maker's, and the run refuses it.
    const std::vector<std::string> as_sysop = {"setpriv", "--reuid=daemon", "--regid=daemon", "--clear-groups"};
    const std::string waiting = "Another run is at work in this directory: waiting for it to finish.\r\n";
    const std::vector<Row> rows = {{"SYSOP", "HQ", 120, 7}, {"Caller", "Somewhere", 30, 2}};
    struct Case {
        const char* what;
        fs::perms directory_mode;
        bool killed_while_waited_for;
        bool by_root;
        int status;
    };
    const Case cases[] = {
        {"killed while the board's run waits", fs::perms(02770), true, true, 0},
        {"killed before the board's run", fs::perms(02770), false, false, 0},
        {"a sticky board", fs::perms(03770), false, true, 33},
    };
    for (const Case& c : cases) {
        const HeldFs held;
        if (!held.mounted()) GTEST_SKIP() << "needs FUSE to hold a run: " << held.why_not_mounted();
        const NobodysBoard dir;
        give(dir / "USERS.DAT", Nobody, fs::perms(0644));
        ASSERT_EQ(::chown(dir.path().c_str(), Nobody, Daemon), 0);
        fs::permissions(dir.path(), c.directory_mode);
        Running sysop(dir, {"1", (held / "READ").string()}, as_sysop);
        ASSERT_TRUE(held.wait_until_holding()) << c.what;
        struct stat lock;
        ASSERT_EQ(::lstat((dir / ".mervolt.lock").c_str(), &lock), 0) << c.what;
        EXPECT_EQ(lock.st_uid, Daemon) << c.what;

        const std::vector<std::string> wrapper = c.by_root ? std::vector<std::string>{} : as_nobody;
        RunResult run;
        if (c.killed_while_waited_for) {
            Running board(dir, {"2"}, wrapper);
            ::usleep(500'000);
            EXPECT_TRUE(board.still_running()) << c.what << ": the board's run did not wait for the sysop's";
            sysop.send(SIGKILL);
            EXPECT_EQ(sysop.finish().status, 128 + SIGKILL) << c.what;
            run = board.finish();
            EXPECT_NE(run.err.find(waiting), std::string::npos) << c.what << run.err;
        } else {
            sysop.send(SIGKILL);
            EXPECT_EQ(sysop.finish().status, 128 + SIGKILL) << c.what;
            ASSERT_TRUE(dir.exists(".mervolt.lock")) << c.what << ": the killed run left no lock file";
            run = run_mervolt(dir, {"2"}, wrapper);
            EXPECT_EQ(run.err.find(waiting), std::string::npos) << c.what << run.err;
        }
        EXPECT_EQ(run.status, c.status) << c.what << run.out << run.err;
        if (c.status == 0) {
            EXPECT_EQ(dir.read("ZANDRIK.ANS"), colour_bulletin(rows)) << c.what;
            EXPECT_EQ(dir.read("ZANDRIK.ASC"), plain_bulletin(rows)) << c.what;
            EXPECT_FALSE(dir.exists(".mervolt.lock")) << c.what << ": the run ends taking the lock's name along";
        } else {
            EXPECT_EQ(run.out, "Runtime error 033 at 0005:0001.\r\n") << c.what;
            EXPECT_TRUE(run.err.ends_with("the board directory: .mervolt.lock is not this account's file\r\n"))
                << c.what << run.err;
            EXPECT_FALSE(dir.exists("ZANDRIK.ANS")) << c.what;
            ASSERT_EQ(::lstat((dir / ".mervolt.lock").c_str(), &lock), 0) << c.what;
            EXPECT_EQ(lock.st_uid, Daemon) << c.what;
        }
    }
}

TEST(RootRun, NothingOfRootsIsReachableAfterTheSwitch) {
    if (!running_as_root()) GTEST_SKIP() << "needs root";
    const HeldFs held;
    if (!held.mounted()) GTEST_SKIP() << "needs FUSE to hold a run: " << held.why_not_mounted();
    const NobodysBoard dir;
    dir.plant_link((held / "READ").string(), "top.ans");
    Running running(dir, {"1", "top.ans"}, {"env", "ROOTS_SECRET=only root may read this"});
    ASSERT_TRUE(held.wait_until_holding());
    // As the board's account: neither the run's environment nor what root gave it may be reached.
    const std::string pid = std::to_string(running.pid());
    const pid_t probe = ::fork();
    if (probe == 0) {
        if (::setgid(NoGroup) != 0 || ::setuid(Nobody) != 0) ::_exit(2);
        const int environ = ::open(("/proc/" + pid + "/environ").c_str(), O_RDONLY);
        char byte;
        const bool environ_read = environ >= 0 && ::read(environ, &byte, 1) == 1;
        const bool output_opened = ::open(("/proc/" + pid + "/fd/1").c_str(), O_WRONLY) >= 0;
        ::_exit(environ_read || output_opened ? 1 : 0);
    }
    int status = -1;
    ::waitpid(probe, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the board's account reached into the run";
    running.send(SIGTERM);
    EXPECT_EQ(running.finish().status, 128 + SIGTERM);
}

TEST(RootRun, ASignalWhileActingAsAnotherAccountTakesTheTemporaryFileAlong) {
    if (!running_as_root()) GTEST_SKIP() << "needs root";
    // The header's open waits in a directory of the board's account, so the
    // run acts as that account when the signal comes; the new bulletin's
    // named temporary file is root's, in root's directory.
    const HeldFs held(Nobody);
    if (!held.mounted()) GTEST_SKIP() << "needs FUSE to hold a run: " << held.why_not_mounted();
    const Board dir;
    fs::permissions(dir.path(), fs::perms(0755));  // where only root may remove a file
    dir.write("ZANDRIK.ANS", "old colour");
    const std::vector<std::string> names = dir.names();
    Running running(dir, {"1", (held / "OPEN").string()},
                    under_fault_injector({"FAULT_ALWAYS=openat-unnamed", "FAULT_ALWAYS_ERRNO=95"}));
    ASSERT_TRUE(held.wait_until_holding());
    EXPECT_EQ(dir.names().size(), names.size() + 2) << "no named temporary file beside the turn's lock file";
    running.send(SIGTERM);
    EXPECT_EQ(running.finish().status, 128 + SIGTERM);
    EXPECT_EQ(dir.names(), names);
    EXPECT_EQ(dir.read("ZANDRIK.ANS"), "old colour");
}

}  // namespace
