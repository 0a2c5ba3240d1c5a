// Both bulletins, written by the real binary in a scratch directory and compared byte for byte.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <string>

#include "bulletin_board.h"
#include "expected_bulletin.h"

namespace {

namespace fs = std::filesystem;

// The expected bytes are spelled out here, not built by colour_bulletin and plain_bulletin, so
// this test ties down the layout on which the tests that use those helpers rest. Only the titles
// and footers are shared constants, and two of their lengths are checked near the end.
TEST(Bulletins, TheSysopExampleToTheByte) {
    Board dir("SYSOP | HQ | 120 | 7 | 0\n");
    const RunResult run = run_mervolt(dir, {"1"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(console_after_banner(run), "ZANDRIK.ANS...done!\r\nZANDRIK.ASC...done!\r\n");

    EXPECT_EQ(dir.read("ZANDRIK.ANS"),
              "@CLS@\r\n"
              "\r\n" +
                  std::string(colour_title) +
                  "\r\n"
                  "\r\n"
                  " \x1b[0;1m\x1b[0;1m \x1b[0;32m    SYSOP                \x1b[0;33mHQ                      "
                  "\x1b[0;31m       120            7\r\n"
                  "\r\n" +
                  std::string(colour_footer) + "\x01");
    EXPECT_EQ(dir.read("ZANDRIK.ASC"),
              "@CLS@\r\n"
              "\r\n" +
                  std::string(plain_title) +
                  "\r\n"
                  "\r\n"
                  "      SYSOP                HQ                             120            7\r\n"
                  "\r\n" +
                  std::string(plain_footer) + "\x01");
    EXPECT_EQ(colour_title.size(), 105u);
    EXPECT_EQ(colour_footer.find("\r\n"), 89u);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"USERS.DAT", "ZANDRIK.ANS", "ZANDRIK.ASC"}));
}

// A row has a fixed length, 109 bytes in colour and 76 in plain, line end included, and a blank
// row is as long as a filled one: the board has two users, yet 10 rows give 224 + 1090 = 1314 and
// 176 + 760 = 936 bytes. The sums hold while a total fits its eight columns; a nine-digit total
// makes its row one byte longer.
TEST(Bulletins, SizesFollowTheFormulas) {
    for (const int howmany : {1, 2, 10, 200}) {
        Board dir;
        ASSERT_EQ(run_mervolt(dir, {std::to_string(howmany)}).status, 0);
        EXPECT_EQ(dir.read("ZANDRIK.ANS").size(), 224u + 109u * howmany) << howmany;
        EXPECT_EQ(dir.read("ZANDRIK.ASC").size(), 176u + 76u * howmany) << howmany;
    }
}

// A user file in, both bulletins' rows out, byte for byte.
struct RowsCase {
    std::string what;
    std::string users_file;
    std::string howmany;
    std::vector<Row> rows;
    std::string plain_holds = {};  // a piece of the plain bulletin worth saying in so many words
};

