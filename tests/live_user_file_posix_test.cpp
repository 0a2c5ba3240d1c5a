// The user file written by a second process while runs read it, as a board
// writes it when a caller logs off: every bulletin is true to one moment.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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

    std::map<std::string, int> outcomes;
    for (int run_number = 0; run_number < 200; ++run_number) {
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
    // At least 60 runs, and as many more (up to 600) as it takes a slow machine
    // or an emulator to complete 5, each checked row by row.
    std::map<int, int> statuses;
    int runs = 0;
    for (; runs < 60 || (statuses[0] < 5 && runs < 600); ++runs) {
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
    for (int run_number = 0; run_number < 40; ++run_number) {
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
