// Files opened for reading: the user file and the headers.
//
// Each is opened relative to its directory, which stays open with it, so that
// at the end of a scan the name can be asked whether it still leads to the
// file that was read.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>
#if defined(__linux__) && __has_include(<sys/vfs.h>)
#include <sys/vfs.h>
#define MERVOLT_HAS_STATFS 1
#endif

#include <cerrno>

#include "platform/posix/posix_host.h"

namespace host {
namespace {

// What is known of a file since it was opened, by its FileId.
struct Opened {
    int directory = -1;
    posix::PathEnd name;  // its name in that directory, and what stood there before it was opened
    uid_t rights = 0;  // the account whose rights opened it
    struct stat at_open;
    struct timespec opened_at;  // the clock as it was opened
    bool times_tell_changes = true;
    bool known = false;
    // Read onward this far; `at_end` once a read fell short right at the
    // size at open: a regular file ends there, and the read after it, which
    // would only say so, is not made.
    std::uint64_t read_to = 0;
    bool at_end = false;
};

Opened opened[FileIdCount];

Opened& opened_of(const File& file) { return opened[static_cast<int>(file.id)]; }

bool same_time(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Whether `later` is at least two seconds after `earlier`.
bool two_seconds_apart(const struct timespec& earlier, const struct timespec& later) {
    const time_t seconds = later.tv_sec - earlier.tv_sec;
    return seconds > 2 || (seconds == 2 && later.tv_nsec >= earlier.tv_nsec);
}

bool ahead_of(const struct timespec& time, const struct timespec& clock) {
    return time.tv_sec > clock.tv_sec || (time.tv_sec == clock.tv_sec && time.tv_nsec > clock.tv_nsec);
}

// Only a regular file ends: a device, a FIFO, a socket or a terminal could
// hold the nightly run for ever. A directory is refused as DOS refuses one.
void check_regular(const struct stat& status, const File& file) {
    if (S_ISDIR(status.st_mode)) posix::fail(EISDIR, file, FileOp::Open);
    if (!S_ISREG(status.st_mode)) posix::fail_code(AccessDeniedCode, file, FileOp::Open, "not a regular file");
}

// A directory that accounts besides its owner may write (its group or others,
// by mode or by an ACL, whose mask shows as the group's bits) is shared: what
// such an account put there must not steer the run. A hard link there may be
// another account's way to a file it may not read itself, which the bulletins
// would then show; a file of another account's, standing under the exact
// spelling of the name the run reads, would be read in place of the board's.
// Only root, the account whose rights are in use and the directory's owner,
// who is trusted with what the directory holds, may own what is read there.
// Nor is a header there shown in a bulletin that accounts may read who may not
// read the header: another account may have renamed one of the board's
// private files to the header's name.
void refuse_what_another_account_placed(int directory, int fd, const struct stat& status, uid_t rights,
                                        const File& file) {
    struct stat holder;
    if (!posix::others_may_write(directory, holder, file)) return;
    if (status.st_nlink > 1)
        posix::fail_code(AccessDeniedCode, file, FileOp::Open, "a hard link in a directory others may write");
    if (status.st_uid != 0 && status.st_uid != rights && status.st_uid != holder.st_uid)
        posix::fail_code(AccessDeniedCode, file, FileOp::Open,
                         "another account's file in a directory others may write");
    if (file.id == FileId::Header && posix::read_by_more_than(fd, status))
        posix::fail_code(AccessDeniedCode, file, FileOp::Open,
                         "a header others may not read, in a directory others may write");
}

// Makes the kernel ask the filesystem for `fd`'s status rather than answer
// with the one it keeps, so that the fstat() after it is the filesystem's
// answer of now: sshfs's, as its open just fetched it.
void ask_status_afresh(int fd) {
#if defined(STATX_BASIC_STATS) && defined(AT_STATX_FORCE_SYNC)
    struct statx fresh;
    (void)::statx(fd, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_BASIC_STATS, &fresh);
#else
    (void)fd;
#endif
}

// Clears the O_NONBLOCK that `fd` was opened with, so that its reads wait.
void wait_on_reads(int fd, const File& file) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) posix::fail(errno, file, FileOp::Open);
}

}  // namespace

