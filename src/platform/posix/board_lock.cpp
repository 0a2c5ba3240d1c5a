// The board directory's lock: one run at a time writes its bulletins.
//
// The lock is a lock on ".mervolt.lock" in the board directory, a file only
// the account whose rights are in use may open: an account that may merely
// read the directory cannot hold the lock and keep every run waiting. The
// kernel lets the lock go however the process ends, SIGKILL and a crash
// included; a run that ends removes the name as it goes, and the next run
// takes over a name a killed run left.
#include <fcntl.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/posix/posix_host.h"

namespace host {
namespace {

constexpr char LockName[] = ".mervolt.lock";

int board_directory = -1;  // held open until the process ends
int lock = -1;             // the lock file, locked while the lock is held
volatile std::sig_atomic_t held = 0;

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Another account's file, or a link or anything but a file, under the lock's
// name: a name that cannot be had is no free lock.
[[noreturn]] void refuse_planted_lock() {
    const File directory{-1, FileId::BoardDirectory, "the board directory"};
    posix::fail_code(LockViolationCode, directory, FileOp::Open, ".mervolt.lock is not this account's file");
}

// Opens the lock file, making it if it is missing. False where none can be
// made because no run can write here (a directory the run may not write, a
// full or read-only filesystem, one that keeps every name it is given): the
// bulletins then fail as they must. Any other failure stops the run with its
// code, for a run without the lock could mix its pair with another's.
bool open_lock() {
    // A name made there could never be removed; the replacement refuses such a directory.
    if (posix::what_keeps_names(board_directory) != nullptr) return false;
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
            if (refused || error == ELOOP) refuse_planted_lock();
        } else if (refused || error == ENOSPC || error == EDQUOT) {
            return false;
        }
        posix::fail(error, File{-1, FileId::BoardDirectory, LockName}, FileOp::Open);
    }
    struct stat status;
    if (::fstat(lock, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid()) refuse_planted_lock();
    return true;
}

}  // namespace

bool try_lock_board_directory() {
    if (board_directory < 0) board_directory = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A directory that cannot be opened, or hold a lock file, is this run's alone.
    if (board_directory < 0) return true;
    for (;;) {
        if (lock < 0 && !open_lock()) return true;
        if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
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
            held = 1;
            return true;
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
