// Bad input on the real binary: user files of odd sizes and odd bytes, huge
// ones, and headers of junk. Each run ends byte-exact or with the right code.
#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <string>

#include "expected_bulletin.h"
#include "scratch.h"

namespace {

namespace fs = std::filesystem;

TEST(BadInput, UserFileOfEverySizeNearTheRecords) {
    const std::vector<UserRow> rows = {UserRow("A", "a", 40, 1), UserRow("B", "b", 30, 2), UserRow("C", "c", 20, 3),
                                       UserRow("D", "d", 10, 4)};
    const std::string whole = build_user_file(rows);
    for (const std::size_t size : {0, 1, 500, 999, 1000, 1001, 1999, 2000, 2001, 2999, 3000, 3500, 3999, 4000}) {
        ScratchDir dir;
        dir.write("USERS.DAT", whole.substr(0, size));
        const RunResult run = run_mervolt(dir, {"4"});
        if (size == 0 || size % 1000 != 0) {
            EXPECT_EQ(run.status, 100) << size;
            EXPECT_EQ(run.out, "Runtime error 100 at 0001:0002.\r\n") << size;
            EXPECT_FALSE(dir.exists("ZANDRIK.ANS")) << size;
            continue;
        }
        ASSERT_EQ(run.status, 0) << size;
        std::vector<Row> expected = blank_rows(4);
        for (std::size_t i = 0; i < size / 1000; ++i)
            expected[i] = {rows[i].name, rows[i].location, rows[i].total_calls, rows[i].month_calls};
        EXPECT_EQ(dir.read("ZANDRIK.ASC"), plain_bulletin(expected)) << size;
    }
}

TEST(BadInput, EveryByteOfANameOrLocationIsCopiedThrough) {
    // Thirteen users whose names and locations between them hold every byte value, 0x00 to 0xFF.
    std::vector<UserRow> rows;
    std::vector<Row> expected;
    for (int k = 0; k < 13; ++k) {
        std::string name, location;
        for (int i = 0; i < 21; ++i) name += static_cast<char>((21 * k + i) % 256);
        for (int i = 0; i < 24; ++i) location += static_cast<char>((255 - 24 * k - i + 256) % 256);
        rows.push_back(UserRow(name, location, 1000 - k, k));
        expected.push_back({name, location, 1000 - k, k});
    }
    ScratchDir dir;
    dir.write("USERS.DAT", build_user_file(rows));
    ASSERT_EQ(run_mervolt(dir, {"13"}).status, 0);
    EXPECT_EQ(dir.read("ZANDRIK.ANS"), colour_bulletin(expected));
    EXPECT_EQ(dir.read("ZANDRIK.ASC"), plain_bulletin(expected));
}

TEST(BadInput, LengthBytesCountsAndExclusionAtTheirExtremes) {
    std::vector<UserRow> rows = {
        UserRow("Lowest", "x", INT_MIN, INT_MIN),
        UserRow("Minus one", "x", -1, 0),
        UserRow("Nothing", "x", 0, 5),
        UserRow("One", "Month at min", 1, INT_MIN),
        UserRow("Most", "Month at max", INT_MAX, INT_MAX),
        UserRow("Excluded 1", "x", 5000, 0, 1),
        UserRow("Excluded 255", "x", 6000, 0, 255),
        UserRow("", "", 50, -1),                                       // length bytes 0
        UserRow(std::string(30, 'N'), std::string(30, 'L'), 60, 2),    // length bytes 255, below
    };
    std::string file = build_user_file(rows);
    file[8 * 1000 + 0] = '\xff';
    file[8 * 1000 + 31] = '\xff';
    ScratchDir dir;
    dir.write("USERS.DAT", file);
    ASSERT_EQ(run_mervolt(dir, {"6"}).status, 0);
    // The name of length 255 reads its first 21 bytes; the location its first 24.
    const std::vector<Row> expected = {
        {"Most", "Month at max", INT_MAX, INT_MAX},
        {std::string(21, 'N'), std::string(24, 'L'), 60, 2},
        {"", "", 50, -1},
        {"One", "Month at min", 1, INT_MIN},
        {},
        {},
    };
    EXPECT_EQ(dir.read("ZANDRIK.ANS"), colour_bulletin(expected));
    EXPECT_EQ(dir.read("ZANDRIK.ASC"), plain_bulletin(expected));
}

std::string random_bytes(std::size_t size, bool without_ctrl_z) {
    std::mt19937 generator(20261222);
    std::string bytes(size, '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>(generator() & 0xFF);
        if (without_ctrl_z && byte == '\x1a') byte = 'z';
    }
    return bytes;
}

TEST(BadInput, HeadersOfAnyBytes) {
    struct Case {
        const char* what;
        std::string header;
    };
    const Case cases[] = {
        {"binary junk", random_bytes(100'000, true)},
        {"binary junk, up to its first Ctrl-Z", random_bytes(100'000, false)},
        {"NUL bytes", std::string(5000, '\0') + "\r\n" + std::string(10, '\0')},
        {"a line of 10 MB with no CR", std::string(10'000'000, 'x')},
        {"CR only", std::string(3000, '\r')},
        {"LF only", std::string(3000, '\n')},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        dir.write("USERS.DAT", users("SYSOP | HQ | 120 | 7 | 0\n"));
        dir.write("header", c.header);
        const RunResult run = run_mervolt(dir, {"1", "header"});
        ASSERT_EQ(run.status, 0) << c.what << run.out << run.err;
        const std::string copied = copied_header(c.header);
        EXPECT_EQ(dir.read("ZANDRIK.ANS"), colour_bulletin({{"SYSOP", "HQ", 120, 7}}, copied)) << c.what;
        EXPECT_EQ(dir.read("ZANDRIK.ASC"), plain_bulletin({{"SYSOP", "HQ", 120, 7}}, copied)) << c.what;
    }
}

}  // namespace