namespace {

// Walks to `name` and opens it, unless `unless_being_replaced` and it is the bulletin being replaced.
std::optional<File> walk_and_open(FileId id, std::string_view name, bool unless_being_replaced) {
    File file{-1, id, name};
    Opened& o = opened_of(file);
    char* const shown = name_buffer(id).data();
    o.read_to = 0;
    o.at_end = false;
    o.directory = posix::walk_to(name, file, posix::LastPart::AnySpelling, o.name, shown);
    file.name = shown;
    if (unless_being_replaced && posix::is_being_replaced(o.directory, o.name)) {
        posix::act_as_self();
        posix::close_directory(o.directory);
        o.directory = -1;
        return std::nullopt;
    }
    if (o.name.exists) check_regular(o.name.status, file);

    const int fd = posix::open_not_blocking(o.directory, o.name.leaf, O_RDONLY);
    if (fd < 0) posix::fail(errno, file, FileOp::Open);
    file.handle = fd;
    o.rights = posix::effective_uid();
    posix::act_as_self();

    // A FUSE or network client may answer for the file as it saw it before:
    // with the status its last open fetched (sshfs), with pages it kept
    // across opens (sshfs with kernel_cache or auto_cache, trusting times it
    // keeps). It is asked for the status afresh and its pages are dropped, so
    // that what is read is what the server holds now.
    // The filesystem is known by the device the name was found on; a file
    // put in its place since on another is asked about once its status tells.
    bool far = o.name.exists ? posix::on_fuse_or_network(fd, o.name.status.st_dev) : posix::on_fuse_or_network(fd);
    if (far) ask_status_afresh(fd);
    if (::fstat(fd, &o.at_open) != 0) posix::fail(errno, file, FileOp::Open);
    if (!far && (!o.name.exists || o.at_open.st_dev != o.name.status.st_dev) &&
        posix::on_fuse_or_network(fd, o.at_open.st_dev)) {
        far = true;
        ask_status_afresh(fd);
        if (::fstat(fd, &o.at_open) != 0) posix::fail(errno, file, FileOp::Open);
    }
    check_regular(o.at_open, file);
    refuse_what_another_account_placed(o.directory, fd, o.at_open, o.rights, file);
    if (::clock_gettime(CLOCK_REALTIME, &o.opened_at) != 0) o.opened_at = {};
    if (far) (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    o.times_tell_changes = !far && !ahead_of(o.at_open.st_mtim, o.opened_at);
    // A regular file on a disk of this machine reads the same with O_NONBLOCK
    // as without: it stays, and a read that says EAGAIN clears it then. A
    // FUSE or network client may hand the flag to its server, which may say
    // EAGAIN where it would wait: there it is cleared at once.
    if (far) wait_on_reads(fd, file);
    o.known = true;
    return file;
}

}  // namespace

File open_for_reading(FileId id, std::string_view name) { return *walk_and_open(id, name, false); }

std::optional<File> open_header(std::string_view name) { return walk_and_open(FileId::Header, name, true); }

std::size_t single::read(const File& file, std::span<char> into, std::uint64_t at) {
    const int fd = static_cast<int>(file.handle);
    if (at != Onward)
        if (const std::optional<std::size_t> copied = posix::read_mapped(fd, at, into)) return *copied;
    Opened* const onward = at == Onward && opened_of(file).known ? &opened_of(file) : nullptr;
    if (onward != nullptr && onward->at_end) return 0;
    for (;;) {
        const ssize_t got = at == Onward ? ::read(fd, into.data(), into.size())
                                         : ::pread(fd, into.data(), into.size(), static_cast<off_t>(at));
        if (got >= 0) {
            if (onward != nullptr) {
                onward->read_to += static_cast<std::uint64_t>(got);
                onward->at_end = static_cast<std::size_t>(got) < into.size() &&
                                 onward->read_to == static_cast<std::uint64_t>(onward->at_open.st_size);
            }
            return static_cast<std::size_t>(got);
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            wait_on_reads(fd, file);  // opened without blocking: from now on the read waits
            continue;
        }
        if (errno != EINTR) posix::fail(errno, file, FileOp::Read);
        posix::on_interrupted();
    }
}

std::uint64_t size_at_open(const File& file) {
    return static_cast<std::uint64_t>(opened_of(file).at_open.st_size);
}

bool posix::allocated_whole_at_open(const File& file) {
    const struct stat& status = opened_of(file).at_open;
    return status.st_blocks >= 0 && static_cast<std::uint64_t>(status.st_blocks) * 512 >= static_cast<std::uint64_t>(status.st_size);
}

bool changed_since_open(const File& file) {
    const Opened& o = opened_of(file);
    if (posix::scan_found_file_cut(static_cast<int>(file.handle))) return true;

    // Asked by its name, with the rights that opened it: the board may have put a new file in its place.
    posix::act_as(o.rights, file);
    struct stat now;
    const bool found = ::fstatat(o.directory, o.name.leaf, &now, 0) == 0;
    const int error = errno;
    posix::act_as_self();
    if (!found && error != ENOENT) posix::fail(error, file, FileOp::Read);
    return !found || !posix::as_at_open(file, now);
}

bool written_lately(const File& file) {
    struct timespec now;
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return false;
    // A time ahead of the clock counts as lately too.
    return !two_seconds_apart(opened_of(file).at_open.st_mtim, now);
}

bool settled_at_open(const File& file) {
    const Opened& o = opened_of(file);
    return two_seconds_apart(o.at_open.st_mtim, o.opened_at) || ahead_of(o.at_open.st_mtim, o.opened_at);
}

bool times_tell_changes(const File& file) { return opened_of(file).times_tell_changes; }

std::uint64_t steady_milliseconds() {
    struct timespec now;
    if (::clock_gettime(CLOCK_MONOTONIC, &now) != 0) return 0;
    return static_cast<std::uint64_t>(now.tv_sec) * 1000 + static_cast<std::uint64_t>(now.tv_nsec) / 1'000'000;
}

void close(const File& file) {
    Opened& o = opened_of(file);
    posix::end_scan(static_cast<int>(file.handle));
    posix::close_directory(o.directory);
    o.directory = -1;
    // After EINTR the descriptor is closed all the same on Linux: nothing to retry.
    if (::close(static_cast<int>(file.handle)) != 0 && errno != EINTR) posix::fail(errno, file, FileOp::Close);
}

namespace posix {

namespace {

// FUSE and the network filesystems, whose clients may keep times they saw
// (sshfs, smbnetfs), keep them in whole seconds, or take the server's word later.
bool is_fuse_or_network(unsigned long type) {
    constexpr unsigned long untrusted[] = {
        0x65735546,  // FUSE
        0x6969,      // NFS
        0x517B,      // SMB
        0xFE534D42,  // SMB2
        0xFF534D42,  // CIFS
        0x01021997,  // 9P
        0x00C36400,  // Ceph
        0x73757245,  // Coda
        0x5346414F,  // AFS
    };
    for (const unsigned long untrusted_type : untrusted)
        if (type == untrusted_type) return true;
    return false;
}

// The filesystems' types seen so far, by device: a filesystem keeps its type
// while it is mounted, and on a share each question is a round trip.
struct KnownFilesystem {
    dev_t device;
    unsigned long type;
};
KnownFilesystem known_filesystems[8];
std::size_t known_filesystem_count = 0;

}  // namespace

unsigned long filesystem_type(int fd, dev_t device) {
#ifdef MERVOLT_HAS_STATFS
    for (std::size_t i = 0; i < known_filesystem_count; ++i)
        if (known_filesystems[i].device == device) return known_filesystems[i].type;
    struct statfs filesystem;
    if (::fstatfs(fd, &filesystem) != 0) return 0;  // not kept: the next question asks again
    const auto type = static_cast<unsigned long>(filesystem.f_type);
    if (known_filesystem_count < sizeof known_filesystems / sizeof known_filesystems[0])
        known_filesystems[known_filesystem_count++] = {device, type};
    return type;
#else
    (void)fd;
    (void)device;
    return 0;
#endif
}

bool on_fuse_or_network(int fd, dev_t device) { return is_fuse_or_network(filesystem_type(fd, device)); }

bool on_fuse_or_network(int fd) {
#ifdef MERVOLT_HAS_STATFS
    struct statfs filesystem;
    return ::fstatfs(fd, &filesystem) == 0 && is_fuse_or_network(static_cast<unsigned long>(filesystem.f_type));
#else
    (void)fd;
    return false;
#endif
}

int open_not_blocking(int directory, const char* name, int access) {
    // Long enough for the kernel to take back a lease its holder keeps (lease-break-time, 45 s by default).
    constexpr int MomentsWaitedForALease = 60 * 10;
    for (int waited = 0;; ++waited) {
        const int fd = ::openat(directory, name, access | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0) return fd;
        if (errno == EINTR) {
            on_interrupted();
        } else if ((errno == EWOULDBLOCK || errno == EAGAIN) && waited < MomentsWaitedForALease) {
            // A lease (Samba's oplock, an NFS server's delegation): its holder has been told to let go.
            sleep_a_tenth_of_a_second();
        } else {
            return -1;
        }
    }
}

bool as_at_open(const File& file, const struct stat& now) {
    const struct stat& then = opened_of(file).at_open;
    return now.st_dev == then.st_dev && now.st_ino == then.st_ino && now.st_size == then.st_size &&
           same_time(now.st_mtim, then.st_mtim) && same_time(now.st_ctim, then.st_ctim);
}


bool is_user_file(const struct stat& status) {
    // What is known of the user file stays after it is closed.
    const Opened& user_file = opened[static_cast<int>(FileId::UserFile)];
    return user_file.known && status.st_dev == user_file.at_open.st_dev && status.st_ino == user_file.at_open.st_ino;
}

}  // namespace posix
}  // namespace host
