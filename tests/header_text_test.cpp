/*
 * Runs small headers through HeaderText and compares the result with the exact bulletin text
 * expected. A helper plays the caller's part: it calls copy for each piece until the input runs
 * out or ended() turns true, then finish once. The table of cases is run at several piece sizes,
 * so a result may not depend on where the input is cut.
 */
#include "bulletins/header_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The header as the bulletin gets it, fed in pieces of `piece` bytes.
std::string copied(std::string_view header, std::size_t piece) {
    HeaderText text;
    std::string out;
    // Two bytes out for each byte in, since a lone CR grows to CR LF, and two more that cover the
    // line end finish may add.
    std::vector<char> buffer(2 * piece + 2);
    for (std::size_t at = 0; at < header.size() && !text.ended(); at += piece) {
        const std::string_view part = header.substr(at, piece);
        out.append(buffer.data(), text.copy({part.data(), part.size()}, buffer.data()));
    }
    out.append(buffer.data(), text.finish(buffer.data()));
    return out;
}

struct HeaderCase {
    const char* what;
    std::string header;
    std::string bulletin;
};

// Defined before the table, whose initializers read it.
const std::string a255(255, 'a');

// A lone LF counts toward the 255: 100 x, the LF and 154 y fill the line, and the other 46 y are
// dropped with everything up to the CR. The explicit 13 keeps the NUL from ending the string
// early.
const HeaderCase header_cases[] = {
    {"empty", "", ""},
    {"Ctrl-Z first", "\x1a" "ignored\r\n", ""},
    {"CR LF lines", "one\r\ntwo\r\n", "one\r\ntwo\r\n"},
    {"CR alone ends a line", "one\rtwo\r", "one\r\ntwo\r\n"},
    {"one LF after CR belongs to it", "one\r\n\ntwo\r\n", "one\r\n\ntwo\r\n"},
    {"lone LF is a character", "a\nb\r\n", "a\nb\r\n"},
    {"LF CR", "a\n\rb", "a\n\r\nb\r\n"},
    {"last line without a line end", "one\r\ntwo", "one\r\ntwo\r\n"},
    {"empty lines", "\r\n\r\n\r", "\r\n\r\n\r\n"},
    {"CR-only file", "\r\r\r", "\r\n\r\n\r\n"},
    {"Ctrl-Z ends the header", "one\r\ntw\x1ao\r\nthree\r\n", "one\r\ntw\r\n"},
    {"Ctrl-Z after a line end", "one\r\n\x1a", "one\r\n"},
    {"Ctrl-Z between CR and LF", "one\r\x1a\n", "one\r\n"},
    {"escape sequences, code page, NUL", std::string("\x1b[1;33m\x80\xff\x00x\r\n", 13),
     std::string("\x1b[1;33m\x80\xff\x00x\r\n", 13)},
    {"255 characters kept", a255 + "\r\n", a255 + "\r\n"},
    {"the rest of a long line skipped", a255 + "bbbb\r\nnext\r\n", a255 + "\r\nnext\r\n"},
    {"a long last line", a255 + "bbbb", a255 + "\r\n"},
    {"LF-only lines: 255 bytes, then to the next CR",
     std::string(100, 'x') + "\n" + std::string(200, 'y') + "\nskipped\rafter\n",
     std::string(100, 'x') + "\n" + std::string(154, 'y') + "\r\nafter\n\r\n"},
    {"LF-only, no CR at all", std::string(300, 'z') + "\n" + "more\n", std::string(255, 'z') + "\r\n"},
};

TEST(HeaderText, FollowsTheTextRules) {
    // Pieces of one byte part every CR from its LF; 4096 takes each case whole.
    for (const HeaderCase& c : header_cases)
        for (const std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{4096}})
            EXPECT_EQ(copied(c.header, piece), c.bulletin) << c.what << ", in pieces of " << piece;
}

TEST(HeaderText, StopsLookingAtCtrlZ) {
    HeaderText text;
    char out[16];
    // The literal is split because c and d would otherwise be read as part of the hex escape.
    EXPECT_EQ(text.copy({"ab\x1a" "cd", 5}, out), 2u);
    EXPECT_TRUE(text.ended());
    EXPECT_EQ(text.copy({"more", 4}, out), 0u);
    // The line "ab" is still open, so finish adds its CR LF even after Ctrl-Z.
    EXPECT_EQ(text.finish(out), 2u);
}

}  // namespace
