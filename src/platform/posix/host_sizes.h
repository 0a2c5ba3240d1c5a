// How much memory the POSIX host gives the run's buffers.
#pragma once

#include "platform/roomy_host_sizes.h"

namespace host {

inline constexpr std::size_t NameRoom = 4096;  // a file's name, its ending zero included: a path as Linux takes it (PATH_MAX)

}  // namespace host
