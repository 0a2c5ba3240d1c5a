// Bad input on a POSIX host: a sparse gigabyte of records, a header from a FIFO.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "expected_bulletin.h"
#include "scratch.h"

namespace {

namespace fs = std::filesystem;

TEST(BadInput, AMillionRecords) {
    // A sparse gigabyte of empty records with three users at the start, the middle and the end.
    constexpr off_t Records = 1'000'000;
    ScratchDir dir;
    const int fd = ::open((dir / "USERS.DAT").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, Records * 1000), 0);
    const std::pair<off_t, UserRow> placed[] = {
        {0, UserRow("First", "Start", 10, 1)}, {Records / 2, UserRow("Middle", "Half", 30, 2)},
        {Records - 1, UserRow("Last", "End", 20, 3)}};
    for (const auto& [index, row] : placed) {
        const std::string record = build_user_file(std::span{&row, 1});
        ASSERT_EQ(::pwrite(fd, record.data(), record.size(), index * 1000), 1000);
    }
    ::close(fd);
    ASSERT_EQ(run_mervolt(dir, {"4"}).status, 0);
    EXPECT_EQ(dir.read("ZANDRIK.ASC"), plain_bulletin({{"Middle", "Half", 30, 2}, {"Last", "End", 20, 3},
                                                       {"First", "Start", 10, 1}, {}}));
}

TEST(BadInput, AUserFileWrittenARecordAtATime) {
    // As a board writes it: the page cache holds it in small pieces, which the
    // scan may read rather than map from a few windows on. Ranked users stand
    // at the start, across the 2 MiB window boundaries and at the end.
    constexpr int Records = 12'000;
    ScratchDir dir;
    const int fd = ::open((dir / "USERS.DAT").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    std::vector<Row> expected;
    for (int index = 0; index < Records; ++index) {
        const bool ranked = index == 0 || index % 2097 == 0 || index == Records - 1;
        const UserRow row("User " + std::to_string(index), "Place", ranked ? 100 + index : 0, index);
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
    const UserRow far("Far", "Out", 5, 1);
    const std::string record = build_user_file(std::span{&far, 1});
    ASSERT_EQ(::pwrite(fd, record.data(), record.size(), Ranked), 1000);
    ::close(fd);
    ASSERT_EQ(run_mervolt(dir, {"2"}).status, 0);
    EXPECT_EQ(dir.read("ZANDRIK.ASC"), plain_bulletin({{"Far", "Out", 5, 1}, {}}));
}

TEST(BadInput, AHeaderFromAFifo) {
    ScratchDir dir;
    dir.write("USERS.DAT", users("SYSOP | HQ | 120 | 7 | 0\n"));
    ASSERT_EQ(::mkfifo((dir / "header").c_str(), 0666), 0);
    std::string header;
    for (int line = 0; line < 2000; ++line) header += "line " + std::to_string(line) + (line % 3 ? "\r\n" : "\r");
    std::thread writer([&] {
        const int fd = ::open((dir / "header").c_str(), O_WRONLY);
        for (std::size_t at = 0; at < header.size(); at += 777)
            if (::write(fd, header.data() + at, std::min<std::size_t>(777, header.size() - at)) < 0) break;
        ::close(fd);
    });
    dir.write("plain", "");  // the FIFO can be read once only
    const RunResult run = run_mervolt(dir, {"1", "header", "plain"});
    writer.join();
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(dir.read("ZANDRIK.ANS"), colour_bulletin({{"SYSOP", "HQ", 120, 7}}, copied_header(header)));
}

}  // namespace
