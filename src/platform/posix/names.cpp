// Paths walked one directory at a time, names found ignoring case.
//
// Every part of a path is looked up in the directory opened before it, and
// every link on the way is read and followed here, so that each one can be
// asked who made it: a link is followed only when root or the account whose
// rights are in use made it. Another account that may write a directory on
// the way cannot steer the run with one. Rights only narrow along a walk: a
// root run takes the rights of the first directory's owner that is another
// account (identity.cpp), and keeps them to the walk's end.
//
// A part that does not exist as spelled takes the entry of its directory that
// matches ignoring case; of several, the one that sorts first by bytes,
// whatever order the directory keeps them in. Only the names mervolt is given
// are matched so: a link's text is its maker's, and is followed as the kernel
// follows it.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/ascii_case.h"
#include "platform/posix/posix_host.h"

namespace host::posix {
namespace {

constexpr int MaxLinksFollowed = 40;

// The board directory, the run's working directory: opened once, and walked
// from by every relative path. An open directory stays the one it was.
int board = -1;
dev_t board_device = 0;
ino_t board_inode = 0;
uid_t board_owner = 0;
uid_t board_rights = 0;  // the account whose rights opened it

// A directory's entries, listed once a run and kept with the changes the run
// makes there itself: both bulletins stand in the board directory, whose
// names are matched for each and swept for leftovers. One directory is kept
// at a time, for the rights that listed it. Each name is followed by a zero;
// a name the run removed starts with '/', which no name holds.
struct Listing {
    bool kept = false;
    dev_t device = 0;
    ino_t inode = 0;
    uid_t rights = 0;
    std::size_t length = 0;
    char names[256 * 1024];
};
Listing listing;

// Whether the listing kept is `directory`'s, for the rights in use.
bool listing_of(const struct stat& directory) {
    return listing.kept && listing.device == directory.st_dev && listing.inode == directory.st_ino &&
           listing.rights == effective_uid();
}

// Adds `name` to the listing; false where it has no room left.
bool add_to_listing(const char* name) {
    const std::size_t length = std::strlen(name) + 1;
    if (listing.length + length > sizeof listing.names) return false;
    std::memcpy(listing.names + listing.length, name, length);
    listing.length += length;
    return true;
}

// Lists `directory` into `listing`; false where it cannot be listed, or
// holds more names than the listing keeps.
bool list(int directory, const struct stat& status) {
    listing.kept = false;
    listing.length = 0;
#if defined(__linux__) && defined(_GNU_SOURCE)  // getdents64(): glibc's, where GNU names are declared
    // Opened afresh, so that the rights in use are the ones asked whether they
    // may list it; the board directory's own descriptor serves the rights that
    // opened it, the first time it is listed (its offset is at the start then).
    static bool board_read = false;
    const bool through_board = directory == board && board >= 0 && !board_read && effective_uid() == board_rights;
    const int entries = through_board ? board : ::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (entries < 0) return false;
    if (through_board) board_read = true;
    const auto done = [&] {
        if (!through_board) ::close(entries);
    };
    alignas(8) static char buffer[32 * 1024];
    for (;;) {
        const ssize_t got = ::getdents64(entries, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            done();
            if (got < 0) return false;
            break;
        }
        for (ssize_t at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
            at += entry->d_reclen;
            if (!add_to_listing(entry->d_name)) {
                done();
                return false;
            }
        }
    }
#else
    DIR* const entries = open_listing(directory);
    if (entries == nullptr) return false;
    while (const struct dirent* entry = ::readdir(entries)) {
        if (!add_to_listing(entry->d_name)) {
            ::closedir(entries);
            return false;
        }
    }
    ::closedir(entries);
#endif
    listing.kept = true;
    listing.device = status.st_dev;
    listing.inode = status.st_ino;
    listing.rights = effective_uid();
    return true;
}

#if defined(STATX_BASIC_STATS) && defined(STATX_ATTR_APPEND) && defined(STATX_ATTR_IMMUTABLE)
#define MERVOLT_HAS_STATX_FLAGS 1
constexpr std::uint64_t KeepingFlags = STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE;
#ifdef STATX_ATTR_MOUNT_ROOT
// A file that is a mount of its own (a bind mount, read-only perhaps) answers
// for its rights by its mount: where that cannot be told, its flags tell too little.
constexpr std::uint64_t MountRoot = STATX_ATTR_MOUNT_ROOT;
#else
constexpr std::uint64_t MountRoot = 0;
#endif

// The status statx() told, as stat() tells it.
void as_stat(const struct statx& told, struct stat& status) {
    status = {};
    status.st_dev = makedev(told.stx_dev_major, told.stx_dev_minor);
    status.st_ino = told.stx_ino;
    status.st_mode = told.stx_mode;
    status.st_nlink = told.stx_nlink;
    status.st_uid = told.stx_uid;
    status.st_gid = told.stx_gid;
    status.st_rdev = makedev(told.stx_rdev_major, told.stx_rdev_minor);
    status.st_size = static_cast<off_t>(told.stx_size);
    status.st_blksize = static_cast<blksize_t>(told.stx_blksize);
    status.st_blocks = static_cast<blkcnt_t>(told.stx_blocks);
    status.st_atim = {static_cast<time_t>(told.stx_atime.tv_sec), static_cast<long>(told.stx_atime.tv_nsec)};
    status.st_mtim = {static_cast<time_t>(told.stx_mtime.tv_sec), static_cast<long>(told.stx_mtime.tv_nsec)};
    status.st_ctim = {static_cast<time_t>(told.stx_ctime.tv_sec), static_cast<long>(told.stx_ctime.tv_nsec)};
}
#endif

// What the last look_up() that found an entry was told of its append-only
// and immutable flags: whether the filesystem told them (and that the entry
// is no mount of its own), and whether either is set.
bool looked_up_flags_told = false;
bool looked_up_keeps_name = false;

// The status of `name` in `directory`, a link not followed; false when there is no such entry.
bool look_up(int directory, const char* name, struct stat& status, const File& file) {
    looked_up_flags_told = false;
    looked_up_keeps_name = false;
#ifdef MERVOLT_HAS_STATX_FLAGS
    struct statx told;
    const int asked = ::statx(directory, name, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &told);
    if (asked == 0 && (told.stx_mask & STATX_BASIC_STATS) == STATX_BASIC_STATS) {
        as_stat(told, status);
        looked_up_flags_told = MountRoot != 0 && (told.stx_attributes_mask & (KeepingFlags | MountRoot)) ==
                                                     (KeepingFlags | MountRoot) &&
                               (told.stx_attributes & MountRoot) == 0;
        looked_up_keeps_name = (told.stx_attributes & KeepingFlags) != 0;
        return true;
    }
    // A statx() refused (a sandbox's filter may answer EPERM or ENOSYS) or
    // short of the basic status: fstatat() answers.
    if ((asked == 0 || errno == EPERM || errno == ENOSYS) && ::fstatat(directory, name, &status, AT_SYMLINK_NOFOLLOW) == 0)
        return true;
#else
    if (::fstatat(directory, name, &status, AT_SYMLINK_NOFOLLOW) == 0) return true;
#endif
    if (errno != ENOENT) fail(errno, file, FileOp::Open);
    return false;
}

// What match_in() looks for in a listing, and what it found.
struct Match {
    std::string_view part;
    Name* out;
    bool exact = false;    // `part` itself is listed
    bool matched = false;  // `out` holds a name that matches ignoring case
};

bool consider(const char* entry, void* context) {
    Match& match = *static_cast<Match*>(context);
    const std::string_view name = entry;
    if (name == match.part) {
        match.exact = true;
        return true;
    }
    if (!equal_ignoring_case(name, match.part)) return false;
    if (!match.matched || std::memcmp(name.data(), *match.out, name.size()) < 0)
        std::memcpy(*match.out, name.data(), name.size());
    match.matched = true;
    return false;
}

// Puts in `out` the entry of `directory` that `part` names and returns whether
// it exists, with its status. It is `part` itself when that exists (or, with
// `as_stored`, when the directory lists it so), else, unless `exactly`, the
// first by bytes that matches ignoring case, else `part` as spelled.
bool match_in(int directory, std::string_view part, bool as_stored, bool exactly, Name& out, struct stat& status,
              const File& file) {
    std::memcpy(out, part.data(), part.size());
    out[part.size()] = '\0';
    // A filesystem that ignores case finds any spelling: its listing tells the one it keeps.
    const bool found = look_up(directory, out, status, file);
    if (found && (!as_stored || part == "." || part == "..")) return true;
    if (!found && exactly) return false;

    Match match{part, &out};
    if (!for_each_entry(directory, consider, &match)) return found;
    if (match.exact) {
        std::memcpy(out, part.data(), part.size());
        if (found) return true;  // the status already asked is that name's
    }
    return look_up(directory, out, status, file);
}

// Reads the link `name` of `directory` into `target`, if root or the account
// whose rights are in use made it; another account's link stops the run, as
// does a link with more than one name in a directory others may write.
// Returns false when `name` is no longer a link: the caller looks again.
bool read_link(int directory, const char* name, char (&target)[PATH_MAX], const File& file) {
    struct stat status;
    ssize_t length;
#ifdef O_PATH
    // The link itself, held open: who made it and what it says come from the same one.
    const int link = ::openat(directory, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (link < 0) fail(errno, file, FileOp::Open);
    const bool is_link = ::fstat(link, &status) == 0 && S_ISLNK(status.st_mode);
    length = is_link ? ::readlinkat(link, "", target, sizeof target - 1) : 0;
    const int error = errno;
    ::close(link);
    if (!is_link) return false;
#else
    if (::fstatat(directory, name, &status, AT_SYMLINK_NOFOLLOW) != 0) fail(errno, file, FileOp::Open);
    if (!S_ISLNK(status.st_mode)) return false;
    length = ::readlinkat(directory, name, target, sizeof target - 1);
    const int error = errno;
    struct stat after;
    if (::fstatat(directory, name, &after, AT_SYMLINK_NOFOLLOW) != 0 || after.st_ino != status.st_ino) return false;
#endif
    if (status.st_uid != 0 && status.st_uid != effective_uid())
        fail_code(AccessDeniedCode, file, FileOp::Open, "a link made by another account");
    // A second name of such a link, in a directory another account may write,
    // may be that account's: made there, it would lead where the link's maker
    // chose, but from a name and for a file of the other account's choosing.
    struct stat holder;
    if (status.st_nlink > 1 && others_may_write(directory, holder, file))
        fail_code(AccessDeniedCode, file, FileOp::Open, "a hard link in a directory others may write");
    if (length < 0) fail(error, file, FileOp::Open);
    target[length] = '\0';
    return true;
}

int open_start(const char* path, const File& file) {
    if (*path != '/' && board >= 0) return board;
    const int directory = ::open(*path == '/' ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) fail(errno, file, FileOp::Open);
    if (*path == '/') return directory;
    struct stat status;
    if (!working_directory_status(status)) fail(errno, file, FileOp::Open);
    board = directory;
    board_device = status.st_dev;
    board_inode = status.st_ino;
    board_owner = status.st_uid;
    board_rights = effective_uid();
    return board;
}

}  // namespace

namespace {

// The working directory's status, and its flags where the same question told them.
struct stat working_directory;
bool working_directory_asked = false;
bool working_directory_flags_told = false;
const char* working_directory_keeps = nullptr;

}  // namespace

bool working_directory_status(struct stat& status) {
    // "." leads to the working directory, however it is renamed meanwhile:
    // a descriptor opened on "." is that directory too.
    if (!working_directory_asked) {
#ifdef MERVOLT_HAS_STATX_FLAGS
        // statx() tells the append-only and immutable flags with the status,
        // where the filesystem keeps them, so that they need no question of their own.
        struct statx told;
        if (::statx(AT_FDCWD, ".", 0, STATX_BASIC_STATS, &told) == 0 &&
            (told.stx_mask & STATX_BASIC_STATS) == STATX_BASIC_STATS) {
            as_stat(told, working_directory);
            working_directory_flags_told = (told.stx_attributes_mask & KeepingFlags) == KeepingFlags;
            if ((told.stx_attributes & STATX_ATTR_APPEND) != 0)
                working_directory_keeps = "its directory is append-only";
            else if ((told.stx_attributes & STATX_ATTR_IMMUTABLE) != 0)
                working_directory_keeps = "its directory is immutable";
            working_directory_asked = true;
        }
#endif
        if (!working_directory_asked) {
            if (::stat(".", &working_directory) != 0) return false;
            working_directory_asked = true;
        }
    }
    status = working_directory;
    return true;
}

bool working_directory_flags(const struct stat& identity, const char*& keeps) {
    if (!working_directory_asked || !working_directory_flags_told || identity.st_dev != working_directory.st_dev ||
        identity.st_ino != working_directory.st_ino)
        return false;
    keeps = working_directory_keeps;
    return true;
}

bool is_board_directory(int directory) { return directory >= 0 && directory == board; }

bool only_own_accounts_write(int directory) {
    // The board directory's mode, as the run's start found it: only its owner
    // and root may change a mode (an ACL's mask included), so while it is
    // root's or the account's whose rights are in use and neither its group
    // nor others may write it, no other account can have placed anything
    // there since, nor make it shared.
    struct stat status;
    return directory == board && board >= 0 && working_directory_status(status) &&
           (status.st_mode & (S_IWGRP | S_IWOTH)) == 0 && (status.st_uid == 0 || status.st_uid == effective_uid());
}

bool others_may_write(int directory, struct stat& holder, const File& file) {
    // Asked afresh but where only_own_accounts_write() holds: the answer may
    // change during a run, and on a share each question is a round trip.
    if (only_own_accounts_write(directory) && working_directory_status(holder)) return false;
    if (::fstat(directory, &holder) != 0) fail(errno, file, FileOp::Open);
    return (holder.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

bool is_sticky(const struct stat& holder) {
#ifdef S_ISVTX
    return (holder.st_mode & S_ISVTX) != 0;
#else
    return (holder.st_mode & 01000) != 0;  // XSI names the bit; it is the same on every host
#endif
}

bool directory_identity(int directory, struct stat& status) {
    if (directory == board && board >= 0) {
        status.st_dev = board_device;
        status.st_ino = board_inode;
        status.st_uid = board_owner;
        return true;
    }
    return ::fstat(directory, &status) == 0;
}

void close_directory(int directory) {
    if (directory >= 0 && directory != board) ::close(directory);
}

bool for_each_entry(int directory, bool (*each)(const char* name, void* context), void* context) {
    struct stat status;
    if (!directory_identity(directory, status)) return false;
    if (listing_of(status) || list(directory, status)) {
        for (std::size_t at = 0; at < listing.length; at += std::strlen(listing.names + at) + 1)
            if (listing.names[at] != '/' && each(listing.names + at, context)) break;
        return true;
    }
    // More names than the listing keeps: read afresh each time.
    DIR* const entries = open_listing(directory);
    if (entries == nullptr) return false;
    while (const struct dirent* entry = ::readdir(entries))
        if (each(entry->d_name, context)) break;
    ::closedir(entries);
    return true;
}

void listing_removed(int directory, const char* name) {
    struct stat status;
    if (!listing.kept || !directory_identity(directory, status) || !listing_of(status)) return;
    for (std::size_t at = 0; at < listing.length; at += std::strlen(listing.names + at) + 1)
        if (std::strcmp(listing.names + at, name) == 0) listing.names[at] = '/';
}

void listing_added(int directory, const char* name) {
    struct stat status;
    if (!listing.kept || !directory_identity(directory, status) || !listing_of(status)) return;
    for (std::size_t at = 0; at < listing.length; at += std::strlen(listing.names + at) + 1)
        if (std::strcmp(listing.names + at, name) == 0) return;
    const std::size_t length = std::strlen(name) + 1;
    if (listing.length + length > sizeof listing.names) {
        listing.kept = false;  // listed afresh when next asked
        return;
    }
    std::memcpy(listing.names + listing.length, name, length);
    listing.length += length;
}

DIR* open_listing(int directory) {
    const int listing = ::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* const entries = listing < 0 ? nullptr : ::fdopendir(listing);
    if (entries == nullptr && listing >= 0) ::close(listing);
    return entries;
}

int walk_to(std::string_view path, const File& file, LastPart last_part, PathEnd& end, char* shown) {
    // Views are cut by hand: substr() would bring in the C++ library for its bounds check alone.
    if (path.size() >= PATH_MAX) path = {path.data(), PATH_MAX - 1};
    std::memcpy(shown, path.data(), path.size());
    shown[path.size()] = '\0';

    // What is left to walk: the path as given, until a link puts its own text in front of the rest.
    static char pending[PATH_MAX];
    std::memcpy(pending, shown, path.size() + 1);
    bool as_given = true;  // parts found are shown in the failure line while still in the path as given
    std::size_t link_text_end = 0;  // the bytes of `pending` before it are links' text, matched exactly
    int directory = open_start(pending, file);
    for (std::size_t start = 0, links = 0;;) {
        narrow_to_owner_of(directory, file);
        const std::string_view rest = pending + start;
        const std::size_t slash = rest.find('/');
        const bool last = slash == std::string_view::npos;
        std::string_view part{rest.data(), last ? rest.size() : slash};
        if (part.size() > NAME_MAX) fail(ENAMETOOLONG, file, FileOp::Open);
        if (!last && (part.empty() || part == ".")) {
            start += slash + 1;
            continue;
        }
        if (part.empty()) part = ".";  // "dir/" names the directory, and opening that as a file is refused

        Name name;
        struct stat status;
        const bool exists = match_in(directory, part, last && last_part == LastPart::AsStored, start < link_text_end,
                                     name, status, file);
        if (as_given && part != ".") std::memcpy(shown + start, name, part.size());
        if (exists && S_ISLNK(status.st_mode)) {
            if (++links > MaxLinksFollowed) fail(ELOOP, file, FileOp::Open);
            char target[PATH_MAX];
            if (!read_link(directory, name, target, file)) continue;  // changed under us: look again
            // The link's text, then what was left after it.
            const std::size_t target_length = std::strlen(target);
            const std::size_t after = last ? 0 : rest.size() - slash;
            if (target_length == 0) fail(ENOENT, file, FileOp::Open);
            if (target_length + after >= PATH_MAX) fail(ENAMETOOLONG, file, FileOp::Open);
            // What is left of an earlier link's text stays its text.
            const std::size_t part_end = start + part.size();
            link_text_end = target_length + (link_text_end > part_end ? link_text_end - part_end : 0);
            std::memmove(pending + target_length, rest.data() + (last ? rest.size() : slash), after);
            std::memcpy(pending, target, target_length);
            pending[target_length + after] = '\0';
            as_given = false;
            start = 0;
            if (pending[0] == '/') {
                close_directory(directory);
                directory = open_start(pending, file);
            }
            continue;
        }
        if (last) {
            std::memcpy(end.leaf, name, sizeof name);
            end.exists = exists;
            end.through_link = links > 0;
            end.status = status;
            end.flags_told = exists && looked_up_flags_told;
            end.keeps_name = exists && looked_up_keeps_name;
            return directory;
        }

        const int next = ::openat(directory, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            // Made a link since it was looked up: look again.
            if (errno == ELOOP && ++links <= MaxLinksFollowed) continue;
            // A directory missing on the way, or a file standing in its place: the path is not found.
            fail(errno == ENOENT || errno == ENOTDIR ? ENOTDIR : errno, file, FileOp::Open);
        }
        close_directory(directory);
        directory = next;
        start += slash + 1;
    }
}

}  // namespace host::posix
