// How much memory a host with room to spare (POSIX, Windows) gives the run's
// buffers: a bulletin goes to the disk in a write or two, and the ranking
// table files its candidates rarely. Each such host's host_sizes.h takes these.
#pragma once

#include <cstddef>

namespace host {

inline constexpr std::size_t BulletinBufferSize = 64 * 1024;  // a bulletin's bytes on their way to the disk
inline constexpr std::size_t HeaderReadSize = 32 * 1024;      // a header's bytes read at a time
inline constexpr int RankCandidates = 2048;                   // users the ranking table holds at once
// The ranks are filled by reading the records that rank again, from the
// page cache as a rule: no bytes past a candidate's key are kept.
inline constexpr bool KeepsCandidateBytes = false;
inline constexpr std::size_t BulletinBaseSize = 64;           // characters of a bulletin's own name, before ".ANS"

inline constexpr bool ArgumentsMayBeEmpty = true;  // a quoted "" is an argument

// FUSE, network filesystems and shares, and a time ahead of the clock:
// times_tell_changes() says which files' times cannot tell every change.
inline constexpr bool TimesMayMislead = true;

}  // namespace host
