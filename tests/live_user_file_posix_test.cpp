// The user file written by a second process while runs read it, as a board
// writes it when a caller logs off: every bulletin is true to one moment.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "bulletin_board.h"
#include "expected_bulletin.h"
#include "posix_scratch.h"

namespace {

// A process that writes the user file over and over, `pause` microseconds
// apart, until the test is done with it: some runs meet a write, some do not.
class Writer {
public:
    Writer(useconds_t pause, const std::function<void(int)>& write_once) : pid_(::fork()) {
        if (pid_ == 0) {
            for (int turn = 0;; ++turn) {
                write_once(turn);
                ::usleep(pause);
            }
        }
    }
    ~Writer() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

private:
    pid_t pid_;
};

struct ShownRow {
    std::string name;
    long total;
    long month;
};

// The rows of a plain bulletin, blank ones included, names without their padding.
std::vector<ShownRow> rows_of(const std::string& bulletin) {
    std::vector<ShownRow> rows;
    for (std::size_t at = 0; (at = bulletin.find("\r\n      ", at)) != std::string::npos;) {
        at += 2;
        const std::string line = bulletin.substr(at, bulletin.find("\r\n", at) - at);
        if (line.size() < 74) continue;
        std::string name = line.substr(6, 21);
        name.erase(name.find_last_not_of(' ') + 1);
        // A count longer than its field widens it: read the two counts as words.
        std::istringstream counts(line.substr(51));
        ShownRow row{name, 0, 0};
        counts >> row.total >> row.month;
        rows.push_back(row);
    }
    return rows;
}

int open_users(const ScratchDir& dir) { return ::open((dir / "USERS.DAT").c_str(), O_WRONLY); }

TEST(LiveUserFile, ARecordRewrittenInPlaceShowsAsItStoodAtOneMoment) {
    std::string table;
    for (int i = 1; i <= 50; ++i) table += "User " + std::to_string(i) + " | here | " + std::to_string(1000 + i) + " | " + std::to_string(i) + " | 0\n";
    Board dir("Alpha | top | 2000000000 | 1 | 0\n" + table);
    const std::string big = users("Alpha | top | 2000000000 | 1 | 0\n");
    const std::string negative = users("Bravo | low | -7 | 2 | 0\n");
    const int fd = open_users(dir);
    ASSERT_GE(fd, 0);
    std::optional<Writer> writer;
    writer.emplace(300, [&](int turn) {
        const std::string& record = turn % 2 == 0 ? negative : big;
        (void)!::pwrite(fd, record.data(), record.size(), 0);
    });

    // A file that keeps changing is read again once it has been quiet for two
    // seconds, so most of these runs take that long: a few serve.
    std::map<std::string, int> outcomes;
    for (int run_number = 0; run_number < 5; ++run_number) {
        const RunResult run = run_mervolt(dir, {"51"});
        ASSERT_TRUE(run.status == 0 || run.status == 162) << run.status << run.out << run.err;
        if (run.status != 0) {
            EXPECT_EQ(run.err.substr(run.err.rfind("USERS.DAT")), "USERS.DAT: changed while it was read\r\n");
            ++outcomes["changed"];
            continue;
        }
        const std::vector<ShownRow> rows = rows_of(dir.read("ZANDRIK.ASC"));
        ASSERT_EQ(rows.size(), 51u);
        ++outcomes[rows[0].name];
        for (std::size_t rank = 0; rank < rows.size(); ++rank) {
            const ShownRow& row = rows[rank];
            if (row.name == "Alpha") {
                EXPECT_EQ(rank, 0u);
                EXPECT_EQ(row.total, 2000000000);
                EXPECT_EQ(row.month, 1);
            } else if (!row.name.empty()) {
                ASSERT_TRUE(row.name.starts_with("User ")) << row.name;
                const int user = std::stoi(row.name.substr(5));
                EXPECT_EQ(row.total, 1000 + user) << row.name;
                EXPECT_EQ(row.month, user) << row.name;
            }
        }
    }
    writer.reset();
    for (const auto& [outcome, count] : outcomes) std::printf("%s: %d runs\n", outcome.c_str(), count);
    // How often each state is met depends on the filesystem and the load; once
    // the file is still, a run completes with the whole file's ranks.
    const std::string& still = big;
    ASSERT_EQ(::pwrite(fd, still.data(), still.size(), 0), static_cast<ssize_t>(still.size()));
    ::close(fd);
    const RunResult run = run_mervolt(dir, {"51"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(rows_of(dir.read("ZANDRIK.ASC"))[0].name, "Alpha");
}

TEST(LiveUserFile, AFileThatNeverSettlesStopsTheRunWithinItsReadings) {
    // Written every millisecond, the file is never quiet: each reading is
    // changed or unsettled, and the run stops after its last one, never looping.
    Board dir("Alpha | top | 2000000000 | 1 | 0\nBravo | low | 5 | 2 | 0\n");
    const std::string first = users("Alpha | top | 2000000000 | 1 | 0\n");
    const std::string second = users("Alpha | top | 1999999999 | 1 | 0\n");
    const int fd = open_users(dir);
    ASSERT_GE(fd, 0);
    std::optional<Writer> writer;
    writer.emplace(1000, [&](int turn) {
        const std::string& record = turn % 2 == 0 ? first : second;
        (void)!::pwrite(fd, record.data(), record.size(), 0);
    });
    // The writer at work before the run opens the file, however busy the machine: its second record is there.
    std::string seen;
    for (int waited = 0; waited < 1000 && (seen = dir.read("USERS.DAT").substr(0, second.size())) != second; ++waited)
        ::usleep(10'000);
    ASSERT_EQ(seen, second) << "the writer never wrote";
    Running run(dir, {"1"}, {});
    // Three readings, each waiting at most two seconds for quiet: well within half a minute.
    for (int waited = 0; run.still_running() && waited < 300; ++waited) ::usleep(100'000);
    const bool looped = run.still_running();
    if (looped) run.send(SIGKILL);
    const RunResult result = run.finish();
    writer.reset();
    ::close(fd);
    ASSERT_FALSE(looped) << "the run was still reading after half a minute";
    EXPECT_EQ(result.status, 162) << result.out << result.err;
    EXPECT_EQ(result.out, "Runtime error 162 at 0001:0002.\r\n");
    EXPECT_TRUE(result.err.ends_with("USERS.DAT: changed while it was read\r\n")) << result.err;
}

// 3,000 users whose totals rise with their place in the file: the top of any
// part of it is a run of totals falling one by one.
std::string rising_board() {
    std::string table;
    for (int i = 1; i <= 3000; ++i) table += "User " + std::to_string(i) + " | here | " + std::to_string(i) + " | 0 | 0\n";
    return table;
}

TEST(LiveUserFile, AFileCutShortUnderTheScanShowsNothingItDidNotHold) {
    if (!bus_errors_arrive_as_they_are()) GTEST_SKIP() << "the emulator hands the bus-error handler a wrong address here";
    Board dir(rising_board());
    const std::string whole = dir.read("USERS.DAT");
    const off_t cut = 1'500'500;  // mid-record
    const int fd = open_users(dir);
    ASSERT_GE(fd, 0);
    std::optional<Writer> writer;
    writer.emplace(300, [&](int) {
        (void)!::ftruncate(fd, cut);
        (void)!::pwrite(fd, whole.data() + cut, whole.size() - static_cast<std::size_t>(cut), cut);
    });
    // Each run that ends 0 checked row by row; a file still changing is read
    // again once quiet for two seconds, so a few runs serve.
    std::map<int, int> statuses;
    for (int runs = 0; runs < 5; ++runs) {
        const RunResult run = run_mervolt(dir, {"20"});
        ++statuses[run.status];
        ASSERT_TRUE(run.status == 0 || run.status == 100 || run.status == 162) << run.status << run.out << run.err;
        if (run.status != 0) continue;
        const std::vector<ShownRow> rows = rows_of(dir.read("ZANDRIK.ASC"));
        ASSERT_EQ(rows.size(), 20u);
        for (std::size_t rank = 1; rank < rows.size(); ++rank) {
            ASSERT_EQ(rows[rank].total, rows[0].total - static_cast<long>(rank)) << "rank " << rank + 1;
            ASSERT_EQ(rows[rank].name, "User " + std::to_string(rows[rank].total));
        }
    }
    writer.reset();
    for (const auto& [status, count] : statuses) std::printf("status %d: %d runs\n", status, count);
    // How often a run meets the cut depends on the filesystem and the load (on
    // tmpfs most do); once the file is whole and still, a run completes.
    ASSERT_EQ(::pwrite(fd, whole.data(), whole.size(), 0), static_cast<ssize_t>(whole.size()));
    ::close(fd);
    const RunResult run = run_mervolt(dir, {"20"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(rows_of(dir.read("ZANDRIK.ASC"))[0].name, "User 3000");
}

// A board's update of USERS.DAT in two writes half a second apart, each night
// a run started just after the first: every run that completes shows one
// version whole, never rows of both.
void expect_updates_never_shown_half_done(const ScratchDir& dir) {
    std::string old_table, new_table;
    for (int i = 1; i <= 10; ++i) {
        old_table += "Old " + std::to_string(i) + " | before | " + std::to_string(100 + i) + " | 1 | 0\n";
        new_table += "New " + std::to_string(i) + " | after | " + std::to_string(200 + i) + " | 2 | 0\n";
    }
    const std::string old_version = users(old_table);
    const std::string new_version = users(new_table);
    ASSERT_EQ(new_version.size(), old_version.size());
    const std::size_t half = old_version.size() / 2;
    for (int night = 0; night < 3; ++night) {
        // Written over in place (fusefat refuses to write a file it truncated),
        // then untouched for an hour, as far as its times tell.
        const int fd = ::open((dir / "USERS.DAT").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, old_version.data(), old_version.size(), 0), static_cast<ssize_t>(old_version.size()));
        const struct timespec an_hour_ago[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
        ASSERT_EQ(::futimens(fd, an_hour_ago), 0);
        const pid_t board = ::fork();
        if (board == 0) {
            struct timespec first, second;
            ::clock_gettime(CLOCK_MONOTONIC, &first);
            (void)!::pwrite(fd, new_version.data(), half, 0);
            ::usleep(500'000);
            (void)!::pwrite(fd, new_version.data() + half, new_version.size() - half, static_cast<off_t>(half));
            ::clock_gettime(CLOCK_MONOTONIC, &second);
            // Whether the update was half done for well under two seconds, whatever the load.
            const long long apart_ms =
                (second.tv_sec - first.tv_sec) * 1000LL + (second.tv_nsec - first.tv_nsec) / 1'000'000;
            ::_exit(apart_ms < 1500 ? 0 : 1);
        }
        ::usleep(50'000);
        const RunResult run = run_mervolt(dir, {"10"});
        int board_status = 0;
        ::waitpid(board, &board_status, 0);
        ::close(fd);
        ASSERT_TRUE(run.status == 0 || run.status == 162) << run.status << run.out << run.err;
        if (run.status != 0 || !WIFEXITED(board_status) || WEXITSTATUS(board_status) != 0) continue;
        int old_rows = 0, new_rows = 0;
        for (const ShownRow& row : rows_of(dir.read("ZANDRIK.ASC"))) {
            old_rows += row.name.starts_with("Old ");
            new_rows += row.name.starts_with("New ");
        }
        EXPECT_TRUE(old_rows == 10 || new_rows == 10) << old_rows << " rows of one version, " << new_rows << " of the other";
    }
}

TEST(LiveUserFile, AWriteUnderWayAsTheRunOpensTheFileIsNeverShownHalfDone) {
    // The file's times change as the first write begins, so a run that opens
    // the file between the writes reads half old and half new, and the times
    // at the end of its reading match: only the time of that last write, too
    // close to the opening, tells that the reading is not final.
    const ScratchDir dir;
    expect_updates_never_shown_half_done(dir);
}

// A FAT disk image mounted through fusefat over a scratch directory for as
// long as it lives, where root may mount FUSE filesystems and fusefat is there.
class FatDisk {
public:
    FatDisk() {
        const std::string image = (images_ / "fat.img").string();
        const std::string mount = "fusefat -o rw+ '" + image + "' '" + dir_.path().string() + "'";
        mounted_ = ::geteuid() == 0 && ::access("/dev/fuse", R_OK | W_OK) == 0 &&
                   std::system(("(truncate -s 8M '" + image + "' && mkfs.vfat '" + image + "' && " + mount +
                                " && mountpoint -q '" + dir_.path().string() + "') >/dev/null 2>&1").c_str()) == 0;
    }
    ~FatDisk() {
        if (mounted_) (void)!std::system(("fusermount3 -u '" + dir_.path().string() + "' 2>/dev/null").c_str());
    }
    FatDisk(const FatDisk&) = delete;
    FatDisk& operator=(const FatDisk&) = delete;

    [[nodiscard]] bool mounted() const { return mounted_; }
    [[nodiscard]] const ScratchDir& dir() const { return dir_; }

private:
    ScratchDir images_;
    ScratchDir dir_;
    bool mounted_ = false;
};

TEST(LiveUserFile, AnUpdateOnADiskWhoseTimesDoNotMoveIsNeverShownHalfDone) {
    // fusefat moves no time of a file it writes: between the two writes the
    // file's times are an hour old, and only its bytes, read twice two
    // seconds apart, can tell that the first reading caught the update half done.
    const FatDisk disk;
    if (!disk.mounted())
        GTEST_SKIP() << "no FAT disk through fusefat here "
                        "(it needs root, /dev/fuse and Debian packages fusefat and dosfstools)";
    expect_updates_never_shown_half_done(disk.dir());
}

TEST(LiveUserFile, AFileRewrittenWithTheSameBytesGivesTheWholeFilesBulletins) {
    if (!bus_errors_arrive_as_they_are()) GTEST_SKIP() << "the emulator hands the bus-error handler a wrong address here";
    Board dir(rising_board());
    const std::string whole = dir.read("USERS.DAT");
    ASSERT_EQ(run_mervolt(dir, {"20"}).status, 0);
    const std::string expected = dir.read("ZANDRIK.ASC");
    const int fd = open_users(dir);
    ASSERT_GE(fd, 0);
    // Rewritten every 30 ms or so, as a board does when callers come and go:
    // a run may find the file empty or half written, and must not stop at that.
    std::optional<Writer> writer;
    writer.emplace(30'000, [&](int) {
        (void)!::ftruncate(fd, 0);
        (void)!::pwrite(fd, whole.data(), whole.size(), 0);
    });
    std::map<int, int> statuses;
    for (int run_number = 0; run_number < 5; ++run_number) {
        const RunResult run = run_mervolt(dir, {"20"});
        ++statuses[run.status];
        ASSERT_TRUE(run.status == 0 || run.status == 100 || run.status == 162) << run.out << run.err;
        if (run.status == 0) {
            EXPECT_EQ(dir.read("ZANDRIK.ASC"), expected);
        }
    }
    writer.reset();
    for (const auto& [status, count] : statuses) std::printf("status %d: %d runs\n", status, count);
    ASSERT_EQ(::pwrite(fd, whole.data(), whole.size(), 0), static_cast<ssize_t>(whole.size()));
    ::close(fd);
    ASSERT_EQ(run_mervolt(dir, {"20"}).status, 0);
    EXPECT_EQ(dir.read("ZANDRIK.ASC"), expected);
}

}  // namespace
