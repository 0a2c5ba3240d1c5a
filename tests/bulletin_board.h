// What the end-to-end tests share: a small board ready to run, and the console a run shows.
#pragma once

#include <string>
#include <string_view>

#include "driver/console_text.h"
#include "scratch.h"

inline constexpr std::string_view two_users =
    "SYSOP | HQ | 120 | 7 | 0\n"
    "Caller | Somewhere | 30 | 2 | 0\n";

/// A scratch directory with a board's user file, ready to run.
struct Board : ScratchDir {
    explicit Board(std::string_view table = two_users) { write("USERS.DAT", users(table)); }
};

/// The banner as the console shows it.
inline std::string banner_text() {
    std::string text = "\r\n";
    for (const std::string_view line : banner) (text += line) += "\r\n";
    return text;
}

/// The usage, as a run without arguments shows it after the banner.
inline const std::string usage_text =
    "\r\n"
    " Usage    : MERVOLT.EXE <Howmany> [ANSI-HEADER] [ASCII-HEADER]\r\n"
    " Example1 : MERVOLT.EXE 10\r\n"
    " Example2 : MERVOLT.EXE 10 header.ans header.asc\r\n"
    "\r\n"
    "-----------------------------------------------------------------------------\r\n";

/// The usage with every option, as --help and a refused option show it.
inline const std::string help_text =
    "\r\n"
    " Usage    : MERVOLT.EXE <Howmany> [ANSI-HEADER] [ASCII-HEADER]\r\n"
    " Example1 : MERVOLT.EXE 10\r\n"
    " Example2 : MERVOLT.EXE 10 header.ans header.asc\r\n"
    "\r\n"
    " Options  : --month          ranks by this month's calls, not the total\r\n"
    "            --as NAME        writes NAME.ANS and NAME.ASC, not ZANDRIK.*\r\n"
    "            --log FILE       appends the run's time, status and failure to FILE\r\n"
    "            --preview        shows the colour bulletin, writes no file\r\n"
    "            --preview=plain  shows the plain bulletin, writes no file\r\n"
    "            --quiet          says nothing unless the run fails\r\n"
    "            --               ends the options\r\n"
    "\r\n"
    " mervolt " MERVOLT_VERSION ": more in its manual, man mervolt\r\n"
    "\r\n"
    "-----------------------------------------------------------------------------\r\n";

/// The console from the colour bulletin's progress line on.
inline std::string progress(std::string_view after_ansi) { return "ZANDRIK.ANS..." + std::string(after_ansi); }

/// The console after the banner and the scan's empty line.
inline std::string console_after_banner(const RunResult& run) {
    const std::string banner = banner_text() + "\r\n";
    return run.err.starts_with(banner) ? run.err.substr(banner.size()) : run.err;
}
