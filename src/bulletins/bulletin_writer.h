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

/// Where a bulletin goes: in place of the old one, or to standard output, for
/// a look at it that touches no file. On a host whose terminals show UTF-8 a
/// preview is turned from CP437, without "@CLS@" and the byte 0x01, which the
/// board acts on and a terminal would show.
enum class Destination { Bulletin, Preview };

/// Writes the bulletin of `layout`, named `file_name`, to `destination`.
/// `arguments` are the command-line arguments from the count on.
void write_bulletin(const BulletinLayout& layout, std::string_view file_name, const RankTable& table, int howmany,
                    std::span<const std::string_view> arguments, Destination destination);
