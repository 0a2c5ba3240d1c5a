// How much memory the POSIX host gives the run's buffers.
#pragma once

#include <string_view>

#include "platform/roomy_host_sizes.h"

namespace host {

inline constexpr std::size_t NameBufferSize = 4096;  // a file's name, its ending zero included: a path as Linux takes it (PATH_MAX)

// A terminal of today shows UTF-8: a preview is turned from CP437, without the board's own codes.
inline constexpr bool PreviewInUtf8 = true;

inline constexpr std::string_view TextLineEnd = "\n";  // of a line the run appends to a text file

// The failure's words: a file's name, each control byte in it shown as a glyph of up to three bytes, and what failed.
inline constexpr std::size_t FailureWordsSize = 3 * NameBufferSize + 96;

}  // namespace host
