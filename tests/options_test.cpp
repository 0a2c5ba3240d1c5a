// The options before the count, run on the real binary: each alone and together,
// and an unknown one refused before any file is touched.
#include <gtest/gtest.h>

#include <string>

#include "bulletin_board.h"
#include "expected_bulletin.h"

namespace {

// What a refused --as says, the rule and the name.
std::string refused_as(const std::string& name) {
    // The name goes last exactly as it was given, so an empty name gives a message that ends in
    // "device: " with nothing after it.
    return "--as takes a name of 1 to 64 letters, digits or !#$%&'()-@^_`{}~, not beginning with - and not a "
           "device: " + name;
}

// Each case runs on a fresh board and must exit with 1, say nothing on standard output and leave
// the directory as it was. The table covers misspelt options, missing or bad values, one argument
// too many, and headers that clash with the pair named by --as.
TEST(Options, AnythingElseBeginningWithTwoDashesIsRefusedBeforeAnyFileIsTouched) {
    const std::vector<std::string> seventeen(17, "--quiet");
    const struct {
        std::vector<std::string> arguments;
        // Holds only the part that differs between cases: the loop puts the help text and
        // "mervolt: " before it and a line end after it.
        std::string said;
    } cases[] = {
        {{"--montly", "10"}, "no such option: --montly"},
        {{"--help2"}, "no such option: --help2"},
        {{"--version2"}, "no such option: --version2"},
        {{"--quiet", "--preview=colour", "5"}, "no such option: --preview=colour"},
        {{"--asTOP", "5"}, "no such option: --asTOP"},
        {{"--as"}, "a value must follow --as"},
        {{"--log"}, "a value must follow --log"},
        {{"--log", "-q", "5"}, "--log takes a file's name: -q"},
        {{"--as", "top/callers", "5"}, refused_as("top/callers")},
        {{"--as=..", "5"}, refused_as("..")},
        {{"--as", "", "5"}, refused_as("")},
        {{"--as", "con", "5"}, refused_as("con")},
        {{"--as", "TOP.ANS", "5"}, refused_as("TOP.ANS")},
        {{"--as", "C:TOP", "5"}, refused_as("C:TOP")},
        {{"--as", "--month", "5"}, refused_as("--month")},
        {{"--AS", "-v", "5"}, refused_as("-v")},
        {{"--as", std::string(65, 'T'), "5"}, refused_as(std::string(65, 'T'))},
        // Every argument is read or refused: none past the sixteenth is dropped.
        {seventeen, "too many arguments: --quiet"},
        // A bulletin --as names may not be one of the run's headers: its art would be lost.
        {{"--as", "MONTH", "10", "month.ans", "month.asc"}, "a header that is one of the bulletins: month.ans"},
        {{"--as=top", "10", "TOP.ASC"}, "a header that is one of the bulletins: TOP.ASC"},
        {{"--as", "top", "10", "art.ans", "TOP.ANS"}, "a header that is one of the bulletins: TOP.ANS"},
    };
    for (const auto& [arguments, said] : cases) {
        Board dir;
        // An old bulletin under the default name, so that a run which began its output before
        // refusing would be caught overwriting it.
        dir.write("ZANDRIK.ANS", "old colour");
        dir.write("month.ans", "month art");
        // Taken after both files are written, so the later comparison shows any file the refused
        // run added or removed. The contents are checked separately, because an overwritten file
        // keeps its name.
        const std::vector<std::string> names = dir.names();
        const RunResult run = run_mervolt(dir, arguments);
        EXPECT_EQ(run.status, 1) << said;
        EXPECT_EQ(run.out, "") << said;
        // Compared whole rather than by its ending, so any progress text before or after the
        // refusal fails the case.
        EXPECT_EQ(run.err, help_text + "mervolt: " + said + "\r\n") << said;
        EXPECT_EQ(dir.names(), names) << said;
        EXPECT_EQ(dir.read("ZANDRIK.ANS"), "old colour") << said;
        EXPECT_EQ(dir.read("month.ans"), "month art") << said;
    }
}

TEST(Options, TwoDashesEndTheOptions) {
    Board dir;
    ASSERT_EQ(run_mervolt(dir, {"--", "3"}).status, 0);
    // The board has two users and three rows were asked for, so the last row is the blank one,
    // written here as an empty pair of braces.
    EXPECT_EQ(dir.read("ZANDRIK.ASC"), plain_bulletin({{"SYSOP", "HQ", 120, 7}, {"Caller", "Somewhere", 30, 2}, {}}));
    // What follows them is the count and the headers, even where it looks like an option.
    dir.write("--quiet", "header\r\n");
    const RunResult run = run_mervolt(dir, {"--", "1", "--quiet"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(dir.read("ZANDRIK.ASC"), plain_bulletin({{"SYSOP", "HQ", 120, 7}}, "header\r\n"));
}

// The accepting side of the length limit: 64 letters pass here, while the table of refusals holds
// the same name with 65.
TEST(Options, AsTakesANameOfTheLongestLength) {
    Board dir;
    const std::string longest(64, 'T');
    const RunResult run = run_mervolt(dir, {"--quiet", "--as", longest, "1"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(dir.read(longest + ".ASC"), plain_bulletin({{"SYSOP", "HQ", 120, 7}}));
}

// Where the month's order and the total's differ: ties keep the file's order,
// and the excluded and counts of 0 or less are never listed.
constexpr std::string_view month_board =
    "Alder | North | 100 | 5 | 0\n"
    "Birch | East | 50 | 30 | 0\n"
    "Cedar | South | 10 | 30 | 0\n"
    "Damson | West | 999 | -3 | 0\n"
    "Elm | Centre | 80 | 40 | 1\n"
    "Fir | Coast | 5 | 0 | 0\n";

TEST(Options, MonthRanksByThisMonthsCalls) {
    Board dir(month_board);
    const RunResult run = run_mervolt(dir, {"--month", "4"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    // Birch and Cedar tie at 30 and stay in file order, then comes Alder with 5. Damson at -3 and
    // Fir at 0 do not count, and Elm's 40 is left out by the 1 in its last field. Three users
    // remain for four rows, so the fourth is blank.
    const std::vector<Row> rows = {{"Birch", "East", 50, 30}, {"Cedar", "South", 10, 30}, {"Alder", "North", 100, 5}, {}};
    EXPECT_EQ(dir.read("ZANDRIK.ANS"), colour_bulletin(rows));
    EXPECT_EQ(dir.read("ZANDRIK.ASC"), plain_bulletin(rows));
    // Without it, the same board by its totals.
    ASSERT_EQ(run_mervolt(dir, {"2"}).status, 0);
    // Only the count being ranked decides who is listed: Damson leads with 999 although its month
    // is -3, and that negative month is still printed.
    EXPECT_EQ(dir.read("ZANDRIK.ASC"), plain_bulletin({{"Damson", "West", 999, -3}, {"Alder", "North", 100, 5}}));
}

TEST(Options, AreMatchedIgnoringCaseAndTheLastArgumentsRead) {
    Board dir(month_board);
    dir.write("art.ans", "art\r\n");
    // Sixteen arguments, all read: thirteen options, the count and the two headers.
    std::vector<std::string> arguments(12, "--QUIET");
    // Twelve and five make seventeen, one more than a run accepts. Erasing the first leaves eleven
    // --QUIET, the --AS and --Month options, the count and two headers: sixteen.
    arguments.insert(arguments.end(), {"--AS=Month", "--Month", "1", "art.ans", "art.ans"});
    ASSERT_EQ(arguments.size(), 17u);
    arguments.erase(arguments.begin());
    const RunResult run = run_mervolt(dir, arguments);
    ASSERT_EQ(run.status, 0) << run.err;
    // Silence shows that --QUIET was recognised in capitals and that repeating it does no harm.
    EXPECT_EQ(run.err, "");
    // The option's name is matched in any case, but its value keeps its own: the file is
    // Month.ASC. The art in it comes from the sixteenth argument, the header of the plain
    // bulletin.
    EXPECT_EQ(dir.read("Month.ASC"), plain_bulletin({{"Birch", "East", 50, 30}}, "art\r\n"));
    EXPECT_FALSE(dir.exists("ZANDRIK.ASC"));
}

TEST(Options, TwoListsInOneDirectoryEachKeepTheirOwnPair) {
    Board dir(month_board);
    dir.write("top.ans", "all time\r\n");
    dir.write("month.ans", "this month\r\n");
    // A single header serves both bulletins of the pair, as the checks on the .ANS and .ASC files
    // below show.
    ASSERT_EQ(run_mervolt(dir, {"2", "top.ans"}).status, 0);
    const RunResult run = run_mervolt(dir, {"--month", "--as", "MONTHTOP", "2", "month.ans"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    // The colour bulletin is reported before the plain one. Only the ending is compared, so
    // whatever the run says earlier is left open.
    EXPECT_TRUE(run.err.ends_with("\r\nMONTHTOP.ANS...done!\r\nMONTHTOP.ASC...done!\r\n")) << run.err;
    const std::vector<Row> by_total = {{"Damson", "West", 999, -3}, {"Alder", "North", 100, 5}};
    const std::vector<Row> by_month = {{"Birch", "East", 50, 30}, {"Cedar", "South", 10, 30}};
    EXPECT_EQ(dir.read("ZANDRIK.ANS"), colour_bulletin(by_total, "all time\r\n"));
    EXPECT_EQ(dir.read("ZANDRIK.ASC"), plain_bulletin(by_total, "all time\r\n"));
    EXPECT_EQ(dir.read("MONTHTOP.ANS"), colour_bulletin(by_month, "this month\r\n"));
    EXPECT_EQ(dir.read("MONTHTOP.ASC"), plain_bulletin(by_month, "this month\r\n"));
    // The exact list also proves that neither run leaves a working file behind. Capitals sort
    // before small letters, which puts ZANDRIK.ASC ahead of month.ans.
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"MONTHTOP.ANS", "MONTHTOP.ASC", "USERS.DAT", "ZANDRIK.ANS",
                                                     "ZANDRIK.ASC", "month.ans", "top.ans"}));
}

TEST(Options, AsNamesThePairInEveryPromise) {
    // A failure keeps the old pair; a run replaces the pair under the names it has.
    Board dir;
    dir.write("top.ans", "header\r\n");
    // Differs from the name given to --as only in case, so the run has to find this file and
    // replace it instead of making a second one beside it.
    dir.write("Month.ans", "old colour");
    // The first header exists and the second does not, so the run fails only after the colour
    // bulletin is finished.
    const RunResult failed = run_mervolt(dir, {"--as", "MONTH", "2", "top.ans", "missing.asc"});
    EXPECT_EQ(failed.status, 2);
    EXPECT_EQ(failed.out, "Runtime error 002 at 0002:0001.\r\n");
    EXPECT_TRUE(failed.err.ends_with("\r\nMONTH.ANS...done!\r\nMONTH.ASC...missing.asc: file not found (open)\r\n"))
        << failed.err;
    const std::vector<Row> rows = {{"SYSOP", "HQ", 120, 7}, {"Caller", "Somewhere", 30, 2}};
    // The finished colour bulletin stays in place under the existing spelling, although the run
    // ended with 2. The plain one was never put in place.
    EXPECT_EQ(dir.read("Month.ans"), colour_bulletin(rows, "header\r\n"));
    EXPECT_FALSE(dir.exists("MONTH.ASC"));
    // With a header that exists, the same command completes the pair: Month.ans keeps its
    // spelling, and MONTH.ASC, which had no earlier file, takes the spelling given.
    ASSERT_EQ(run_mervolt(dir, {"--as=MONTH", "2", "top.ans"}).status, 0);
    EXPECT_EQ(dir.read("Month.ans"), colour_bulletin(rows, "header\r\n"));
    EXPECT_EQ(dir.read("MONTH.ASC"), plain_bulletin(rows, "header\r\n"));
}

TEST(Options, QuietSaysNothingButAFailure) {
    Board dir;
    const RunResult run = run_mervolt(dir, {"--quiet", "2"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(dir.exists("ZANDRIK.ASC"));
    const RunResult failed = run_mervolt(dir, {"--quiet", "2", "missing.ans"});
    EXPECT_EQ(failed.status, 2);
    // --quiet does not silence the runtime error on standard output, and the exit status is the
    // same as without it.
    EXPECT_EQ(failed.out, "Runtime error 002 at 0002:0001.\r\n");
    // Without --quiet the failure follows the bulletin's name and dots on one line, as in the test
    // above. Here the progress part is gone and the message stands alone.
    EXPECT_EQ(failed.err, "missing.ans: file not found (open)\r\n");
}

}  // namespace
