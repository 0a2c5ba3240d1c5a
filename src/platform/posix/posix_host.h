// What the POSIX host's files share; nothing outside this folder includes it.
//
// console.cpp   the console, the keyboard break and the other signals
// identity.cpp  acting with the rights of a directory's owner
// errors.cpp    host errors to DOS codes
// names.cpp     paths walked one directory at a time, links checked, names found ignoring case
// files.cpp     files opened for reading, and whether they changed
// mapping.cpp   the user file's chunks
// replacement.cpp  a new bulletin put in place of the old one
// temporary_file.cpp  the file a new bulletin is written to
// board_lock.cpp      one run at a time in a board directory
#pragma once

#include <dirent.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "platform/host.h"
#include "platform/single_calls.h"

namespace host::posix {

// ---- console.cpp ----

/// A slow call came back interrupted: a pending break ends the run here;
/// otherwise the caller retries.
void on_interrupted();

/// Holds the signals that end the process while a named temporary file comes
/// into being, so that the clean-up always knows about it.
void hold_termination_signals(sigset_t& saved);
void release_termination_signals(const sigset_t& saved);

// ---- identity.cpp ----

/// The effective user: the account whose rights are in use. Kept as the
/// changes of rights below leave it, so that asking costs no call.
[[nodiscard]] uid_t effective_uid();

/// A root run in a directory of another account: takes that account's rights
/// for good. Otherwise changes nothing.
void act_as_owner_of_current_directory();

/// While root's rights are in use: takes those of `directory`'s owner, if that
/// is another account, until act_as_self(). Rights only narrow: acting as an
/// account already, nothing changes.
void narrow_to_owner_of(int directory, const File& file);

/// While root: takes the rights of `account` (one a walk narrowed to before)
/// until act_as_self(). Nothing changes for root's own account.
void act_as(uid_t account, const File& file);

/// Back to the run's own rights.
void act_as_self();

// ---- errors.cpp ----

[[nodiscard]] int dos_code(int error, FileOp op);
[[noreturn]] void fail(int error, const File& file, FileOp op);
[[noreturn]] void fail_code(int code, const File& file, FileOp op, std::string_view reason = {});

// ---- names.cpp ----

using Name = char[NAME_MAX + 1];

/// What the last part of a walked path is matched to: an entry whatever its
/// spelling, or the spelling the directory keeps (the name a file is
/// replaced under, where the filesystem ignores case).
enum class LastPart { AnySpelling, AsStored };

/// Where a walk ends: the last part's name in its directory, whether it
/// exists, and its status (never a link: links are followed).
struct PathEnd {
    Name leaf;
    bool exists;
    bool through_link;  // a link was followed on the way
    struct stat status;
    // Whether the filesystem told the last part's append-only and immutable
    // flags with its status (and that it is no mount of its own), and whether
    // either is set.
    bool flags_told;
    bool keeps_name;
};

/// Walks `path` one directory at a time, each part matched ignoring case (a
/// link's text as the kernel matches it) and each link followed only if root
/// or the account whose rights are in use made it, and returns the open directory that holds the last part. A root
/// run narrows its rights to the first directory owner on the way that is
/// another account, and the walk leaves them so (act_as_self() ends that).
/// `shown` is the path as found, for the failure line. Failures stop the run
/// as an open of `file` would.
[[nodiscard]] int walk_to(std::string_view path, const File& file, LastPart last_part, PathEnd& end, char* shown);

/// Whether accounts besides `directory`'s owner may write it: its group or
/// others, by mode or by an ACL, whose mask shows as the group's bits. What
/// such an account put there must not steer the run. `holder` gets the
/// directory's status.
[[nodiscard]] bool others_may_write(int directory, struct stat& holder, const File& file);

/// Whether `directory` is the board directory and no account but root and the
/// one whose rights are in use may write it or change its mode: what stands
/// there is theirs, and a name leads to what it led to when looked up unless
/// they changed it. Known without a call.
[[nodiscard]] bool only_own_accounts_write(int directory);

/// Whether the directory of status `holder` is sticky: an account may remove
/// or replace only its own files there, and a run leaves another account's
/// file to its maker, whatever the run's rights would let it do.
[[nodiscard]] bool is_sticky(const struct stat& holder);

/// The status of `directory` as far as its identity (device, inode) and
/// owner go: the board directory's as it was first opened, another's asked.
[[nodiscard]] bool directory_identity(int directory, struct stat& status);

/// The status of the working directory, the board directory: asked once a
/// run, for its identity and owner; false with errno where it cannot be.
[[nodiscard]] bool working_directory_status(struct stat& status);

/// Where the working directory's status told its flags too (statx(), on a
/// filesystem that keeps them) and `identity` is its: puts in `keeps` what
/// what_keeps_names() would say of it, and returns true.
[[nodiscard]] bool working_directory_flags(const struct stat& identity, const char*& keeps);

/// Whether `directory` is the board directory, as walks start from it: its identity is known without a call.
[[nodiscard]] bool is_board_directory(int directory);

/// Closes a directory walk_to() returned, unless it is the board directory,
/// which stays open for the run.
void close_directory(int directory);

/// Calls `each` with the name of every entry of `directory`, until it returns
/// true. The directory is listed once a run for the rights in use, and the
/// listing kept with the changes the run makes there (listing_removed(),
/// listing_added()); false where it cannot be listed.
[[nodiscard]] bool for_each_entry(int directory, bool (*each)(const char* name, void* context), void* context);

/// This run removed `name` from `directory`, or gave a file that name there.
void listing_removed(int directory, const char* name);
void listing_added(int directory, const char* name);

/// The entries of `directory`, read from a descriptor of its own (closedir()
/// ends it), or nullptr where it cannot be listed.
[[nodiscard]] DIR* open_listing(int directory);


// ---- files.cpp ----

/// Opens `name` in `directory` with `access` (O_RDONLY or O_WRONLY), a link
/// not followed, without blocking: a FIFO put in the place of a regular file
/// cannot hold the run. A lease another process holds on the file is waited
/// for, as a plain open waits for it. Returns the descriptor, or -1 with errno.
[[nodiscard]] int open_not_blocking(int directory, const char* name, int access);

/// Whether `fd`'s file lies on FUSE or a network filesystem, whose client may
/// keep what it saw of a file's times, or answer for attributes it cannot keep.
[[nodiscard]] bool on_fuse_or_network(int fd);

/// As on_fuse_or_network(fd), for `fd` on the filesystem of `device`: asked
/// once a run for each filesystem.
[[nodiscard]] bool on_fuse_or_network(int fd, dev_t device);

/// The type of the filesystem of `device`, which `fd` lies on (statfs's
/// f_type), asked once a run for each; 0 where the host cannot tell.
[[nodiscard]] unsigned long filesystem_type(int fd, dev_t device);

/// Whether `now`, the file's status, is as it was when `file` was opened:
/// the same file, size and times.
[[nodiscard]] bool as_at_open(const File& file, const struct stat& now);

/// Whether `file`'s blocks, as its open found them, held at least its size:
/// a file with a hole takes fewer blocks than its size, one without may take
/// more (a filesystem's own blocks for it, space kept past its end).
[[nodiscard]] bool allocated_whole_at_open(const File& file);

/// The user file's identity at open, for a bulletin that would lead to it.
[[nodiscard]] bool is_user_file(const struct stat& status);

// ---- mapping.cpp ----

/// The chunk of a mapped file for a page of `page_size` bytes: a whole number
/// of pages, about 2 MiB, so that the kernel can map large pages whole.
[[nodiscard]] constexpr std::size_t chunk_size(std::size_t page_size) {
    constexpr std::size_t Wanted = 2 * 1024 * 1024;
    return page_size >= Wanted ? page_size : (Wanted + page_size - 1) / page_size * page_size;
}

/// The start of the page that holds byte `offset` of a file, or of memory: both start on a page.
[[nodiscard]] constexpr std::size_t page_start(std::size_t offset, std::size_t page_size) {
    return offset - offset % page_size;
}

/// Arms the handler that turns a mapped page the file no longer holds into zeros.
void arm_mapping_faults();

/// Forgets the user file's scan when the file is closed.
void end_scan(int fd);

/// Whether a chunk of `fd`'s scan found the file cut short, or its reads fell
/// short of the size at open.
[[nodiscard]] bool scan_found_file_cut(int fd);

/// Copies `into.size()` bytes of `fd`'s file from `offset` out of the scan's
/// mapping, where it still holds them all and the file had no holes; nullopt
/// where it does not, or the copy found the file cut short (read() then
/// tells what the file holds).
[[nodiscard]] std::optional<std::size_t> read_mapped(int fd, std::uint64_t offset, std::span<char> into);

// ---- replacement.cpp ----

/// Whether what `end` names in `directory`, as a walk found it, is the
/// bulletin being replaced: the same file, or where that is still to be made,
/// the same name in the same directory with no link on the way.
[[nodiscard]] bool is_being_replaced(int directory, const PathEnd& end);

/// Whether the bulletin being made may be read by accounts that the mode of
/// the file `fd` (its status `status`) does not let read it: others, or its
/// group where the file's group differs or an ACL may name more accounts.
/// False while no bulletin is being made.
[[nodiscard]] bool read_by_more_than(int fd, const struct stat& status);

/// Why `directory` keeps every name it is given (append-only, immutable), so
/// that nothing made there could be renamed or removed; nullptr when it does not.
/// `identity`, where the caller knows it, is `directory`'s status: the answer
/// is then kept for the run, as it is for the board directory's.
[[nodiscard]] const char* what_keeps_names(int directory, const struct stat* identity = nullptr);

// ---- temporary_file.cpp ----

/// Creates the new bulletin's file in `directory`, beside the file it
/// replaces, with `mode`: unnamed where the host allows it (`unnamed` says
/// so), named otherwise. Returns its descriptor, or -1 with errno.
[[nodiscard]] int create_temporary(int directory, mode_t mode, bool& unnamed);

/// Gives the unnamed file `fd` its temporary name in `directory`. Returns
/// false with errno when it cannot.
[[nodiscard]] bool name_unnamed(int fd, int directory);

/// The temporary file's name in its directory, once it has one.
[[nodiscard]] const char* temporary_name();

/// The temporary file took the target's name, or is gone: nothing to remove.
void forget_temporary_file();

/// Removes the named temporary file of an unfinished replacement; also from a
/// termination signal's handler. Async-signal-safe.
void remove_temporary_file();

/// Removes the named temporary files in `directory` that runs killed before
/// their clean-up left: regular files of the account whose rights are in use,
/// with one link, untouched for longer than any live run waits.
void remove_left_temporaries(int directory);

// ---- board_lock.cpp ----

/// Whether this run holds the board directory's lock, so that no other run is at work beside it.
[[nodiscard]] bool board_directory_locked();

/// Removes the lock file, if this run holds the lock, as the run ends.
/// With the rights that made it. Async-signal-safe.
void release_board_lock();

}  // namespace host::posix
