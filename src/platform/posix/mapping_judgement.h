// Whether the user file's next chunks are mapped or read, judged by what
// mapping them has cost so far.
//
// Mapping a chunk costs a page fault for each piece of the page cache it
// maps: a piece of 2 MiB maps in one, a file its board wrote a record at a
// time sits in pieces of a page and takes 32 faults a chunk (the kernel maps
// 64 KiB around each), and copying it by read() then costs less. Which pieces
// a file is in changes along it: a file read once after it left the page
// cache starts in the small pieces of the first readahead and goes on in
// large ones. So mapping is judged run by run. A run starts with a probe, its
// first 256 KiB mapped alone; while runs pay, the next is twice as long (a
// chunk, then 2, 4, up to 32). A run that costs more than reading would have
// is followed by a run of reading, and the next probe; while mapping keeps
// costing too much, each run of reading is twice as long as the last (a
// chunk, 2, 4, up to 64). A file in large pieces is judged rarely, and one in
// small pieces pays for a probe's four faults now and then.
//
// A run that was not in the page cache when it began is not judged: its
// faults wait for the disk, which reads ahead as well for a mapping as for
// read(). Mapping goes on.
#pragma once

#include <algorithm>
#include <cstdint>

namespace host::posix {

inline constexpr std::uint64_t ProbeLength = 256 * 1024;
/// The page faults a MiB of a run worth mapping may cost: pieces of 2 MiB
/// take half a fault, a file written in large blocks about 5, a file written
/// a record at a time 16.
inline constexpr long MostFaultsPerMiB = 6;
inline constexpr int LongestMappedRun = 32;  // chunks; one mapping holds as many
inline constexpr int LongestReadRun = 64;

/// The faults of a run that were the file's, times a MiB: one of a run's
/// faults may be the scan's own first touch of a buffer, not the file's.
[[nodiscard]] inline std::uint64_t file_faults_times_mib(long faults) {
    return static_cast<std::uint64_t>(std::max(faults - 1, 0L)) * 1024 * 1024;
}

/// Whether a run of `bytes` that cost `faults` page faults was mapped from
/// pieces of the page cache of 2 MiB: no more than a fault a MiB.
[[nodiscard]] inline bool faults_as_large_pieces(std::uint64_t bytes, long faults) {
    return file_faults_times_mib(faults) <= bytes;
}

class MappingJudgement {
public:
    /// How many chunks the next run of mapping takes: 0 for a probe, a run of
    /// ProbeLength bytes.
    [[nodiscard]] int next_mapped_run() const { return mapped_run_; }

    /// Judges a run of `bytes` mapped bytes that cost `faults` page faults;
    /// `was_cached`: whether the run was in the page cache when it began.
    /// Returns how many chunks to read before the next probe: 0 to go on mapping.
    [[nodiscard]] int judge(std::uint64_t bytes, long faults, bool was_cached) {
        // A probe of large pieces that took two faults still pays.
        if (was_cached && file_faults_times_mib(faults) > bytes * MostFaultsPerMiB) {
            const int reading = read_run_;
            read_run_ = std::min(2 * read_run_, LongestReadRun);
            mapped_run_ = 0;
            return reading;
        }
        if (was_cached) read_run_ = 1;
        mapped_run_ = std::clamp(2 * mapped_run_, 1, LongestMappedRun);
        return 0;
    }

private:
    int mapped_run_ = 0;
    int read_run_ = 1;  // chunks read when the next judged run costs too much
};

}  // namespace host::posix
