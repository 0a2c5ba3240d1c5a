// The colour bulletin as a real terminal draws it: tmux shows it in 80 columns
// and hands the screen back with its colours.
#include <gtest/gtest.h>
#include <iconv.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "expected_bulletin.h"
#include "scratch.h"

namespace {

constexpr int DefaultColour = 9;  // SGR 39 and 49: the terminal's own
// SGR colour numbers less their base of 30 or 40, as parse_screen stores them, so one constant
// serves for foreground and background.
constexpr int Red = 1, Green = 2, Yellow = 3, Blue = 4;

// One byte of a row with the colours in force when it came. The defaults also stand for a blank
// the capture left out, which coloured() relies on.
struct Cell {
    char glyph = ' ';
    int foreground = DefaultColour;
    int background = DefaultColour;
};

using ScreenLine = std::vector<Cell>;

// The screen from `capture-pane -p -e`: text with SGR sequences, one line a row.
std::vector<ScreenLine> parse_screen(std::string_view capture) {
    // Starts with one row so that back() is valid before the first line feed. A capture that ends
    // in a line feed leaves an empty row at the end.
    std::vector<ScreenLine> screen(1);
    // Kept outside the loop: a line feed does not reset the colours, so a row that opens without a
    // sequence takes on those of the row before.
    int foreground = DefaultColour, background = DefaultColour;
    for (std::size_t i = 0; i < capture.size(); ++i) {
        const char c = capture[i];
        if (c == '\n') {
            screen.emplace_back();
        } else if (c == '\x1b' && i + 1 < capture.size() && capture[i + 1] == '[') {
            // The letter that closes the sequence. Parameters are digits and semicolons, so the
            // first letter found is the end. A sequence cut off by the end of the capture stops
            // the parse.
            const std::size_t end = capture.find_first_of("ABCDEFGHJKSTfmhl", i + 2);
            if (end == std::string_view::npos) break;
            if (capture[end] == 'm') {
                std::string parameters(capture.substr(i + 2, end - i - 2));
                // ESC[m without parameters is a reset, the same as ESC[0m.
                if (parameters.empty()) parameters = "0";
                // With "31;44" the first turn reads 31 and moves to 3, the second reads 44 and
                // moves to 6, past the size of 5, which ends the loop: red on blue. The <= lets an
                // empty parameter after a last semicolon count too, as 0.
                for (std::size_t at = 0; at <= parameters.size();) {
                    const std::size_t next = std::min(parameters.find(';', at), parameters.size());
                    const int p = std::atoi(parameters.substr(at, next - at).c_str());
                    // 39 and 49 come out as 9, which is DefaultColour, so they need no case of
                    // their own. Other attributes, such as 1 for bold, change nothing here.
                    if (p == 0) foreground = background = DefaultColour;
                    else if (p >= 30 && p <= 39) foreground = p - 30;
                    else if (p >= 40 && p <= 49) background = p - 40;
                    at = next + 1;
                }
            }
            // Onto the closing letter, which the loop's own step then passes, so nothing of the
            // sequence gets into the row's text.
            i = end;
        } else {
            // A cell is a byte, not a character: a glyph of three bytes in UTF-8 takes three
            // cells. Column numbers therefore hold for ASCII rows, such as the ones checked below.
            screen.back().push_back({c, foreground, background});
        }
    }
    return screen;
}

std::string text_of(const ScreenLine& line) {
    std::string text;
    for (const Cell& cell : line) text += cell.glyph;
    return text;
}

// Columns `first` to `last` (from 1) all drawn in `foreground` on `background`.
::testing::AssertionResult coloured(const ScreenLine& line, int first, int last, int foreground, int background) {
    for (int column = first; column <= last; ++column) {
        // A column past the end of the row counts as a blank in the default colours, so a short
        // row passes only where those are expected. `first` must be at least 1.
        const Cell cell = static_cast<std::size_t>(column) <= line.size() ? line[column - 1] : Cell{};
        if (cell.foreground != foreground || cell.background != background)
            return ::testing::AssertionFailure()
                   << "column " << column << " of \"" << text_of(line) << "\" is colour " << cell.foreground << " on "
                   << cell.background << ", not " << foreground << " on " << background;
    }
    return ::testing::AssertionSuccess();
}

// Returns standard output alone. A command that cannot be started gives an empty string and the
// exit status is dropped, so callers have to judge by the text.
std::string command_output(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return output;
    std::array<char, 4096> buffer;
    for (std::size_t got; (got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) output.append(buffer.data(), got);
    ::pclose(pipe);
    return output;
}

// What an 80-column terminal (tmux) shows once `shell_command`, run in `dir`,
// has drawn the bulletin's footer; with its colours as escape sequences if `colours`.
std::string screen_after(const ScratchDir& dir, const std::string& shell_command, bool colours) {
    // A socket named after the process keeps this server apart from the user's own tmux and from
    // other test processes, so that kill-server below ends only this one. Reading /dev/null as the
    // configuration keeps the user's settings out.
    const std::string tmux = "tmux -u -f /dev/null -L mervolt-test-" + std::to_string(::getpid());
    // The sleep holds the pane open: without it the session would end with the command, and its
    // screen would be gone before the capture. Both the directory and `shell_command` stand
    // between single quotes, so neither may contain one.
    if (std::system((tmux + " new-session -d -x 80 -y 30 -c '" + dir.path().string() + "' '" + shell_command +
                     "; sleep 60'")
                        .c_str()) != 0)
        return "";
    std::string capture;
    // Waits at most 500 times 10 ms, five seconds plus the captures themselves. The word stands in
    // the footer, below the rows, so once it shows they are drawn as well. When time runs out the
    // last capture is returned all the same, and the caller has to check it.
    for (int tries = 0; tries < 500 && capture.find("LANTERNFOLD") == std::string::npos; ++tries) {
        ::usleep(10'000);
        capture = command_output(tmux + " capture-pane -p" + (colours ? " -e" : "") + " -t 0");
    }
    (void)!std::system((tmux + " kill-server").c_str());
    return capture;
}

TEST(Terminal, TheColourBulletinStandsInItsColumnsAndColours) {
    if (std::system("command -v tmux >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "tmux is not installed (Debian package tmux)";

    ScratchDir dir;
    // The second name and location fill their columns to the last character: 6 blanks and 21
    // characters reach column 27, 24 more reach column 51. The larger count is given second, so
    // the bulletin has to put it first.
    dir.write("USERS.DAT", users("SYSOP | HQ | 120 | 7 | 0\n"
                                 "NameOfTwentyOneChars! | LocationOfTwentyFourChr! | 98765432 | 4321 | 0\n"));
    // Three places for two callers: the third row comes out with no name and two zeros.
    ASSERT_EQ(run_mervolt(dir, {"3"}).status, 0);

    const std::string capture = screen_after(dir, "cat ZANDRIK.ANS", true);
    ASSERT_NE(capture.find("LANTERNFOLD"), std::string::npos) << capture;

    const std::vector<ScreenLine> screen = parse_screen(capture);
    std::size_t title = 0;
    while (title < screen.size() && text_of(screen[title]).find("Name (Handle)") == std::string::npos) ++title;
    // A title that was not found leaves `title` at screen.size(), and the test stops here instead
    // of reading past the screen.
    ASSERT_LT(title + 5, screen.size()) << capture;

    const std::string title_text = text_of(screen[title]);
    // find() counts from 0, so offset 6 is column 7, where the names start, and 27 is column 28,
    // where the locations do.
    EXPECT_EQ(title_text.find("Name (Handle)"), 6u);
    EXPECT_EQ(title_text.find("Location (Group)"), 27u);
    // The counts are aligned on the right, so it is the heading's end that matters: 11 is its
    // length, and it must end in column 61 like the 98765432 below it. A heading not found wraps
    // round to 10 and fails as well.
    EXPECT_EQ(title_text.find("Total Calls") + 11, 61u);
    EXPECT_EQ(title_text.find("Month Calls") + 11, 74u);
    EXPECT_TRUE(coloured(screen[title], 1, 74, Red, Blue));

    const std::string rows[] = {
        "      NameOfTwentyOneChars!LocationOfTwentyFourChr!  98765432         4321",
        "      SYSOP                HQ                             120            7",
        "                                                            0            0",
    };
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const ScreenLine& row = screen[title + 2 + i];
        // Compares the whole line, so nothing may follow the last digit in column 74.
        EXPECT_EQ(text_of(row), rows[i]);
        EXPECT_TRUE(coloured(row, 7, 27, Green, DefaultColour)) << "name";
        EXPECT_TRUE(coloured(row, 28, 51, Yellow, DefaultColour)) << "location";
        EXPECT_TRUE(coloured(row, 52, 74, Red, DefaultColour)) << "counts";
    }
    const ScreenLine& footer = screen[title + 2 + std::size(rows) + 1];
    // Offset 15 is column 16, and the 50 characters of the text end in column 65, where the
    // coloured stretch checked next ends too.
    EXPECT_EQ(text_of(footer).find("Top Callers for Brackenwhistle by VORN/LANTERNFOLD"), 15u);
    EXPECT_TRUE(coloured(footer, 1, 65, Red, Blue));  // the red of the counts carries on
}

}  // namespace

namespace {

// Why a test that needs the table skips where the C library has none.
#ifdef MERVOLT_EMULATOR
constexpr const char* no_cp437 =
    "the target's C library here has no CP437: Debian's libc6-*-cross packages ship no gconv modules";
#else
constexpr const char* no_cp437 = "the C library here has no CP437 (its gconv modules, in Debian package libc6)";
#endif

// `bytes` from CP437 into UTF-8, by the C library's own table.
std::optional<std::string> from_cp437(const std::string& bytes) {
    const iconv_t convert = ::iconv_open("UTF-8", "CP437");
    // iconv_open reports a missing table as -1, not as null. The tests take the empty result as a
    // reason to skip, not to fail.
    if (convert == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string in = bytes;
    // No CP437 character needs more than three bytes in UTF-8: 0x81 becomes two (c3 bc), 0xc4
    // three (e2 94 80). The output therefore cannot run out of room.
    std::string out(bytes.size() * 3 + 1, '\0');
    char* from = in.data();
    char* to = out.data();
    std::size_t from_left = in.size();
    std::size_t to_left = out.size();
    const bool done = ::iconv(convert, &from, &from_left, &to, &to_left) != static_cast<std::size_t>(-1);
    ::iconv_close(convert);
    if (!done) return std::nullopt;
    // iconv has counted to_left down as it wrote, so what remains of it is the unused tail.
    out.resize(out.size() - to_left);
    return out;
}

// A bulletin as a terminal of today is to show it: without its first line
// ("@CLS@") and its last byte (0x01), in UTF-8.
std::optional<std::string> as_previewed(const std::string& bulletin) {
    // The first line is seven bytes with its CR LF, and the last byte makes eight: of 100 bytes,
    // the 92 from offset 7 are kept. A bulletin of fewer than seven bytes makes substr throw.
    return from_cp437(bulletin.substr(7, bulletin.size() - 8));
}

TEST(Preview, ShowsABulletinInUTF8AndTouchesNoFile) {
    // The bytes as the bulletin holds them, in CP437. The empty third row is the place that two
    // callers leave when three are asked for.
    const std::vector<Row> rows = {{"M\x81nzmeister", "Caf\x82 Noir", 120, 7}, {"Caller", "Somewhere", 30, 2}, {}};
    for (const bool plain : {false, true}) {
        ScratchDir dir;
        // The doubled backslash leaves the escape in the table as text, for the table's parser to
        // turn into the byte.
        dir.write("USERS.DAT", users("M\\x81nzmeister | Caf\\x82 Noir | 120 | 7 | 0\nCaller | Somewhere | 30 | 2 | 0\n"));
        dir.write("top.ans", "\x1b[1;36m \xc4\xc4 The Lantern Board \xc4\xc4\r\n");
        // A bulletin from an earlier run: its text, and the list of names taken before the run,
        // show whether the preview wrote anything.
        dir.write("ZANDRIK.ANS", "old colour");
        const std::vector<std::string> names = dir.names();
        const RunResult run = run_mervolt(dir, {plain ? "--preview=plain" : "--preview", "3", "top.ans"});
        ASSERT_EQ(run.status, 0) << run.err;
        const std::string header = "\x1b[1;36m \xc4\xc4 The Lantern Board \xc4\xc4\r\n";
        const auto expected = as_previewed(plain ? plain_bulletin(rows, header) : colour_bulletin(rows, header));
        if (!expected) GTEST_SKIP() << no_cp437;
        EXPECT_EQ(run.out, *expected) << plain;
        // Checked against literal bytes as well, so that this does not rest on the conversion that
        // made `expected`.
        EXPECT_NE(run.out.find("M\xc3\xbcnzmeister"), std::string::npos) << plain;
        EXPECT_EQ(run.out.find("@CLS@"), std::string::npos) << plain;
        EXPECT_EQ(dir.names(), names) << plain;
        EXPECT_EQ(dir.read("ZANDRIK.ANS"), "old colour") << plain;
    }
}

TEST(Preview, ATerminalShowsThePlainBulletinsRows) {
    if (std::system("command -v tmux >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "tmux is not installed (Debian package tmux)";
    ScratchDir dir;
    dir.write("USERS.DAT", users("M\\x81nzmeister | Caf\\x82 Noir | 120 | 7 | 0\nCaller | Somewhere | 30 | 2 | 0\n"));
    ASSERT_EQ(run_mervolt(dir, {"2"}).status, 0);
    const std::string plain = dir.read("ZANDRIK.ASC");
#ifdef MERVOLT_EMULATOR
    const std::string program = std::string(MERVOLT_EMULATOR) + " " + MERVOLT_BINARY;  // a binary of another machine
#else
    const std::string program = MERVOLT_BINARY;
#endif
    // Captured without colour sequences, so that a row of the file can be found on the screen as
    // one unbroken string.
    const std::string capture = screen_after(dir, program + " --preview --quiet 2", false);
    // The plain bulletin's two rows, as UTF-8, each on the screen.
    const auto plain_text = from_cp437(plain);
    if (!plain_text) GTEST_SKIP() << no_cp437;
    for (const char* name : {"      M\xc3\xbcnzmeister ", "      Caller "}) {
        const std::size_t at = plain_text->find(name);
        ASSERT_NE(at, std::string::npos) << name;
        // Stops before the CR LF, because the captured screen ends its rows in LF alone.
        const std::string row = plain_text->substr(at, plain_text->find("\r\n", at) - at);
        EXPECT_NE(capture.find(row), std::string::npos) << row << "\n" << capture;
    }
    EXPECT_EQ(capture.find("@CLS@"), std::string::npos) << capture;
}

}  // namespace

namespace {

// A run whose standard output is the shell redirection `redirection`.
RunResult run_with_output(const ScratchDir& dir, const std::string& redirection,
                          const std::vector<std::string>& arguments) {
    // sh takes the first word after its script as $0, so "$0" "$@" is the command that run_mervolt
    // puts after the wrapper. exec makes the exit status the program's own. The shell already runs
    // in `dir`, so a relative name in `redirection` is a file there.
    return run_mervolt(dir, arguments, {"sh", "-c", "exec \"$0\" \"$@\" " + redirection});
}

TEST(Preview, ACallersControlBytesReachTheTerminalAsGlyphs) {
    ScratchDir dir;
    // A name that sets the terminal's clipboard and a location that sets its title, were they passed on.
    dir.write("USERS.DAT", users("Mallory\\x1b]52;c;aGk=\\x07 | Here\\x1b]0;owned\\x07 | 120 | 7 | 0\n"));
    dir.write("top.ans", "\x1b[1;36mThe Lantern Board\r\n");
    const RunResult run = run_mervolt(dir, {"--preview", "1", "top.ans"});
    ASSERT_EQ(run.status, 0) << run.err;
    // ESC and BEL as a DOS screen draws them: an arrow left and a bullet.
    EXPECT_NE(run.out.find("Mallory\xe2\x86\x90]52;c;aGk=\xe2\x80\xa2"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Here\xe2\x86\x90]0;owned\xe2\x80\xa2"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("\x07"), std::string::npos);
    // Looks for ESC with the bracket that opens a title or clipboard sequence, since ESC alone is
    // rightly there in the header's colours.
    EXPECT_EQ(run.out.find("\x1b]"), std::string::npos);
    // The header's own sequences still colour it.
    EXPECT_TRUE(run.out.starts_with("\x1b[1;36mThe Lantern Board\r\n")) << run.out;
    // The bulletin keeps the caller's bytes as they are.
    ASSERT_EQ(run_mervolt(dir, {"1"}).status, 0);
    EXPECT_NE(dir.read("ZANDRIK.ASC").find("Mallory\x1b]52;c;aGk=\x07"), std::string::npos);
}

TEST(Preview, AnOutputThatIsLostIsAFailure) {
    // The status also picks the message expected below: 6 goes with "invalid handle", 101 with
    // "disk full".
    const struct {
        std::string redirection;
        int status;
    } cases[] = {
        {">/dev/full", 101},  // a full disk
        {">&-", 6},           // no standard output at all
    };
    for (const auto& [redirection, status] : cases) {
        ScratchDir dir;
        dir.write("USERS.DAT", users("Caller | Somewhere | 30 | 2 | 0\n"));
        const RunResult run = run_with_output(dir, redirection, {"--preview", "1"});
        EXPECT_EQ(run.status, status) << redirection << run.err;
        EXPECT_TRUE(run.err.ends_with("standard output: " + std::string(status == 6 ? "invalid handle" : "disk full") +
                                      " (write)\r\n"))
            << redirection << run.err;
    }
}

TEST(Preview, AHeaderThatIsItsOwnOutputIsRefused) {
    ScratchDir dir;
    dir.write("USERS.DAT", users("Caller | Somewhere | 30 | 2 | 0\n"));
    dir.write("top.asc", "The Lantern Board\r\n");
    // Appending matters: with a single > the shell would empty the header before the program
    // started, and the last check could not tell whether it was left alone.
    const RunResult run = run_with_output(dir, ">>top.asc", {"--preview=plain", "1", "top.asc"});
    EXPECT_EQ(run.status, 5);
    EXPECT_TRUE(run.err.ends_with("top.asc: the preview's own output\r\n")) << run.err;
    // Nothing of the bulletin: only the failure line, which goes where standard output goes.
    EXPECT_EQ(dir.read("top.asc"), "The Lantern Board\r\nRuntime error 005 at 0002:0001.\r\n");
}

TEST(Preview, ShowsWhatTheRunWouldWriteWhereAHeaderNamesTheBulletin) {
    ScratchDir dir;
    dir.write("USERS.DAT", users("Caller | Somewhere | 30 | 2 | 0\n"));
    ASSERT_EQ(run_mervolt(dir, {"1"}).status, 0);
    // The preview has to come before the second run, while ZANDRIK.ASC still holds the first run's
    // bulletin: that run writes the file anew.
    const RunResult preview = run_mervolt(dir, {"--preview=plain", "1", "zandrik.asc"});
    ASSERT_EQ(preview.status, 0) << preview.err;
    ASSERT_EQ(run_mervolt(dir, {"1", "zandrik.asc"}).status, 0);
    const auto written = as_previewed(dir.read("ZANDRIK.ASC"));
    if (!written) GTEST_SKIP() << no_cp437;
    EXPECT_EQ(preview.out, *written);
}

TEST(Preview, SaysWhereAHeadersLinesEndInLineFeedsAlone) {
    ScratchDir dir;
    dir.write("USERS.DAT", users("Caller | Somewhere | 30 | 2 | 0\n"));
    dir.write("unix.ans", "The Lantern Board\n  est. 1991\n");
    dir.write("dos.ans", "The Lantern Board\r\n  est. 1991\r\n");
    const std::string note = "mervolt: the header of ZANDRIK.ANS ends its lines in LF alone, which a caller sees as a "
                             "staircase: unix2dos mends it\r\n";
    const RunResult unix_preview = run_mervolt(dir, {"--preview", "--quiet", "1", "unix.ans"});
    EXPECT_EQ(unix_preview.status, 0);
    // The whole of standard error is compared: --quiet does not silence this note, and nothing
    // else may come with it.
    EXPECT_EQ(unix_preview.err, note);
    // Two runs that must stay silent: a preview whose header ends its lines in CR LF, and an
    // ordinary run with the LF header.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--preview", "--quiet", "1", "dos.ans"}, {"--quiet", "1", "unix.ans"}}) {
        const RunResult run = run_mervolt(dir, arguments);
        EXPECT_EQ(run.status, 0) << arguments[arguments.size() - 1];
        EXPECT_EQ(run.err, "") << arguments[arguments.size() - 1];
    }
}

TEST(FailureLine, ShowsAControlByteInANameAsItsGlyph) {
    ScratchDir dir;
    dir.write("USERS.DAT", users("Caller | Somewhere | 30 | 2 | 0\n"));
    const RunResult run = run_mervolt(dir, {"1", "art\r\n\x1b[2Jhere.ans"});
    EXPECT_EQ(run.status, 2);
    // The three control bytes in order: CR is drawn as a note (e2 99 aa), LF as a circle in a
    // block (e2 97 99), ESC as an arrow left (e2 86 90). The rest of the name stays as it is.
    EXPECT_TRUE(run.err.ends_with("art\xe2\x99\xaa\xe2\x97\x99\xe2\x86\x90[2Jhere.ans: file not found (open)\r\n"))
        << run.err;
}

}  // namespace

namespace {

TEST(Journal, AFailureReachesTheJournalAtErrorPriority) {
    // Where standard error is the journal, as systemd runs a service, $JOURNAL_STREAM names it.
    const std::vector<std::string> as_service = {
        "sh", "-c", "JOURNAL_STREAM=$(stat -L -c %d:%i /proc/self/fd/2) exec \"$0\" \"$@\" 2>&1"};
    ScratchDir dir;
    const RunResult failed = run_mervolt(dir, {"--quiet", "2"}, as_service);
    EXPECT_EQ(failed.status, 2);
    // Both lines are in `out` because the wrapper sends standard error there. The journal reads a
    // priority from the start of each line, so each needs its own <3>.
    EXPECT_EQ(failed.out, "<3>Runtime error 002 at 0001:0001.\r\n<3>USERS.DAT: file not found (open)\r\n");
    // A good night's lines keep the journal's own priority; elsewhere nothing is marked.
    dir.write("USERS.DAT", users("Caller | Somewhere | 30 | 2 | 0\n"));
    const RunResult good = run_mervolt(dir, {"2"}, as_service);
    EXPECT_EQ(good.status, 0);
    EXPECT_EQ(good.out.find("<3>"), std::string::npos) << good.out;
    // An empty file is too short for one record, so this run fails as well, but without the
    // wrapper its line must carry no mark.
    dir.write("USERS.DAT", "");
    const RunResult plain = run_mervolt(dir, {"--quiet", "2"});
    EXPECT_EQ(plain.err, "USERS.DAT: record shorter than 1000 bytes (read)\r\n");
}

}  // namespace
