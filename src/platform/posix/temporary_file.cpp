// The temporary file a new bulletin is written to, beside the file it replaces.
//
// On Linux it has no name until it is complete (O_TMPFILE), so that a killed
// run or a power cut leaves nothing behind but in the instant it gets its
// name; where the filesystem refuses that, and on other hosts, it is named
// from the start, and the next run removes what a killed one left.
//
// Its name is "mervolt~XXXXXXXX.tmp", the X's random letters and digits: a
// name of its own, whatever the bulletin is called, so that it fits beside a
// file whose name takes all the bytes a name may have, and one that no person
// gives a copy of a bulletin, so that the next run never takes a sysop's copy
// for a leftover. No dot in front: a Samba share would mark a file made under
// a dot name hidden, and the rename would keep the mark on the bulletin.
//
// The signals that end the process are held while a named file is made, so
// that the clean-up in their handler always knows of it; an unnamed one needs
// no clean-up, and as it is linked under its name the handler checks whether
// the name leads to it.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#if __has_include(<sys/random.h>)
#include <sys/random.h>
#define MERVOLT_HAS_GETRANDOM 1
#endif

#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <span>
#include <string_view>

#include "platform/posix/posix_host.h"

namespace host::posix {
namespace {

constexpr char Letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::string_view Prefix = "mervolt~";
constexpr std::size_t RandomLength = 8;  // 62^8: some 47 bits
constexpr std::string_view Extension = ".tmp";
constexpr std::size_t NameLength = Prefix.size() + RandomLength + Extension.size();

// Whether `entry` is a temporary file's name: "mervolt~XXXXXXXX.tmp".
bool is_temporary_name(std::string_view entry) {
    if (entry.size() != NameLength || !entry.starts_with(Prefix) || !entry.ends_with(Extension)) return false;
    for (const char c : entry.substr(Prefix.size(), RandomLength))
        if (c == '\0' || std::strchr(Letters, c) == nullptr) return false;
    return true;
}

// A value another account cannot guess: a name it could guess, it could take
// first in a directory it may write, and so keep the bulletin from ever being made.
// A run names two files, most nights: the kernel is asked for a few values at once.
std::uint64_t unguessable() {
    std::uint64_t value = 0;
#ifdef MERVOLT_HAS_GETRANDOM
    static std::uint64_t pool[4];
    static std::size_t pooled = 0;
    if (pooled == 0 && ::getrandom(pool, sizeof pool, 0) == static_cast<ssize_t>(sizeof pool)) pooled = 4;
    if (pooled > 0) {
        value = pool[--pooled];
        pool[pooled] = 0;
        return value;
    }
#endif
    const int source = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    const bool read = source >= 0 && ::read(source, &value, sizeof value) == static_cast<ssize_t>(sizeof value);
    if (source >= 0) ::close(source);
    if (read) return value;
    // Neither: a chroot without /dev on an old kernel. The clock's nanoseconds vary from run to run.
    struct timespec now {};
    (void)::clock_gettime(CLOCK_MONOTONIC, &now);
    return (static_cast<std::uint64_t>(now.tv_nsec) * 0x9E3779B97F4A7C15u) ^
           (static_cast<std::uint64_t>(now.tv_sec) << 32) ^ static_cast<std::uint64_t>(::getpid());
}

// The temporary file's name, where a termination signal's handler can reach it:
// named, or being linked under that name from the descriptor `linking_fd`.
Name name;
volatile int name_directory = -1;
volatile std::sig_atomic_t named = 0;
volatile std::sig_atomic_t linking = 0;
volatile int linking_fd = -1;

// Links the unnamed file `fd` into `directory` under `name`.
bool link_unnamed(int fd, int directory) {
#ifdef AT_EMPTY_PATH
    if (::linkat(fd, "", directory, name, AT_EMPTY_PATH) == 0) return true;
    // Without root's rights the kernel refuses that with ENOENT; /proc then serves.
    if (errno != ENOENT) return false;
#endif
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    return ::linkat(AT_FDCWD, path, directory, name, AT_SYMLINK_FOLLOW) == 0;
}

// Gives the temporary file a free name in `directory`: a link to the unnamed
// file `unnamed_fd`, or a new file of `mode`. Returns its descriptor, or -1.
int give_name(int directory, int unnamed_fd, mode_t mode) {
    static_assert(NameLength <= NAME_MAX);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::uint64_t value = unguessable();
        char random[RandomLength + 1] = {};
        for (char& c : std::span(random, RandomLength)) {
            c = Letters[value % 62];
            value /= 62;
        }
        linking = 0;
        std::snprintf(name, sizeof name, "%.*s%s%.*s", static_cast<int>(Prefix.size()), Prefix.data(), random,
                      static_cast<int>(Extension.size()), Extension.data());
        name_directory = directory;
        if (unnamed_fd >= 0) {
            // A signal may come as the link is made: its handler removes the
            // name if it leads to this file, so no signal need be held for it.
            // A name it finds half written leads nowhere, and is left alone.
            linking_fd = unnamed_fd;
            linking = 1;
        }
        const int fd = unnamed_fd >= 0 ? (link_unnamed(unnamed_fd, directory) ? unnamed_fd : -1)
                                       : ::openat(directory, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        const int error = errno;
        if (fd >= 0) named = 1;
        linking = 0;
        if (fd >= 0) return fd;
        errno = error;
        if (errno != EEXIST) return -1;
    }
    return -1;
}

}  // namespace

int create_temporary(int directory, mode_t mode, bool& unnamed) {
    for (;;) {
        int fd = -1;
        int error = 0;
        bool needs_name = true;
        unnamed = false;
#ifdef O_TMPFILE
        // Naming it later goes through /proc, or needs root's rights.
        if (effective_uid() == 0 || ::faccessat(AT_FDCWD, "/proc/self/fd", X_OK, AT_EACCESS) == 0) {
            fd = ::openat(directory, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
            error = errno;
            unnamed = fd >= 0;
            // A filesystem without unnamed files refuses them so; a named one serves there.
            needs_name = fd < 0 && (error == EOPNOTSUPP || error == EISDIR || error == EINVAL);
        }
#endif
        // An unnamed file needs no clean-up: only a named one is made with the signals held.
        if (needs_name) {
            sigset_t saved;
            hold_termination_signals(saved);
            fd = give_name(directory, -1, mode);
            error = errno;
            release_termination_signals(saved);
        }
        if (fd >= 0 || error != EINTR) {
            errno = error;
            return fd;
        }
        on_interrupted();
    }
}

bool name_unnamed(int fd, int directory) { return give_name(directory, fd, 0) >= 0; }

const char* temporary_name() { return name; }

void forget_temporary_file() { named = 0; }

namespace {

// A sweep of a directory for leftovers: where, and when.
struct Sweep {
    int directory;
    time_t now;
};

bool remove_if_left(const char* entry, void* context) {
    // Long enough that no live run still waits for the lock.
    constexpr time_t LongestWait = 10 * 60;
    const Sweep& sweep = *static_cast<const Sweep*>(context);
    struct stat status;
    if (is_temporary_name(entry) && ::fstatat(sweep.directory, entry, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(status.st_mode) && status.st_nlink == 1 && status.st_uid == effective_uid() &&
        sweep.now - status.st_mtim.tv_sec > LongestWait && ::unlinkat(sweep.directory, entry, 0) == 0)
        listing_removed(sweep.directory, entry);
    return false;
}

// The directories swept this run, for the rights that swept them: what a
// killed run left is there before this run began, and goes in one sweep.
struct Swept {
    dev_t device;
    ino_t inode;
    uid_t rights;
};
Swept swept[4];
std::size_t swept_count = 0;

}  // namespace

void remove_left_temporaries(int directory) {
    // The lock covers the board directory on this machine: a run through
    // another mount of a share, or another board's run whose bulletin leads
    // here too, may be writing its file this minute. A file untouched for
    // longer than a run waits for the lock belongs to no live run. Beyond its
    // name, a leftover is what a run makes: a regular file of the account in
    // use, with that one name; a file another name leads to too is someone's.
    struct stat identity;
    if (!directory_identity(directory, identity)) return;
    for (std::size_t i = 0; i < swept_count; ++i)
        if (swept[i].device == identity.st_dev && swept[i].inode == identity.st_ino &&
            swept[i].rights == effective_uid())
            return;
    Sweep sweep{directory, 0};
    struct timespec now;
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return;
    sweep.now = now.tv_sec;
    if (!for_each_entry(directory, remove_if_left, &sweep)) return;
    if (swept_count < sizeof swept / sizeof swept[0]) swept[swept_count++] = {identity.st_dev, identity.st_ino, effective_uid()};
}

void remove_temporary_file() {
    if (!named && !linking) return;
    // A root run may be acting as another account this instant, one that may
    // not remove root's file: the run's own rights come back for this, its last act.
    if (::getuid() == 0 && ::geteuid() != 0) (void)!::seteuid(0);
    if (!named) {
        // Being linked: the name is this run's only if it leads to the file being linked.
        struct stat linked, file;
        if (::fstatat(name_directory, name, &linked, AT_SYMLINK_NOFOLLOW) != 0 || ::fstat(linking_fd, &file) != 0 ||
            linked.st_dev != file.st_dev || linked.st_ino != file.st_ino)
            return;
    }
    ::unlinkat(name_directory, name, 0);
}

}  // namespace host::posix
