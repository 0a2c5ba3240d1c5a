// How much memory the Windows host gives the run's buffers: room to spare,
// so that a bulletin goes to the disk in a write or two and the ranking
// table files its candidates rarely.
#pragma once

#include <cstddef>

namespace host {

inline constexpr std::size_t BulletinBufferSize = 64 * 1024;  // a bulletin's bytes on their way to the disk
inline constexpr std::size_t HeaderReadSize = 32 * 1024;      // a header's bytes read at a time
inline constexpr int RankCandidates = 800;                    // users the ranking table holds at once

inline constexpr std::size_t NameRoom = 260;  // a file's name, its ending zero included: a path as Windows takes it (MAX_PATH)

}  // namespace host
