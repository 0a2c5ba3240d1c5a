// How much memory the Windows host gives the run's buffers.
#pragma once

#include <string_view>

#include "platform/roomy_host_sizes.h"

namespace host {

// A file's name, its ending zero included: a path of MAX_PATH characters, as UTF-8.
inline constexpr std::size_t NameBufferSize = 3 * 260 + 1;

// A preview is the bulletin's bytes as they are, for a console of the board's code page.
inline constexpr bool PreviewInUtf8 = false;

inline constexpr std::string_view TextLineEnd = "\r\n";  // of a line the run appends to a text file

// The failure's words: a file's name, each control byte in it shown as "?", and what failed.
inline constexpr std::size_t FailureWordsSize = NameBufferSize + 96;

}  // namespace host
