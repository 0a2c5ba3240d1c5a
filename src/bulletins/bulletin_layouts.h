// The two bulletins' layouts: the values that tell the colour bulletin from the plain one.
//
// Both share one frame (see bulletin_writer.h). ESC is "\x1b"; the sequences
// are the standard ANSI ones, their effect on the caller's screen beside them.
#pragma once

#include <span>
#include <string_view>

#include "common/file_site.h"

struct BulletinLayout {
    FileId file;
    std::string_view extension;   // after the bulletin's base name: ".ANS", ".ASC"
    std::string_view title;       // the column-title line
    std::string_view row_lead;    // after a row's first blank, before the name
    std::string_view separator;   // between the padded name and the padded location
    std::string_view count_lead;  // between the location and the total
    std::span<const std::string_view> footer;
    int header_argument;  // the argument that names the header, counting from 1 after the program
    int header_fallback;  // read instead when fewer arguments are given; 0 for none
};

inline constexpr std::string_view colour_footer[] = {
    "\x1b[44m"  // blue background
    "               Top Callers for Brackenwhistle by VORN/LANTERNFOLD              "
    "\x1b[40m",                  // black background
    "\x1b[0m" "\x1b[255D",       // reset; back to column 1
};

inline constexpr BulletinLayout colour_layout{
    .file = FileId::ColourBulletin,
    .extension = ".ANS",
    .title = "\x1b[?7h"       // line wrap on
             "\x1b[255D"      // back to column 1
             "\x1b[0;31;44m"  // red on blue
             "      Name (Handle)        Location (Group)       Total Calls  Month Calls     "
             "\x1b[40m",      // black background
    .row_lead = "\x1b[0;1m" "\x1b[0;1m" " "  // bold, twice over: callers' screens show the rows so
                "\x1b[0;32m" "    ",          // green
    .separator = "\x1b[0;33m",                // dark yellow, which a VGA palette draws as brown
    .count_lead = "\x1b[0;31m" "  ",          // red
    .footer = colour_footer,
    .header_argument = 2,
    .header_fallback = 0,
};

inline constexpr std::string_view plain_footer[] = {
    " --------------Top Callers for Brackenwhistle by VORN/LANTERNFOLD--------------",
};

// The plain header comes from the third argument, or from the second where
// only one header is given for both.
inline constexpr BulletinLayout plain_layout{
    .file = FileId::PlainBulletin,
    .extension = ".ASC",
    .title = " -----Name (Handle)--------Location (Group)-------Total Calls--Month Calls-----",
    .row_lead = "     ",
    .separator = "",
    .count_lead = "  ",
    .footer = plain_footer,
    .header_argument = 3,
    .header_fallback = 2,
};
