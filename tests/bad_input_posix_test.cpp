// Bad input on a POSIX host: a sparse gigabyte of records, headers and user files that never end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "bulletin_board.h"
#include "expected_bulletin.h"
#include "posix_scratch.h"

namespace {

namespace fs = std::filesystem;

// A sparse user file of `records` empty records and `placed` users among them.
void write_sparse_user_file(const ScratchDir& dir, off_t records, std::span<const std::pair<off_t, UserRow>> placed) {
    const int fd = ::open((dir / "USERS.DAT").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, records * 1000), 0);
    for (const auto& [index, row] : placed) {
        const std::string record = build_user_file(std::span{&row, 1});
        ASSERT_EQ(::pwrite(fd, record.data(), record.size(), index * 1000), 1000);
    }
    ::close(fd);
}

TEST(BadInput, AMillionRecords) {
    // A sparse gigabyte of empty records with three users at the start, the
    // middle and the end, ranked in the memory a tenth of it takes, give or
    // take a chunk of the file and a buffer for reading it.
    constexpr off_t Records = 1'000'000;
    ScratchDir dir;
    const std::pair<off_t, UserRow> placed[] = {
        {0, UserRow{"First", "Start", 10, 1}}, {Records / 2, UserRow{"Middle", "Half", 30, 2}},
        {Records - 1, UserRow{"Last", "End", 20, 3}}};
    write_sparse_user_file(dir, Records, placed);
    const RunResult run = run_mervolt(dir, {"4"});
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(dir.read("ZANDRIK.ASC"), plain_bulletin({{"Middle", "Half", 30, 2}, {"Last", "End", 20, 3},
                                                       {"First", "Start", 10, 1}, {}}));

    // And a user every 66 records, each in a piece of data between two holes:
    // the pages the kernel maps around the ones the scan reads leave with them.
    ScratchDir islands;
    std::vector<std::pair<off_t, UserRow>> every_66th;
    for (off_t index = 0; index < Records; index += 66)
        every_66th.push_back({index, UserRow{"User " + std::to_string(index), "Isle", 100 + static_cast<int>(index / 66), 1}});
    write_sparse_user_file(islands, Records, every_66th);
    {
        // Read from the disk, as a board's file is at night: the kernel reads the holes beside the data too.
        const int fd = ::open((islands / "USERS.DAT").c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        ::fdatasync(fd);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
    const RunResult islands_run = run_mervolt(islands, {"2"});
    ASSERT_EQ(islands_run.status, 0);
    EXPECT_EQ(islands.read("ZANDRIK.ASC"), plain_bulletin({{"User 999966", "Isle", 100 + 999966 / 66, 1},
                                                           {"User 999900", "Isle", 100 + 999900 / 66, 1}}));

    ScratchDir tenth;
    write_sparse_user_file(tenth, Records / 10, std::span{placed}.first(1));
    const RunResult tenth_run = run_mervolt(tenth, {"4"});
    ASSERT_EQ(tenth_run.status, 0);
    // An emulator's memory, or a checker's (valgrind's), is its own.
#ifndef MERVOLT_EMULATOR
    if (std::getenv("MERVOLT_CHECKER") == nullptr) {
        EXPECT_LT(run.peak_kb, tenth_run.peak_kb + 3 * 1024) << "KB, against " << tenth_run.peak_kb;
        EXPECT_LT(islands_run.peak_kb, tenth_run.peak_kb + 3 * 1024) << "KB, against " << tenth_run.peak_kb;
    }
#endif
}

TEST(BadInput, ASparseUserFileTakesNoSpaceToRead) {
    // A gigabyte of holes on a tmpfs of 16 MB, users at the start, across a
    // page boundary (the fifth record) and at the end: reading it gives the
    // holes no pages, so the file takes no more space after the run than
    // before it, and the disk stays free for the bulletins.
    constexpr off_t Records = 1'000'000;
    ScratchDir dir;
    const TmpfsMount disk(dir, "16m");
    if (!disk.mounted()) GTEST_SKIP() << disk.why_not_mounted();
    const std::pair<off_t, UserRow> placed[] = {{0, UserRow{"First", "Start", 10, 1}},
                                                {4, UserRow{"Fifth", "Seam", 40, 5}},
                                                {Records - 1, UserRow{"Last", "End", 20, 3}}};
    write_sparse_user_file(dir, Records, placed);
    struct stat before;
    ASSERT_EQ(::stat((dir / "USERS.DAT").c_str(), &before), 0);
    const RunResult run = run_mervolt(dir, {"4"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(dir.read("ZANDRIK.ASC"), plain_bulletin({{"Fifth", "Seam", 40, 5}, {"Last", "End", 20, 3},
                                                       {"First", "Start", 10, 1}, {}}));
    struct stat after;
    ASSERT_EQ(::stat((dir / "USERS.DAT").c_str(), &after), 0);
    EXPECT_EQ(after.st_blocks, before.st_blocks);
}

TEST(BadInput, AUserFileWrittenARecordAtATime) {
    // As a board writes it: the page cache holds it in small pieces, which the
    // scan may read rather than map from a few chunks on. Ranked users stand
    // at the start, across the 2 MiB chunk boundaries and at the end.
    constexpr int Records = 12'000;
    ScratchDir dir;
    const int fd = ::open((dir / "USERS.DAT").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    std::vector<Row> expected;
    for (int index = 0; index < Records; ++index) {
        const bool ranked = index == 0 || index % 2097 == 0 || index == Records - 1;
        const UserRow row{"User " + std::to_string(index), "Place", ranked ? 100 + index : 0, index};
        if (ranked) expected.insert(expected.begin(), Row{row.name, row.location, row.total_calls, row.month_calls});
        const std::string record = build_user_file(std::span{&row, 1});
        ASSERT_EQ(::write(fd, record.data(), record.size()), 1000);
    }
    ::close(fd);
    ASSERT_EQ(run_mervolt(dir, {std::to_string(expected.size())}).status, 0);
    EXPECT_EQ(dir.read("ZANDRIK.ASC"), plain_bulletin(expected));
}

TEST(LargeFiles, AUserFilePast4GiB) {
    // Sparse: empty records up to a user whose record starts past 4 GiB, where a
    // 32-bit count of bytes would have wrapped.
    constexpr off_t Ranked = 4'294'968'000;  // the first record past 2^32 bytes
    ScratchDir dir;
    const int fd = ::open((dir / "USERS.DAT").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const UserRow far{"Far", "Out", 5, 1};
    const std::string record = build_user_file(std::span{&far, 1});
    ASSERT_EQ(::pwrite(fd, record.data(), record.size(), Ranked), 1000);
    ::close(fd);
    ASSERT_EQ(run_mervolt(dir, {"2"}).status, 0);
    EXPECT_EQ(dir.read("ZANDRIK.ASC"), plain_bulletin({{"Far", "Out", 5, 1}, {}}));
}

TEST(LargeFiles, AUserFileOfMoreRecordsThanThereAreNumbersIsRefused) {
    // 4,294,967,297 records, sparse: one more than 32-bit record numbers reach,
    // refused at once rather than ranked with numbers that wrap.
    constexpr off_t Size = (off_t{1} << 32) * 1000 + 1000;
    ScratchDir dir;
    dir.write("ZANDRIK.ASC", "old plain");
    const int fd = ::open((dir / "USERS.DAT").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const bool sparse = ::ftruncate(fd, Size) == 0;
    ::close(fd);
    if (!sparse) GTEST_SKIP() << "the scratch filesystem holds no file of " << Size << " bytes";
    const RunResult run = run_mervolt(dir, {"2"});
    EXPECT_EQ(run.status, 162);
    EXPECT_EQ(run.out, "Runtime error 162 at 0001:0002.\r\n");
    EXPECT_TRUE(run.err.ends_with("USERS.DAT: more than 4294967296 records\r\n")) << run.err;
    EXPECT_EQ(dir.read("ZANDRIK.ASC"), "old plain");
}

TEST(BadInput, OnlyRegularFilesAreRead) {
    // Each would hold the nightly run for ever: it ends at once, touching no bulletin.
    ScratchDir specials;
    ASSERT_EQ(::mkfifo((specials / "fifo").c_str(), 0666), 0);
    const int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", (specials / "socket").c_str());
    ASSERT_EQ(::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listening, 1), 0);
    const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(::grantpt(terminal), 0);
    ASSERT_EQ(::unlockpt(terminal), 0);

    struct Case {
        std::string what;
        std::string special;
        bool user_file;  // else the colour bulletin's header
    };
    const Case cases[] = {
        {"zeros for ever", "/dev/zero", false},
        {"random bytes for ever", "/dev/urandom", false},
        {"a FIFO nobody writes", (specials / "fifo").string(), false},
        {"a socket", (specials / "socket").string(), false},
        {"a terminal", ::ptsname(terminal), false},
        {"a user file of zeros", "/dev/zero", true},
        {"a user file from a FIFO", (specials / "fifo").string(), true},
    };
    for (const Case& c : cases) {
        Board dir;
        dir.write("ZANDRIK.ANS", "old colour");
        dir.write("ZANDRIK.ASC", "old plain");
        const std::vector<std::string> names = dir.names();
        std::vector<std::string> arguments = {"1"};
        if (c.user_file) {
            std::filesystem::remove(dir / "USERS.DAT");
            std::filesystem::create_symlink(c.special, dir / "USERS.DAT");
        } else {
            arguments.push_back(c.special);
        }
        const RunResult run = run_mervolt(dir, arguments);
        EXPECT_EQ(run.status, 5) << c.what;
        EXPECT_EQ(run.out, c.user_file ? "Runtime error 005 at 0001:0001.\r\n" : "Runtime error 005 at 0002:0001.\r\n")
            << c.what;
        EXPECT_EQ(run.err, banner_text() + (c.user_file ? "USERS.DAT: not a regular file\r\n"
                                                        : "\r\n" + progress(c.special + ": not a regular file\r\n")))
            << c.what << ": " << run.err;
        EXPECT_EQ(dir.read("ZANDRIK.ANS"), "old colour") << c.what;
        EXPECT_EQ(dir.read("ZANDRIK.ASC"), "old plain") << c.what;
        EXPECT_EQ(dir.names(), names) << c.what;
    }
    ::close(terminal);
    ::close(listening);
}

}  // namespace
