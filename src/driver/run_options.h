// The options a sysop may give before the count, the same on every host.
//
//   --month      ranks by this month's calls in place of the calls in total
//   --as NAME    writes NAME.ANS and NAME.ASC in place of ZANDRIK.ANS and ZANDRIK.ASC
//   --as=NAME    the same
//   --log FILE   appends the run's line to FILE as it ends (--log=FILE the same)
//   --preview    writes no file: the colour bulletin goes to standard output
//   --preview=plain  the plain one likewise
//   --quiet      no banner and no progress lines; a failure still says what failed
//   --           ends the options
//
// With none of them, a run is exactly the run without options.
#pragma once

#include <span>
#include <string_view>

#include "bulletins/bulletin_name.h"
#include "ranking/rank_table.h"

/// The most arguments a run reads, options included: one more is refused.
inline constexpr int MostArguments = 16;

enum class Preview { None, Colour, Plain };

struct RunOptions {
    RankedBy ranked_by = RankedBy::TotalCalls;
    std::string_view bulletin_base = DefaultBulletinBase;
    Preview preview = Preview::None;
    bool quiet = false;
    std::string_view log_name;  // none when empty
};

/// Reads the options at the front of `arguments`, and leaves in it the
/// arguments from the count on. Options match ignoring case. More than
/// MostArguments arguments, one that begins "--" and is no option, a name
/// after --as that is no plain bulletin name or that the host takes for a
/// device, or a header named as one of the bulletins --as names, ends the run
/// with the usage, a line saying why, and status 1, before any file is touched.
[[nodiscard]] RunOptions read_options(std::span<const std::string_view>& arguments);
