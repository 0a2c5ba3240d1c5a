// How much memory the Windows host gives the run's buffers.
#pragma once

#include "platform/roomy_host_sizes.h"

namespace host {

// A file's name, its ending zero included: a path of MAX_PATH characters, as UTF-8.
inline constexpr std::size_t NameBufferSize = 3 * 260 + 1;

// A preview is the bulletin's bytes as they are, for a console of the board's code page.
inline constexpr bool PreviewInUtf8 = false;

}  // namespace host