// Each case pairs a user file with rows that are given outright or made by a loop like the one
// that made the users, never by ranking them, so the expected order does not lean on a second copy
// of the sorting.
std::vector<RowsCase> rows_cases() {
    std::vector<RowsCase> cases;

    std::vector<Row> one_filled = blank_rows(3);
    one_filled[0] = {"SYSOP", "HQ", 120, 7};
    cases.push_back({"rows past the filled ranks are blank", users("SYSOP | HQ | 120 | 7 | 0\n"), "3", one_filled});

    std::string many;
    std::vector<Row> first_200;
    // Totals fall from 999 to 740 in file order, so User1 to User200, with 999 down to 800, are
    // the rows to expect although 250 are asked for.
    for (int i = 1; i <= 260; ++i) many += "User" + std::to_string(i) + " | Here | " + std::to_string(1000 - i) + " | 1 | 0\n";
    for (int i = 1; i <= 200; ++i) first_200.push_back({"User" + std::to_string(i), "Here", 1000 - i, 1});
    cases.push_back({"rows stop at rank 200", users(many), "250", first_200});

    const std::string name21 = "NameOfTwentyOneChars!";
    const std::string location24 = "LocationOfTwentyFourChr!";
    // File order and rank order differ: the second user has the largest total and comes first. The
    // name of 21 characters and the location of 24 fill their columns exactly; longer ones lose
    // their ends, so that Longer Than Twenty-One Chars becomes Longer Than Twenty-On.
    cases.push_back({"fields at and beyond their width",
                     users(name21 + " | " + location24 + " | 123456789 | -2147483648 | 0\n" +
                           "Longer Than Twenty-One Chars | And a location far longer than 24 | 2147483647 | 2147483647 | 0\n" +
                           "Negative | Month | 5 | -1 | 0\n"),
                     "3",
                     {{"Longer Than Twenty-On", "And a location far longe", 2147483647, 2147483647},
                      {name21, location24, 123456789, -2147483648L},
                      {"Negative", "Month", 5, -1}},
                     // The nine-digit total takes nine columns and pushes the month count one to the right.
                     name21 + location24 + "  123456789  -2147483648\r\n"});

    // Thirteen users whose names and locations between them hold every byte value, 0x00 to 0xFF.
    std::vector<UserRow> every_byte;
    std::vector<Row> every_byte_rows;
    // Each name takes the next 21 values, and 13 * 21 = 273, so the names alone pass through all
    // 256; twelve users would stop at 252. The locations run through the values downwards.
    for (int k = 0; k < 13; ++k) {
        std::string name, location;
        for (int i = 0; i < 21; ++i) name += static_cast<char>((21 * k + i) % 256);
        // Adding 256 before the remainder keeps the number from going negative: the lowest, at k =
        // 12 and i = 23, is 255 - 288 - 23 + 256 = 200.
        for (int i = 0; i < 24; ++i) location += static_cast<char>((255 - 24 * k - i + 256) % 256);
        every_byte.push_back(UserRow{name, location, 1000 - k, k});
        every_byte_rows.push_back({name, location, 1000 - k, k});
    }
    // Built from the rows and not from a text table, because the table's own separators, the bar
    // and the line end, are among the bytes.
    cases.push_back({"every byte of a name or location is copied through", build_user_file(every_byte), "13",
                     every_byte_rows});

    // Of these nine only four rank. Totals of 0 and below are left out, and so is a user whose
    // last number is 1 or 255, however high the total. Asking for six rows shows it: after One,
    // with its total of 1, come two blank rows and not Nothing or Minus one.
    const std::vector<UserRow> extremes = {
        UserRow{"Lowest", "x", INT_MIN, INT_MIN},
        UserRow{"Minus one", "x", -1, 0},
        UserRow{"Nothing", "x", 0, 5},
        UserRow{"One", "Month at min", 1, INT_MIN},
        UserRow{"Most", "Month at max", INT_MAX, INT_MAX},
        UserRow{"Excluded 1", "x", 5000, 0, 1},
        UserRow{"Excluded 255", "x", 6000, 0, 255},
        UserRow{"", "", 50, -1},                                     // length bytes 0
        UserRow{std::string(30, 'N'), std::string(30, 'L'), 60, 2},  // length bytes 255, below
    };
    std::string extremes_file = build_user_file(extremes);
    // Records are 1000 bytes apart, so the ninth user starts at 8000. The name's length byte comes
    // first and the location's at 31, after 30 bytes of name; both now claim 255 characters where
    // 30 were written.
    extremes_file[8 * 1000 + 0] = '\xff';
    extremes_file[8 * 1000 + 31] = '\xff';
    // The name of length 255 reads its first 21 bytes; the location its first 24.
    cases.push_back({"length bytes, counts and exclusion at their extremes", extremes_file, "6",
                     {{"Most", "Month at max", INT_MAX, INT_MAX},
                      {std::string(21, 'N'), std::string(24, 'L'), 60, 2},
                      {"", "", 50, -1},
                      {"One", "Month at min", 1, INT_MIN},
                      {},
                      {}}});

    // The best 2,500 excluded, each above all who rank: the rows come from far down the totals.
    std::string excluded_above;
    // Totals of 9000 to 11,499, all excluded, stand above the 3000 users who rank. Picking the top
    // ten first and dropping the excluded afterwards would leave none.
    for (int i = 0; i < 2500; ++i)
        excluded_above += "Gone" + std::to_string(i) + " | x | " + std::to_string(9000 + i) + " | 1 | 1\n";
    for (int i = 1; i <= 3000; ++i)
        excluded_above += "User" + std::to_string(i) + " | Here | " + std::to_string(i) + " | " + std::to_string(i % 7) + " | 0\n";
    std::vector<Row> best_kept;
    for (int i = 3000; i > 2990; --i) best_kept.push_back({"User" + std::to_string(i), "Here", i, i % 7});
    cases.push_back({"the best excluded by the thousand", users(excluded_above), "10", best_kept});
    return cases;
}

