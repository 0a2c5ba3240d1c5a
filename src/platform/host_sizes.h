// How much memory the host gives the run's buffers.
//
// A DOS program keeps its code, data and stack together in one 64 KB segment,
// so there every buffer is as small as it can be without costing the run more
// than a few calls; the other hosts give room to spare.
#pragma once

#include <cstddef>

namespace host {

#if defined(MERVOLT_HOST_DOS)
inline constexpr std::size_t BulletinBufferSize = 4 * 1024;  // a bulletin's bytes on their way to the disk
inline constexpr std::size_t HeaderReadSize = 1024;          // a header's bytes read at a time
inline constexpr int RankCandidates = 264;                   // users the ranking table holds at once
#else
inline constexpr std::size_t BulletinBufferSize = 64 * 1024;
inline constexpr std::size_t HeaderReadSize = 32 * 1024;
inline constexpr int RankCandidates = 800;
#endif

}  // namespace host
