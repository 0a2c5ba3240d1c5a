// How much memory the Windows host gives the run's buffers.
#pragma once

#include "platform/roomy_host_sizes.h"

namespace host {

inline constexpr std::size_t NameRoom = 260;  // a file's name, its ending zero included: a path as Windows takes it (MAX_PATH)

}  // namespace host
