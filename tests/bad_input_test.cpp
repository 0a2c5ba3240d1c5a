// Bad input on the real binary: user files of odd sizes and odd bytes, huge
// ones, and headers of junk. Each run ends byte-exact or with the right code.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "expected_bulletin.h"
#include "scratch.h"

namespace {

namespace fs = std::filesystem;

// Runs the real binary on damaged input and compares what it writes byte for byte with
// expectations built in the test. One test cuts a user file of four 1000-byte records at chosen
// sizes: an empty or partly cut file must end with error 100 and no colour bulletin, a whole
// number of records must give a bulletin. The other passes headers of junk and takes the text
// expected in both bulletins from copied_header.
TEST(BadInput, UserFileOfEverySizeNearTheRecords) {
    const std::vector<UserRow> rows = {UserRow{"A", "a", 40, 1}, UserRow{"B", "b", 30, 2}, UserRow{"C", "c", 20, 3},
                                       UserRow{"D", "d", 10, 4}};
    const std::string whole = build_user_file(rows);
    for (const std::size_t size : {0, 1, 500, 999, 1000, 1001, 1999, 2000, 2001, 2999, 3000, 3500, 3999, 4000}) {
        ScratchDir dir;
        dir.write("USERS.DAT", whole.substr(0, size));
        const RunResult run = run_mervolt(dir, {"4"});
        // Size 0 needs its own check, since 0 % 1000 is 0; 999 and 3500 leave a remainder.
        if (size == 0 || size % 1000 != 0) {
            EXPECT_EQ(run.status, 100) << size;
            EXPECT_EQ(run.out, "Runtime error 100 at 0001:0002.\r\n") << size;
            EXPECT_FALSE(dir.exists("ZANDRIK.ANS")) << size;
            continue;
        }
        ASSERT_EQ(run.status, 0) << size;
        // Four rows are asked for, so at size 2000 the first two hold A and B and the other two
        // stay blank. The totals already fall from 40 to 10, which makes file order rank order.
        std::vector<Row> expected = blank_rows(4);
        for (std::size_t i = 0; i < size / 1000; ++i)
            expected[i] = {rows[i].name, rows[i].location, rows[i].total_calls, rows[i].month_calls};
        EXPECT_EQ(dir.read("ZANDRIK.ASC"), plain_bulletin(expected)) << size;
    }
}

std::string random_bytes(std::size_t size, bool without_ctrl_z) {
    // The fixed seed gives both calls the same byte sequence, so the two junk headers differ only
    // where a Ctrl-Z became 'z'.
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
