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

/// Writes `text` and a line end to the console.
void console_line(std::string_view text);

/// An empty line, then the banner.
void show_banner();

/// An empty line, the usage lines, an empty line and a rule.
void show_usage();