TEST(Bulletins, RowsFromUserFilesOfEveryKind) {
    for (const RowsCase& c : rows_cases()) {
        ScratchDir dir;
        dir.write("USERS.DAT", c.users_file);
        ASSERT_EQ(run_mervolt(dir, {c.howmany}).status, 0) << c.what;
        EXPECT_EQ(dir.read("ZANDRIK.ANS"), colour_bulletin(c.rows)) << c.what;
        EXPECT_EQ(dir.read("ZANDRIK.ASC"), plain_bulletin(c.rows)) << c.what;
        // This piece is written out in full, so it would catch a fault that plain_bulletin and the
        // program had in common.
        if (!c.plain_holds.empty()) {
            EXPECT_NE(dir.read("ZANDRIK.ASC").find(c.plain_holds), std::string::npos) << c.what;
        }
    }
}

TEST(Bulletins, EachBulletinReadsItsHeaderArgument) {
    struct Case {
        std::vector<std::string> arguments;
        std::string colour_header;
        std::string plain_header;
    };
    const Case cases[] = {
        {{"1"}, "", ""},
        {{"1", "h.ans"}, "ANSI\r\n", "ANSI\r\n"},  // one header for both, as boards have had it
        {{"1", "h.ans", "h.asc"}, "ANSI\r\n", "plain\r\n"},
        {{"1", "h.ans", "h.asc", "ignored"}, "ANSI\r\n", "plain\r\n"},
    };
    for (const Case& c : cases) {
        Board dir("SYSOP | HQ | 120 | 7 | 0\n");
        // There is no line end here, yet the expected header has one: the copy closes an
        // unfinished last line. In h.asc the 0x1A byte ends the text, so the junk after it must
        // not appear.
        dir.write("h.ans", "ANSI");
        dir.write("h.asc", "plain\r\n\x1a junk");
        const RunResult run = run_mervolt(dir, c.arguments);
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_EQ(dir.read("ZANDRIK.ANS"), colour_bulletin({{"SYSOP", "HQ", 120, 7}}, c.colour_header))
            << c.arguments.size();
        EXPECT_EQ(dir.read("ZANDRIK.ASC"), plain_bulletin({{"SYSOP", "HQ", 120, 7}}, c.plain_header))
            << c.arguments.size();
    }
}

TEST(Bulletins, HeaderNamesCarryPathsAndAnyCase) {
    Board dir;
    fs::create_directories(dir / "Art" / "headers");
    dir.write("Art/headers/Top.ANS", "colour\r\n");
    fs::create_directories(dir / "plain");
    dir.write("plain/top.asc", "plain\r\n");
    // Each part of a path is matched whatever its case, directories as well as the file name. The
    // first name is relative, and the second starts from the scratch directory's full path.
    const RunResult run = run_mervolt(dir, {"2", "art/HEADERS/top.ans", (dir / "PLAIN" / "Top.Asc").string()});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const std::vector<Row> rows = {{"SYSOP", "HQ", 120, 7}, {"Caller", "Somewhere", 30, 2}};
    EXPECT_EQ(dir.read("ZANDRIK.ANS"), colour_bulletin(rows, "colour\r\n"));
    EXPECT_EQ(dir.read("ZANDRIK.ASC"), plain_bulletin(rows, "plain\r\n"));
}

