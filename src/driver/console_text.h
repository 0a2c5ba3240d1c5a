// What the run shows on the console: the banner, the usage text and the progress lines.
#pragma once

#include <string_view>

/// The banner, seven lines of exactly 77 columns: the logo, the title and the credit.
inline constexpr std::string_view banner[] = {
    R"(  ____    ____  ___    ___                                                   )",
    R"( |    \  /    | \  \  /  /                                                   )",
    R"( |     \/     |  \  \/  /   -------------------------------------------------)",
    R"( |  |\    /|  |   \    /               Top Callers for Brackenwhistle        )",
    R"( |  | \__/ |  |    \  /                                                      )",
    R"( |  |      |  |     \/              Designed & Coded by Vorn/Lanternfold     )",
    R"( |__|      |__|               -----------------------------------------------)",
};

inline constexpr std::string_view usage[] = {
    " Usage    : MERVOLT.EXE <Howmany> [ANSI-HEADER] [ASCII-HEADER]",
    " Example1 : MERVOLT.EXE 10",
    " Example2 : MERVOLT.EXE 10 header.ans header.asc",
};

/// What --help adds to the usage: every option, one a line, and where to read more.
inline constexpr std::string_view option_lines[] = {
    " Options  : --month          ranks by this month's calls, not the total",
    "            --as NAME        writes NAME.ANS and NAME.ASC, not ZANDRIK.*",
    "            --log FILE       appends the run's time, status and failure to FILE",
    "            --preview        shows the colour bulletin, writes no file",
    "            --preview=plain  shows the plain bulletin, writes no file",
    "            --quiet          says nothing unless the run fails",
    "            --               ends the options",
};

/// Writes `text` and a line end to the console.
void console_line(std::string_view text);

/// An empty line, then the banner.
void show_banner();

/// An empty line, the usage lines, an empty line and a rule.
void show_usage();

/// The usage with the options between its lines and the rule, and a line
/// naming the program, its version and its manual.
void show_help();
