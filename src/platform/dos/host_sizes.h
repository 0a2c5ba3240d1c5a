// How much memory the DOS host gives the run's buffers.
//
// Code, data and stack share one 64 KB segment, so every buffer is as small
// as it can be without costing the run more than a few calls.
#pragma once

#include <cstddef>
#include <string_view>

namespace host {

inline constexpr std::size_t BulletinBufferSize = 4 * 1024;  // a bulletin's bytes on their way to the disk
inline constexpr std::size_t HeaderReadSize = 1024;          // a header's bytes read at a time
inline constexpr int RankCandidates = 672;                   // users the ranking table holds at once
// The bytes the ranks show of each user the ranking table holds are kept as
// the user enters it (keep_candidate()), in memory past the program's
// segment: the ranks are filled without reading the user file again.
inline constexpr bool KeepsCandidateBytes = true;
inline constexpr std::size_t BulletinBaseSize = 8;           // characters of a bulletin's own name: DOS's 8.3

inline constexpr std::size_t NameBufferSize = 128;  // a file's name, its ending zero included: a drive, a path of up to 64 and a name, with room to spare

// A preview is the bulletin's bytes as they are, for a console of the board's code page.
inline constexpr bool PreviewInUtf8 = false;

inline constexpr bool TimesMayMislead = false;  // a DOS disk's directory entry tells a closed write

inline constexpr bool ArgumentsMayBeEmpty = false;  // the command tail is split at spaces and knows no quotes

inline constexpr std::string_view TextLineEnd = "\r\n";  // of a line the run appends to a text file

// The failure's words: a file's name, each control byte in it shown as "?", and what failed.
inline constexpr std::size_t FailureWordsSize = NameBufferSize + 96;

}  // namespace host