TEST(Bulletins, OnlyTheFirst79CharactersOfAHeaderNameCount) {
    Board dir;
    const std::string name79(79, 'h');
    dir.write(name79, "header\r\n");
    // The name given has 85 characters. No file of that name exists, so the run can succeed only
    // by cutting it to the 79 that match.
    const RunResult run = run_mervolt(dir, {"1", name79 + ".extra"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(dir.read("ZANDRIK.ANS"), colour_bulletin({{"SYSOP", "HQ", 120, 7}}, "header\r\n"));
}

TEST(Bulletins, AHeaderNamingTheBulletinBeingWrittenCopiesNothing) {
    // No old bulletins, both, or the colour one only: the new plain one is named before it exists.
    for (const int old_bulletins : {0, 2, 1}) {
        Board dir("SYSOP | HQ | 120 | 7 | 0\n");
        if (old_bulletins > 0) dir.write("ZANDRIK.ANS", "old colour\r\n");
        if (old_bulletins > 1) dir.write("zandrik.asc", "old plain\r\n");
        // Both names mean the bulletin about to be written, one in another case and one with ./ in
        // front. The old contents must not turn up as a header, and the run must not stop because
        // the file does not exist yet.
        const RunResult run = run_mervolt(dir, {"1", "zandrik.ans", "./ZANDRIK.ASC"});
        ASSERT_EQ(run.status, 0) << old_bulletins << run.out << run.err;
        EXPECT_EQ(dir.read("ZANDRIK.ANS"), colour_bulletin({{"SYSOP", "HQ", 120, 7}})) << old_bulletins;
        // An old bulletin keeps the name it has; one made anew gets the upper-case name.
        const std::string plain_name = old_bulletins > 1 ? "zandrik.asc" : "ZANDRIK.ASC";
        EXPECT_EQ(dir.read(plain_name), plain_bulletin({{"SYSOP", "HQ", 120, 7}})) << old_bulletins;
    }
}

TEST(Bulletins, TheColourBulletinAsThePlainHeaderIsTheNewOne) {
    Board dir("SYSOP | HQ | 120 | 7 | 0\n");
    dir.write("ZANDRIK.ANS", "old colour\r\n");
    // One header argument serves both bulletins. For the colour one it names the file being
    // written and adds nothing; for the plain one, written second, it names the finished colour
    // bulletin, whose new contents are copied in whole.
    ASSERT_EQ(run_mervolt(dir, {"1", "ZANDRIK.ANS"}).status, 0);
    // Its closing 0x01 is a last line without a line end.
    const std::string colour = colour_bulletin({{"SYSOP", "HQ", 120, 7}});
    EXPECT_EQ(dir.read("ZANDRIK.ASC"), plain_bulletin({{"SYSOP", "HQ", 120, 7}}, colour + "\r\n"));
}

TEST(Bulletins, LinksAmongTheBulletinsGiveOneAnswerOnEveryHost) {
    const std::vector<Row> rows = {{"SYSOP", "HQ", 120, 7}};
    // Whatever the links, the plain bulletin never replaces the file the colour one was just written to.
    {
        Board dir("SYSOP | HQ | 120 | 7 | 0\n");
        dir.write("ZANDRIK.ANS", "old colour");
        if (!make_link(dir, "ZANDRIK.ASC", "ZANDRIK.ANS")) GTEST_SKIP() << "cannot make a symbolic link here";
        const RunResult run = run_mervolt(dir, {"1"});
        // Writing through the link would put the plain text over the colour bulletin finished a
        // moment before, so the run stops with 5 at the plain one's create step.
        EXPECT_EQ(run.status, 5);
        EXPECT_EQ(run.out, "Runtime error 005 at 0004:0001.\r\n");
        EXPECT_EQ(console_after_banner(run),
                  progress("done!\r\nZANDRIK.ASC...ZANDRIK.ASC: it is the bulletin just written\r\n"));
        EXPECT_EQ(dir.read("ZANDRIK.ANS"), colour_bulletin(rows));
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"USERS.DAT", "ZANDRIK.ANS", "ZANDRIK.ASC"}));
        fs::remove(dir / "ZANDRIK.ASC");
    }
    // A header that is a link to a bulletin not yet made leads nowhere as it is read.
    {
        Board dir("SYSOP | HQ | 120 | 7 | 0\n");
        ASSERT_TRUE(make_link(dir, "top.lnk", "ZANDRIK.ANS"));
        const RunResult run = run_mervolt(dir, {"1", "top.lnk"});
        // Unlike the bulletin's own name as a header, which copies nothing, a link to it is opened
        // like any other file, and with no target there the answer is file not found.
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "Runtime error 002 at 0002:0001.\r\n");
        EXPECT_EQ(console_after_banner(run), progress("top.lnk: file not found (open)\r\n"));
        fs::remove(dir / "top.lnk");
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"USERS.DAT"}));
    }
}

