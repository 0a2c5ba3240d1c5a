// Writing one bulletin from the ranking table.
//
// The frame both bulletins share: "@CLS@", the header's lines, an empty line,
// the title line, an empty line, one row per rank from 1 to Howmany (stopping
// at rank 200), an empty line, the footer lines, and the byte 0x01. Every line
// ends with CR LF. A row is a blank, the row lead, the name padded to 21, the
// separator, the location padded to 24, the count lead, the total
// right-aligned in 8 and the month's calls right-aligned in 13; a longer count
// widens its field.
#pragma once

#include <span>
#include <string_view>

#include "bulletins/bulletin_layouts.h"
#include "ranking/rank_table.h"

/// Writes the bulletin of `layout` and puts it in place of the old one.
/// `arguments` are the command-line arguments after the program name.
void write_bulletin(const BulletinLayout& layout, const RankTable& table, int howmany,
                    std::span<const std::string_view> arguments);
