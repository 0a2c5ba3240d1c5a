// The bulletins a run should write, built here from their parts, apart from the program's own code.
#pragma once

#include <string>
#include <string_view>
#include <vector>

inline constexpr std::string_view colour_title =
    "\x1b[?7h\x1b[255D\x1b[0;31;44m"
    "      Name (Handle)        Location (Group)       Total Calls  Month Calls     "
    "\x1b[40m";
inline constexpr std::string_view colour_footer =
    "\x1b[44m               Top Callers for Brackenwhistle by VORN/LANTERNFOLD              \x1b[40m\r\n"
    "\x1b[0m\x1b[255D\r\n";
inline constexpr std::string_view plain_title =
    " -----Name (Handle)--------Location (Group)-------Total Calls--Month Calls-----";
inline constexpr std::string_view plain_footer =
    " --------------Top Callers for Brackenwhistle by VORN/LANTERNFOLD--------------\r\n";

struct Row {
    std::string name;
    std::string location;
    long total = 0;
    long month = 0;
};

std::string colour_row(const Row& row);
std::string plain_row(const Row& row);

/// The whole bulletin: "@CLS@", the header as copied, the title, `rows`, the footer, 0x01.
std::string colour_bulletin(const std::vector<Row>& rows, std::string_view header = "");
std::string plain_bulletin(const std::vector<Row>& rows, std::string_view header = "");

inline std::vector<Row> blank_rows(std::size_t n) { return std::vector<Row>(n); }

/// A header file as a bulletin copies it, by the DOS text rules, written plainly.
std::string copied_header(std::string_view file);
