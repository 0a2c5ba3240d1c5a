// The board directory's lock: one run at a time writes its bulletins.
//
// The lock is a lock on ".mervolt.lock" in the board directory, a file only
// the account whose rights are in use may open: an account that may merely
// read the directory cannot hold the lock and keep every run waiting. The
// kernel lets the lock go however the process ends, SIGKILL and a crash
// included; a run that ends removes the name as it goes, and the next run
// takes over a name a killed run left.
//
// A killed run of another account (a sysop's by hand, in a board shared with
// a group) leaves a name of that account's. Its file is a lock like any: a run
// waits while a run holds it, and once none does, removes it and makes its
// own. Where the name cannot be had so (a link or anything but a file, a file
// that cannot be opened to tell, another account's in a sticky directory, one
// the directory does not let the run remove), the run stops.
#include <fcntl.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>
#if defined(__linux__) && __has_include(<sys/xattr.h>)
#include <sys/xattr.h>
#define MERVOLT_HAS_XATTR 1
#endif

#include <cerrno>
#include <csignal>
#include <cstdint>

#include "platform/posix/posix_host.h"

namespace host {
namespace {

constexpr char LockName[] = ".mervolt.lock";

int board_directory = -1;  // held open until the process ends
int lock = -1;             // the lock file, locked while the lock is held
bool lock_is_own = false;  // `lock` is this account's file, open to write: not one only looked at
volatile std::sig_atomic_t held = 0;

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// A link or anything but a file under the lock's name, or another account's
// file that cannot be told free or removed: a name that cannot be had is no
// free lock.
[[noreturn]] void refuse_planted_lock() {
    const File directory{-1, FileId::BoardDirectory, "the board directory"};
    posix::fail_code(LockViolationCode, directory, FileOp::Open, ".mervolt.lock is not this account's file");
}

#ifdef MERVOLT_HAS_XATTR
unsigned char* put_little_endian(unsigned char* at, std::uint32_t value, int bytes) {
    for (int byte = 0; byte < bytes; ++byte) *at++ = static_cast<unsigned char>(value >> (8 * byte));
    return at;
}
#endif

// A run of an account besides the directory's owner lets the owner read its
// lock file too, through an ACL, so that the board's own runs can tell whether
// it still holds the file, and take over what it leaves if it is killed. The
// owner may write the directory anyway; no other account may open the file.
// Without ACLs (and on FUSE or a network filesystem, whose client may refuse
// every call after one it cannot serve) the file stays the run's alone.
void let_directory_owner_read(int fd) {
#ifdef MERVOLT_HAS_XATTR
    struct stat directory;
    if (::fstat(board_directory, &directory) != 0 || directory.st_uid == ::geteuid() || directory.st_uid == 0) return;
    if (posix::on_fuse_or_network(fd)) return;
    // The kernel's form of an access ACL: its version, then each entry's tag,
    // permissions and account, in the order of their tags, all little-endian.
    constexpr std::uint32_t Version = 2;
    constexpr std::uint32_t NoAccount = 0xFFFFFFFF;
    const struct {
        std::uint16_t tag;
        std::uint16_t permissions;
        std::uint32_t account;
    } entries[] = {
        {0x01, 6, NoAccount},         // the file's owner: read and write
        {0x02, 4, directory.st_uid},  // the directory's owner: read
        {0x04, 0, NoAccount},         // the file's group: nothing
        {0x10, 4, NoAccount},         // the mask
        {0x20, 0, NoAccount},         // others: nothing
    };
    unsigned char acl[4 + sizeof entries / sizeof entries[0] * 8];
    unsigned char* at = put_little_endian(acl, Version, 4);
    for (const auto& entry : entries) {
        at = put_little_endian(at, entry.tag, 2);
        at = put_little_endian(at, entry.permissions, 2);
        at = put_little_endian(at, entry.account, 4);
    }
    (void)::fsetxattr(fd, "system.posix_acl_access", acl, sizeof acl, 0);
#else
    (void)fd;
#endif
}

// A lock file no run holds, which this run may not take as its own: another
// account's, left by a killed run, or one this run may not open to write. It
// is removed while locked, as a run that ends removes its own, so that no run
// can hold a lock on it after; then the run makes its own. A sticky directory
// keeps another account's file its maker's: the run does not use the power its
// rights (root's, the directory owner's) may give it there.
void remove_free_lock(const struct stat& locked) {
    const File name{-1, FileId::BoardDirectory, LockName};
    struct stat directory;
    if (::fstat(board_directory, &directory) != 0) posix::fail(errno, name, FileOp::Open);
    if (locked.st_uid != ::geteuid() && posix::is_sticky(directory)) refuse_planted_lock();
    if (::unlinkat(board_directory, LockName, 0) == 0 || errno == ENOENT) return;
    if (errno == EACCES || errno == EPERM) refuse_planted_lock();
    posix::fail(errno, name, FileOp::Open);
}

// Opens the lock file, making it if it is missing. False where none can be
// made because no run can write here (a directory the run may not write, a
// full or read-only filesystem, one that keeps every name it is given): the
// bulletins then fail as they must. Any other failure stops the run with its
// code, for a run without the lock could mix its pair with another's.
bool open_lock() {
    // A name made there could never be removed; the replacement refuses such a directory.
    if (posix::what_keeps_names(board_directory) != nullptr) return false;
    bool to_write = true;
    for (;;) {
        lock = ::openat(board_directory, LockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        if (lock >= 0) break;
        const int error = errno;
        if (error == EINTR) {
            posix::on_interrupted();
            continue;
        }
        // A read-only disk, with a lock file a run left before it became
        // read-only or without one: no run can write here, so none is locked out.
        if (error == EROFS) return false;
        const bool refused = error == EACCES || error == EPERM;
        struct stat status;
        if (::fstatat(board_directory, LockName, &status, AT_SYMLINK_NOFOLLOW) == 0) {
            if (error == ELOOP || (refused && !S_ISREG(status.st_mode))) refuse_planted_lock();
            if (refused) {
                // Another account's file, most likely: opened to read, only to tell whether a run holds it.
                lock = posix::open_not_blocking(board_directory, LockName, O_RDONLY);
                if (lock >= 0) {
                    to_write = false;
                    break;
                }
                if (errno == ENOENT) continue;  // gone since it was looked up
                // Whether a run holds it cannot be told.
                if (errno == EACCES || errno == EPERM) refuse_planted_lock();
                posix::fail(errno, File{-1, FileId::BoardDirectory, LockName}, FileOp::Open);
            }
        } else if (refused || error == ENOSPC || error == EDQUOT) {
            return false;
        }
        posix::fail(error, File{-1, FileId::BoardDirectory, LockName}, FileOp::Open);
    }
    struct stat status;
    if (::fstat(lock, &status) != 0 || !S_ISREG(status.st_mode)) refuse_planted_lock();
    lock_is_own = to_write && status.st_uid == ::geteuid();
    if (lock_is_own) let_directory_owner_read(lock);
    return true;
}

}  // namespace

bool try_lock_board_directory() {
    if (board_directory < 0) board_directory = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A directory that cannot be opened, or hold a lock file, is this run's alone.
    if (board_directory < 0) return true;
    for (bool removed = false;;) {
        if (lock < 0 && !open_lock()) return true;
        int locked_now = ::flock(lock, LOCK_EX | LOCK_NB);
        // NFS gives a file open only to read a shared lock alone, which tells as well that no run holds it.
        if (locked_now != 0 && errno == EBADF && !lock_is_own) locked_now = ::flock(lock, LOCK_SH | LOCK_NB);
        if (locked_now != 0) {
            if (errno == EWOULDBLOCK) return false;
            if (errno != EINTR) return true;  // a filesystem that cannot lock
            posix::on_interrupted();
            continue;
        }
        // A run that ended while this one waited took its name along: the
        // lock held must be on the file the name leads to now.
        struct stat locked, named;
        if (::fstat(lock, &locked) == 0 && ::fstatat(board_directory, LockName, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            same_file(locked, named)) {
            if (lock_is_own) {
                held = 1;
                return true;
            }
            // One free lock removed at a time: an account that puts a new one
            // in its place each time keeps the run waiting, not spinning.
            if (removed) return false;
            remove_free_lock(locked);
            removed = true;
        }
        ::close(lock);
        lock = -1;
    }
}

bool posix::board_directory_locked() { return held != 0; }

void posix::release_board_lock() {
    if (!held) return;
    held = 0;
    // Removed while still locked, so that no run can take a lock on a file
    // without a name. A share that cannot remove a file held open (SMB)
    // removes it once it is closed; locks there hold on one machine only.
    if (::unlinkat(board_directory, LockName, 0) == 0) return;
    ::close(lock);
    // A FUSE client may let the file go a moment after the close.
    for (int tries = 0; tries < 10 && ::unlinkat(board_directory, LockName, 0) != 0 && errno != ENOENT; ++tries) {
        struct timespec interval{0, 20'000'000};
        ::nanosleep(&interval, nullptr);
    }
}

}  // namespace host
