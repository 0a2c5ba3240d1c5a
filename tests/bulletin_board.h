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

/// The console from the colour bulletin's progress line on.
inline std::string progress(std::string_view after_ansi) { return "ZANDRIK.ANS..." + std::string(after_ansi); }

/// The console after the banner and the scan's empty line.
inline std::string console_after_banner(const RunResult& run) {
    const std::string banner = banner_text() + "\r\n";
    return run.err.starts_with(banner) ? run.err.substr(banner.size()) : run.err;
}