TEST(Bulletins, ExistingBulletinsAreReplacedUnderTheirOwnNames) {
    Board dir;
    dir.write("zandrik.ans", "old");
    dir.write("Zandrik.Asc", "old");
    ASSERT_EQ(run_mervolt(dir, {"2"}).status, 0);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"USERS.DAT", "Zandrik.Asc", "zandrik.ans"}));
    const std::vector<Row> rows = {{"SYSOP", "HQ", 120, 7}, {"Caller", "Somewhere", 30, 2}};
    EXPECT_EQ(dir.read("zandrik.ans"), colour_bulletin(rows));
    EXPECT_EQ(dir.read("Zandrik.Asc"), plain_bulletin(rows));
}

// A failing run: what it said, and that it left every file as it was.
struct BulletinFault {
    const char* what;
    std::vector<std::string> arguments;
    // Runs after the old bulletins are written, so it can take them away or change them. As a
    // plain function pointer it accepts only lambdas that capture nothing.
    void (*prepare)(const ScratchDir&);
    int status;
    std::string failure_line;
    std::string console;            // after the banner and the scan's empty line
    bool new_colour_bulletin;       // ZANDRIK.ANS was complete before the fault
};

// In these cases the place in the failure line tells the step: 0002 for opening either header,
// 0003 for making the colour bulletin and 0004 for making the plain one. The error number tells
// the kind: 2 for a missing file, 3 for a missing directory, 5 for access denied.
const BulletinFault bulletin_faults[] = {
    {"missing header", {"1", "nothing.ans"}, [](const ScratchDir&) {}, 2, "Runtime error 002 at 0002:0001.\r\n",
     progress("nothing.ans: file not found (open)\r\n"), false},
    {"header in a missing directory", {"1", "art/top.ans"}, [](const ScratchDir&) {}, 3,
     "Runtime error 003 at 0002:0001.\r\n", progress("art/top.ans: path not found (open)\r\n"), false},
    {"header is a directory", {"1", "art"}, [](const ScratchDir& d) { fs::create_directory(d / "art"); }, 5,
     "Runtime error 005 at 0002:0001.\r\n", progress("art: access denied (open)\r\n"), false},
    {"missing plain header", {"1", "top.ans", "top.asc"}, [](const ScratchDir& d) { d.write("top.ans", "hi\r\n"); }, 2,
     "Runtime error 002 at 0002:0001.\r\n", progress("done!\r\nZANDRIK.ASC...top.asc: file not found (open)\r\n"), true},
    {"a directory named ZANDRIK.ANS", {"1"},
     [](const ScratchDir& d) {
         fs::remove(d / "ZANDRIK.ANS");
         fs::create_directory(d / "ZANDRIK.ANS");
     },
     5, "Runtime error 005 at 0003:0001.\r\n", progress("ZANDRIK.ANS: access denied (create)\r\n"), false},
    {"a read-only ZANDRIK.ASC", {"1", "top.ans"},
     [](const ScratchDir& d) {
         d.write("top.ans", "hi\r\n");
         // Mode 0440. The case makes no exception for root, so the refusal is expected even where
         // the system would let the write through.
         fs::permissions(d / "ZANDRIK.ASC", fs::perms::owner_read | fs::perms::group_read);
     },
     5,
     "Runtime error 005 at 0004:0001.\r\n", progress("done!\r\nZANDRIK.ASC...ZANDRIK.ASC: access denied (create)\r\n"),
     true},
};

