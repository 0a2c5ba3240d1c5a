// The seam between mervolt and the machine it runs on.
//
// Everything the run needs from the host: the console, the process, and files
// by handle. Each host implements it in a folder of its own (posix/, win32/,
// dos/), and gives the run's buffers their sizes (its host_sizes.h); what all
// hosts share (the read and write loops, the keyboard break) is written once,
// in shared_host.cpp, over single calls each host makes (single_calls.h).
// Nothing else in the tree knows which host it runs on.
//
// Every file operation here checks itself: on failure it turns the host's
// error into a DOS-style code by its meaning and ends the run through
// error_stop(). None of them returns a failure to its caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "platform/error_stop.h"

namespace host {

// ---- The process and the console --------------------------------------------------------

/// Arms the keyboard break and makes a closed console harmless. Called first
/// thing, before any file is touched: where the host has owners and a root run
/// stands in a directory that belongs to another account, every file
/// operation from here on is done with that account's rights.
void start();

/// Writes to the console, never to standard output. A pending keyboard break is
/// acted on first: "^C", a line end, status 255. A failing console write is ignored.
void console_write(std::string_view text);

/// Writes to standard output: the failure line, the version. A failing write
/// is ignored: there is no one left to tell.
void output_write(std::string_view text);

/// From here on the console and standard output report a failure: where one
/// of them is the system's journal, each of its lines is marked to be kept
/// at error priority.
void begin_failure_report();

/// From here on a keyboard break is ignored: the run is already stopping.
void ignore_breaks();

[[noreturn]] void exit_process(int status);

/// The arguments after the program's name, at most `room.size()` of them, as
/// bytes the run reads: as `argv` has them where the host passes bytes, UTF-8
/// where it passes UTF-16 (Windows), so that no name is narrowed to a code
/// page on its way to a file and only ASCII digits are digits.
[[nodiscard]] std::span<const std::string_view> arguments(char** argv, std::span<std::string_view> room);

/// Sleeps a tenth of a second. A pending keyboard break is acted on first.
void sleep_a_tenth_of_a_second();

/// Locks the board directory for this run, for as long as the process
/// lives: two runs there never mix their bulletins, on one machine or on
/// several sharing the directory. Returns false while another run has it.
/// Where the filesystem cannot lock, the lock is taken. A lock that a run on
/// another machine holds, as far as this one can tell, is taken over only
/// when `take_over_unchanged` and it is unchanged since this run first found it.
[[nodiscard]] bool try_lock_board_directory(bool take_over_unchanged);

// ---- Files ------------------------------------------------------------------------------

/// An open file: the host's handle, and which file it is for the failure line.
struct File {
    std::intptr_t handle;
    FileId id;
    // As the failure line shows it: found on the disk where the host matches
    // names itself (POSIX), as given where the system does (Windows, DOS).
    // Lives for the whole run.
    std::string_view name;
};

/// Opens a regular file for reading only; anything else (a device, a pipe, a
/// socket) stops the run with code 5, for it may never end. `name` may carry a
/// path; each part of it that does not exist as spelled is matched ignoring
/// case in its directory (of several matches, the one that sorts first by
/// bytes). Where the host has owners, a link is followed only if root or the
/// account whose rights are in use made it, and a root run opens what stands
/// past a directory of another account with that account's rights.
[[nodiscard]] File open_for_reading(FileId id, std::string_view name);

/// Opens the header `name` as open_for_reading() does, its path walked once,
/// unless it is the bulletin being replaced: known by the file itself, whatever
/// the spelling, or, where that bulletin is still to be made, by its own name
/// with no link on the way. That one is left alone (nullopt): a header naming
/// it copies nothing, as it would from a bulletin just truncated.
[[nodiscard]] std::optional<File> open_header(std::string_view name);

/// The size the user file had when it was opened.
[[nodiscard]] std::uint64_t size_at_open(const File& file);

/// Reads until `into` is full or the file ends; returns the bytes read.
[[nodiscard]] std::size_t read(const File& file, std::span<char> into);

/// Reads as read() does, from byte `offset` of the file. Where a read() after it starts is the host's.
[[nodiscard]] std::size_t read_at(const File& file, std::uint64_t offset, std::span<char> into);

/// The user file is scanned in chunks: a chunk is the file's next bytes, as
/// many as the host finds best, so a record may straddle two chunks; empty at
/// the end. The file is mapped where that costs less than reading it (the
/// POSIX host judges by the page faults), and its end is where the size at
/// open puts it. A chunk's bytes stay valid until release_chunk(). One file
/// is scanned at a time.
[[nodiscard]] std::span<const unsigned char> next_chunk(const File& file);

/// Done with a chunk. A file found cut short under a chunk (where the host
/// maps it, what lay past the new end read as zeros) ends the scan there: the
/// next chunk is empty, and changed_since_open() says so. A page that could
/// not be read from the disk stops the run with 161.
void release_chunk(const File& file, std::span<const unsigned char> chunk);

/// Whether the chunk last given is in memory and mapped already, as far as
/// the host can tell (read into a buffer, or mapped from large pieces of the
/// page cache): touching its bytes costs no page fault.
[[nodiscard]] bool chunk_in_memory(const File& file);

/// Only where the host keeps candidates' bytes (KeepsCandidateBytes in its
/// host_sizes.h): as the user file's record at `record` enters the ranking
/// table in place `slot` (below RankCandidates), keeps the bytes the ranks
/// show of it, its name, location and both totals, in place of any kept
/// there before. `record` is in the chunk last given, or whole elsewhere.
void keep_candidate(unsigned slot, const unsigned char* record);

/// Puts the bytes kept of the record in place `slot` into the record at
/// `into`, at their offsets, its excluded flag 0. False where the host had no
/// room to keep them in this reading: the record must be read again.
[[nodiscard]] bool kept_candidate(unsigned slot, unsigned char* into);

/// Whether the file may have changed since it was opened: its size, times or
/// identity under its name differ, or it was found cut short under a chunk.
[[nodiscard]] bool changed_since_open(const File& file);

/// Whether the file had been written within two seconds of now, as its times
/// at open tell: a board may have been caught in the middle of a write.
[[nodiscard]] bool written_lately(const File& file);

/// Whether the file's last write was at least two seconds (a FAT disk's
/// granularity) before it was opened. A file's times change as a write
/// begins, not as it ends: one written just before it was opened may have
/// been read half old and half new, and its times at the end show nothing.
/// A time ahead of the clock tells nothing either way (a clock that starts
/// in the past, a disk's local times read as UTC, a server's clock): true,
/// and times_tell_changes() is false, so that the bytes decide.
[[nodiscard]] bool settled_at_open(const File& file);

/// Whether the file's times tell every change of it. A FUSE or network
/// filesystem's client, or a share's, may keep the times it saw, or keep them
/// in whole seconds, and a time ahead of the clock tells nothing: there a
/// reading is final only when another, two seconds later, reads the same bytes.
[[nodiscard]] bool times_tell_changes(const File& file);

/// Milliseconds on a clock that only goes forward, from a moment of the
/// host's choosing: how far apart two readings are, whatever the time of day
/// says, so that a clock set wrong can make no wait longer. Only where a
/// file's times may mislead (TimesMayMislead).
[[nodiscard]] std::uint64_t steady_milliseconds();

void close(const File& file);

/// Standard output as a file the run writes a preview to: a write that fails
/// stops the run with its code, as a bulletin's does.
[[nodiscard]] File standard_output();

/// Whether `file` is the very file standard output writes to: a preview that
/// copied it into itself would never end.
[[nodiscard]] bool is_standard_output(const File& file);

/// Appends `line` to the log `name`, whole or not at all: made if it is
/// missing, with the rights and the care of a bulletin (a link or a file that
/// another account placed in a directory others may write is refused).
void append_to_log(std::string_view name, std::string_view line);

/// The local date and time, and how far ahead of UTC it is where the host knows.
struct LocalTime {
    int year, month, day, hour, minute, second;
    bool offset_known;
    int offset_minutes;
};
[[nodiscard]] LocalTime local_time();

/// Whether the host takes the name `base` for a device rather than a file
/// (on Windows and DOS, whatever stands in the directory).
[[nodiscard]] bool names_a_device(std::string_view base);

// ---- Replacing a bulletin ---------------------------------------------------------------
// A bulletin is written to a temporary file beside it and takes the old one's
// place only when complete, so callers never see half a bulletin. One
// replacement is in progress at a time.

/// Finds the bulletin `name` in the current directory ignoring case, fails with
/// code 5 if the existing one is read-only, not a file, or the user file, and
/// creates the temporary file that will replace it.
[[nodiscard]] File begin_replacement(FileId id, std::string_view name);

void write(const File& file, std::span<const char> bytes);

/// Flushes the new bulletin to disk, closes it and renames it over the old one.
void finish_replacement(const File& file);


/// Removes the temporary file of an unfinished replacement; the old bulletin stays.
void abandon_replacement();

}  // namespace host