TEST(Bulletins, AFailureLeavesTheOldBulletins) {
    for (const BulletinFault& fault : bulletin_faults) {
        Board dir("SYSOP | HQ | 120 | 7 | 0\n");
        dir.write("ZANDRIK.ANS", "old colour");
        dir.write("ZANDRIK.ASC", "old plain");
        fault.prepare(dir);
        // Taken after prepare, so the files it made belong to the list and only what the run
        // itself leaves or removes can differ.
        const std::vector<std::string> names = dir.names();
        const RunResult run = run_mervolt(dir, fault.arguments);
        EXPECT_EQ(run.status, fault.status) << fault.what;
        EXPECT_EQ(run.out, fault.failure_line) << fault.what;
        EXPECT_EQ(console_after_banner(run), fault.console) << fault.what;
        EXPECT_EQ(dir.names(), names) << fault.what << ": nothing left behind";
        if (fs::is_regular_file(dir / "ZANDRIK.ANS")) {
            const std::string header = fault.new_colour_bulletin ? "hi\r\n" : "";
            EXPECT_EQ(dir.read("ZANDRIK.ANS"), fault.new_colour_bulletin
                                                   ? colour_bulletin({{"SYSOP", "HQ", 120, 7}}, header)
                                                   : "old colour")
                << fault.what;
        }
        fs::permissions(dir / "ZANDRIK.ASC", fs::perms::owner_read, fs::perm_options::add);
        EXPECT_EQ(dir.read("ZANDRIK.ASC"), "old plain") << fault.what;
    }
}

TEST(Bulletins, TheSampleBoardGivesTheCommittedBulletins) {
    ScratchDir dir;
    for (const char* name : {"USERS.DAT", "header.ans", "header.asc"})
        fs::copy_file(fs::path(MERVOLT_EXAMPLES) / name, dir / name);
    const RunResult run = run_mervolt(dir, {"10", "header.ans", "header.asc"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    for (const char* name : {"ZANDRIK.ANS", "ZANDRIK.ASC"}) {
        ScratchDir expected;
        fs::copy_file(fs::path(MERVOLT_EXAMPLES) / name, expected / name);
        EXPECT_EQ(dir.read(name), expected.read(name)) << name;
    }
}

TEST(Bulletins, AUserFileDatedAheadOfTheClockIsReadWithoutAHang) {
    // A clock that starts in the past (a machine without a clock chip), a
    // disk's local times read as UTC, a server's clock that runs ahead: the
    // file's time says nothing of a write under way. Two readings of the same
    // bytes, two seconds apart, make the bulletins.
    ScratchDir dir;
    for (const char* name : {"USERS.DAT", "header.ans", "header.asc"})
        fs::copy_file(fs::path(MERVOLT_EXAMPLES) / name, dir / name);
    // An hour ahead: a run that waited for the clock to pass the file's time would far exceed the
    // 30 seconds allowed below, while the two seconds between readings fit easily.
    fs::last_write_time(dir / "USERS.DAT", fs::file_time_type::clock::now() + std::chrono::hours(1));
    const auto start = std::chrono::steady_clock::now();
    const RunResult run = run_mervolt(dir, {"10", "header.ans", "header.asc"});
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_LT(took, std::chrono::seconds(30));
    for (const char* name : {"ZANDRIK.ANS", "ZANDRIK.ASC"}) {
        ScratchDir expected;
        fs::copy_file(fs::path(MERVOLT_EXAMPLES) / name, expected / name);
        EXPECT_EQ(dir.read(name), expected.read(name)) << name;
    }
}

}  // namespace
