// The board directory's lock: one run at a time writes its bulletins.
//
// The lock is a lock on ".mervolt.lock" in the board directory, a file only
// the account whose rights are in use may open: an account that may merely
// read the directory cannot hold the lock and keep every run waiting. The
// kernel lets the lock go however the process ends, SIGKILL and a crash
// included; a run that ends removes the name as it goes, and the next run
// takes over a name a killed run left.
//
// On a share (a network or FUSE filesystem) the file names its holder,
// "mervolt HOST PID", for the runs that cannot see its lock: a run on another
// machine that mounts the board directory too, or through a second mount.
// The share makes the file atomically (O_EXCL), so only one run makes it; its
// maker writes its words once it holds its lock (a run that locks the new file
// first finds it naming no one and waits, and the maker takes it as its own).
// A run that finds a file it did not make waits while its holder may be at
// work: while the file's lock is held; for words naming this machine, while
// their process lives (two mounts of one share keep their locks apart, and
// a share this machine serves holds its clients' locks apart from its own);
// for a holder on another machine, or a file on a share that names none (made
// by a run on the server's own disk, where the lock alone tells), until the
// file is gone or has stood unchanged for the ten minutes a run waits, which
// no run takes.
// On a disk of this machine a run writes no words: its lock tells, and a file
// written and removed every night would leave a FAT disk a lost cluster at a
// power cut. A file there that names no one and was made a moment ago may be
// a share's client's (made through this machine's NFS or Samba server), whose
// words follow: they are waited for a second.
//
// A killed run of another account (a sysop's by hand, in a board shared with
// a group) leaves a name of that account's. Its file is a lock like any: a run
// waits while a run holds it, and once none does, removes it and makes its
// own. Where the name cannot be had so (a link or anything but a file, a file
// that cannot be opened to tell, another account's in a sticky directory, one
// the directory does not let the run remove), the run stops.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>
#if defined(__linux__) && __has_include(<sys/xattr.h>)
#include <sys/xattr.h>
#define MERVOLT_HAS_XATTR 1
#endif

#include <cerrno>
#include <csignal>
#include <charconv>
#include <cstdint>
#include <limits>
#include <string_view>

#include "platform/posix/posix_host.h"

namespace host {
namespace {

constexpr char LockName[] = ".mervolt.lock";

int board_directory = -1;  // held open until the process ends
struct stat board_directory_status;  // its identity and owner
bool board_directory_known = false;
int lock = -1;             // the lock file, locked while the lock is held
struct stat lock_status;   // its status as opened: its device and inode stay while it is open
bool lock_status_known = false;  // else only its device is known: a file this run made on a local disk
bool lock_is_own = false;  // `lock` is this account's file, open to write: not one only looked at
bool lock_made = false;    // `lock` is the file this run made: its own, whoever the filesystem says owns it
bool lock_on_share = false;  // `lock` is on a FUSE or network filesystem, where its words tell runs elsewhere

// The file this run made last, as it was made, and whether another run locked it before this run
// could: it names no one until its maker locks it.
struct stat made_status{};
volatile std::sig_atomic_t made_locked_first = 0;

// The holder a lock file names, and the first such file a waiting run found
// named by another machine, by its identity and its words.
struct Holder {
    char words[96];
    std::size_t length;
};
Holder first_foreign{};
struct stat first_foreign_status{};
bool foreign_seen = false;

// The file of a holder elsewhere that this run last found, as it was then.
// While its name leads to it unchanged it is not opened again: a CIFS client
// keeps a file's handle a moment after its close and answers the next open
// and every question by name from it, so a file opened each tenth of a
// second would seem to stay after a run on the server's own disk removed it.
struct stat elsewhere_status{};
bool elsewhere_seen = false;
int looks_by_name = 0;  // every thirtieth look is a full one: a client may answer by name from its cache a while
volatile std::sig_atomic_t held = 0;

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool same_time(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Whether `status` is the file this run made, which another run locked before this run could, still
// as it was made: empty, unwritten, its name the same file. A run that opens a file in the moment
// between its making and its maker's lock finds it naming no one, and waits as for a run on the
// server's disk; its maker takes it, as its own, once it can lock it. Another run that took it over
// wrote it (its words, on a share) or removed it, and a new file is made afresh.
bool made_and_untouched(const struct stat& status) {
    return made_locked_first && same_file(status, made_status) && status.st_size == 0 &&
           same_time(status.st_mtim, made_status.st_mtim) && same_time(status.st_ctim, made_status.st_ctim);
}

// "mervolt HOST PID\n", this run's.
std::size_t own_words(char (&words)[96]) {
    struct utsname machine;
    const char* host = ::uname(&machine) == 0 ? machine.nodename : "";
    // At most 64 bytes of the name, the longest a Linux host has, so that the
    // blank before the PID always fits: 8 + 64 + 1 + 20 + 1 bytes.
    std::size_t length = 0;
    for (const char* part = "mervolt "; *part != '\0'; ++part) words[length++] = *part;
    for (std::size_t i = 0; host[i] != '\0' && i < 64; ++i) words[length++] = host[i];
    words[length++] = ' ';
    char digits[20];
    int count = 0;
    for (unsigned long pid = static_cast<unsigned long>(::getpid()); count == 0 || pid > 0; pid /= 10)
        digits[count++] = static_cast<char>('0' + pid % 10);
    while (count > 0) words[length++] = digits[--count];
    words[length++] = '\n';
    return length;
}

// Writes this run's words into the lock file it holds, on a share: once it
// holds it, for a share with byte-range locks (SMB) refuses a write into a
// file another has locked. They are sent to the server at once, not when the
// client's cache lets them go: a run on the server's own disk reads them, and
// cannot see the lock. A filesystem that cannot write them (the words are for
// other runs alone) changes nothing.
void write_holder() {
    if (!lock_on_share) return;
    char words[96];
    const std::size_t length = own_words(words);
    if (::pwrite(lock, words, length, 0) != static_cast<ssize_t>(length)) return;
    if (::ftruncate(lock, static_cast<off_t>(length)) != 0) {
        // Words of an earlier holder may follow this run's line: only the first line counts.
    }
    (void)::fsync(lock);
}

// The first line of the lock file's words.
void read_holder(Holder& holder) {
    const ssize_t got = ::pread(lock, holder.words, sizeof holder.words, 0);
    holder.length = 0;
    while (holder.length < static_cast<std::size_t>(got > 0 ? got : 0) && holder.words[holder.length] != '\n')
        ++holder.length;
}

// Whether the file `status` was made a moment ago, by its change time.
bool just_made(const struct stat& status) {
    struct timespec now;
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return false;
    const auto age = now.tv_sec - status.st_ctim.tv_sec;
    return age > -3 && age < 3;
}

// The words of a file on this machine's disk that names no one yet, made a
// moment ago: a share's client that made it through this machine's server
// (NFS, Samba) writes them just after, and its lock is not one this run's
// meets. They are waited for, a second at most; a killed run's file names
// no one for good.
void await_words_of_new_file(Holder& holder, const struct stat& status) {
    if (lock_on_share || !just_made(status)) return;
    for (int tenths = 0; holder.length == 0 && tenths < 10; ++tenths) {
        sleep_a_tenth_of_a_second();
        read_holder(holder);
    }
}

enum class HolderIs { Gone, HereAndAlive, Elsewhere };

// The name of process `pid` (or of this one, for 0), as Linux's /proc keeps
// it; empty where there is none to read.
std::string_view process_name(pid_t pid, char (&name)[32]) {
    char path[32] = "/proc/self/comm";
    if (pid != 0) {
        constexpr std::string_view Prefix = "/proc/";
        Prefix.copy(path, Prefix.size());
        char* end = std::to_chars(path + Prefix.size(), path + sizeof path - 6, pid).ptr;
        std::string_view{"/comm"}.copy(end, 5);
        end[5] = '\0';
    }
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    const ssize_t got = ::read(fd, name, sizeof name);
    ::close(fd);
    return got > 0 ? std::string_view{name, static_cast<std::size_t>(got)} : std::string_view{};
}

// Whether process `pid` lives and is a run of this program. A PID outlives
// its run (a reboot, a number used again), and any account may write one
// into a file it plants: where /proc tells a process's name, only a process
// of this program's name holds.
bool a_run_lives(pid_t pid) {
    if (::kill(pid, 0) != 0 && errno != EPERM) return false;
    char own[32], theirs[32];
    const std::string_view own_name = process_name(0, own);
    if (own_name.empty()) return true;
    return process_name(pid, theirs) == own_name;
}

// Whom the words of a lock file whose lock no run on this machine holds (or
// that cannot be locked here) name. On a disk of this machine, words of no
// holder are a file of a run that is gone; on a share, of one on the server.
HolderIs holder_of(const Holder& holder) {
    char own[96];
    const std::size_t own_length = own_words(own);
    std::size_t host_end = 0;  // the words up to and including the blank before the PID
    for (std::size_t i = 0; i < holder.length; ++i)
        if (holder.words[i] == ' ') host_end = i + 1;
    std::size_t own_host_end = 0;
    for (std::size_t i = 0; i < own_length; ++i)
        if (own[i] == ' ') own_host_end = i + 1;
    if (holder.length == 0 || !std::string_view{holder.words, holder.length}.starts_with("mervolt "))
        return lock_on_share ? HolderIs::Elsewhere : HolderIs::Gone;
    if (std::string_view{holder.words, host_end} != std::string_view{own, own_host_end}) return HolderIs::Elsewhere;
    // On this machine, whether its process lives tells. Its lock need not: two
    // mounts of one share keep their locks apart, and words in a file on this
    // machine's disk were written through a share of it (its own NFS export or
    // Samba share), whose server holds that run's lock as one a run here does
    // not meet.
    long pid = 0;
    for (std::size_t i = host_end, digits = 0;
         i < holder.length && holder.words[i] >= '0' && holder.words[i] <= '9' && digits < 10; ++i, ++digits)
        pid = pid * 10 + (holder.words[i] - '0');
    // This run's own words, in the file it made and another run locked for a
    // moment before it could: no other holder.
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max() || pid == static_cast<long>(::getpid()))
        return HolderIs::Gone;
    return a_run_lives(static_cast<pid_t>(pid)) ? HolderIs::HereAndAlive : HolderIs::Gone;
}

// Whether a lock file named by another machine's run is the one this run found
// first, unchanged: the same file with the same words.
bool same_as_first_foreign(const struct stat& status, const Holder& holder) {
    if (!foreign_seen) {
        first_foreign = holder;
        first_foreign_status = status;
        foreign_seen = true;
        return true;
    }
    // The same file as it was then, with the same words: a share may give a new file the old one's inode number.
    return same_file(status, first_foreign_status) && status.st_size == first_foreign_status.st_size &&
           same_time(status.st_mtim, first_foreign_status.st_mtim) &&
           same_time(status.st_ctim, first_foreign_status.st_ctim) &&
           std::string_view{holder.words, holder.length} ==
               std::string_view{first_foreign.words, first_foreign.length};
}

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
    const struct stat& directory = board_directory_status;
    if (!board_directory_known || directory.st_uid == posix::effective_uid() || directory.st_uid == 0) return;
    if (lock_on_share) return;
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
    if (locked.st_uid != posix::effective_uid() && posix::is_sticky(directory)) refuse_planted_lock();
    // Another run (on another machine, taking over the same stale file) may
    // have put its own in its place since: that one stays.
    struct stat named;
    if (::fstatat(board_directory, LockName, &named, AT_SYMLINK_NOFOLLOW) != 0 || !same_file(named, locked)) return;
    if (::unlinkat(board_directory, LockName, 0) == 0 || errno == ENOENT) return;
    if (errno == EACCES || errno == EPERM) refuse_planted_lock();
    posix::fail(errno, name, FileOp::Open);
}

// The status of the lock file open as `fd` as the filesystem holds it now: a
// FUSE client answers fstat() from a status it kept a while (sshfs, 20 s),
// and reads a found file's words no further than the size it kept.
bool status_now(int fd, struct stat& status) {
#if defined(STATX_BASIC_STATS) && defined(AT_STATX_FORCE_SYNC)
    const bool far = board_directory_known ? posix::on_fuse_or_network(fd, board_directory_status.st_dev)
                                           : posix::on_fuse_or_network(fd);
    if (!lock_made && far) {
        struct statx fresh;
        (void)::statx(fd, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_BASIC_STATS, &fresh);
    }
#endif
    return ::fstat(fd, &status) == 0;
}

// Opens the lock file, making it if it is missing. False where none can be
// made because no run can write here (a directory the run may not write, a
// full or read-only filesystem, one that keeps every name it is given): the
// bulletins then fail as they must. Any other failure stops the run with its
// code, for a run without the lock could mix its pair with another's.
bool open_lock(int stale_tries = 0) {
    // A name made there could never be removed; the replacement refuses such a directory.
    // The directory opened as "." is the working directory, whose status is asked once a run.
    board_directory_known = posix::working_directory_status(board_directory_status);
    if (posix::what_keeps_names(board_directory, board_directory_known ? &board_directory_status : nullptr) != nullptr)
        return false;
    bool to_write = true;
    lock_made = false;
    for (int leases = 0, stale = 0;;) {
        // Made by this run, or there already.
        lock = ::openat(board_directory, LockName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                        0600);
        if (lock >= 0) {
            lock_made = true;
            break;
        }
        // Seen from an NFS server's own disk, a file may be made and its open refused, while a client's
        // lease on it is taken back: it stands, and is opened as found.
        if ((errno == EWOULDBLOCK || errno == EAGAIN) && ++leases < 600) {
            sleep_a_tenth_of_a_second();
            continue;
        }
        if (errno == EEXIST) {
            // Waited for while a share's client gives back its lease on the file.
            lock = posix::open_not_blocking(board_directory, LockName, O_RDWR);
            if (lock >= 0) break;
            if (errno == ENOENT) continue;  // gone since
            if (errno == ESTALE && ++stale < 50) {  // gone on the server since, for a share's client
                sleep_a_tenth_of_a_second();
                continue;
            }
        }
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
            if (error == ELOOP || !S_ISREG(status.st_mode)) refuse_planted_lock();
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
    struct stat& status = lock_status;
    // A file this run made is a regular file, on its directory's filesystem:
    // on a disk of this machine it is asked about once it is locked.
    lock_status_known = !(lock_made && board_directory_known &&
                          !posix::on_fuse_or_network(board_directory, board_directory_status.st_dev));
    if (!lock_status_known) {
        status = {};
        status.st_dev = board_directory_status.st_dev;
    } else if (!status_now(lock, status)) {
        const int error = errno;
        // A failed start leaves no lock file of its own making behind.
        if (lock_made) (void)::unlinkat(board_directory, LockName, 0);
        ::close(lock);
        lock = -1;
        // Removed on the server since it was opened, for a share's client: looked for afresh.
        if (error == ESTALE && stale_tries < 50) {
            sleep_a_tenth_of_a_second();
            return open_lock(stale_tries + 1);
        }
        posix::fail(error, File{-1, FileId::BoardDirectory, LockName}, FileOp::Open);
    } else if (!S_ISREG(status.st_mode)) {
        refuse_planted_lock();
    }
    lock_on_share = lock_status_known && posix::on_fuse_or_network(lock, status.st_dev);
    // A network filesystem may show every file as one account's: the file
    // this run made is its own, whoever it is shown as.
    lock_is_own = lock_made || (to_write && status.st_uid == posix::effective_uid());
    if (lock_made) {
        // Its words go in once it is locked. On a share, whose runs may lock it
        // first, it is known by its status as made (no ACL is set there).
        let_directory_owner_read(lock);
        made_status = status;
        made_locked_first = 0;
    }
    return true;
}

// Whether the name still leads to the holder elsewhere's file last found, unchanged.
bool elsewhere_unchanged() {
    struct stat named;
    return elsewhere_seen && ::fstatat(board_directory, LockName, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           same_file(named, elsewhere_status) && named.st_size == elsewhere_status.st_size &&
           same_time(named.st_mtim, elsewhere_status.st_mtim) && same_time(named.st_ctim, elsewhere_status.st_ctim);
}

// Whether `error`, from flock(), says that another holds the lock: most
// filesystems say EWOULDBLOCK, a kernel CIFS client EACCES.
bool lock_held_elsewhere(int error) { return error == EWOULDBLOCK || error == EAGAIN || error == EACCES; }

// Whether it says that the filesystem keeps no locks.
bool cannot_lock(int error) { return error == ENOLCK || error == ENOSYS || error == EOPNOTSUPP || error == EINVAL; }

void let_lock_go() {
    ::close(lock);
    lock = -1;
}

}  // namespace

bool try_lock_board_directory(bool take_over_unchanged) {
    if (board_directory < 0) board_directory = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A directory that cannot be opened, or hold a lock file, is this run's alone.
    if (board_directory < 0) return true;
    if (!take_over_unchanged && ++looks_by_name % 30 != 0 && elsewhere_unchanged()) return false;
    elsewhere_seen = false;
    // A name that leads elsewhere each time it is looked up (ESTALE, a file
    // put in place and taken away again) leaves the waiting to the caller.
    bool removed = false;
    for (int tries = 0; tries < 20; ++tries) {
        if (lock < 0 && !open_lock()) return true;
        int locked_now = ::flock(lock, LOCK_EX | LOCK_NB);
        // NFS gives a file open only to read a shared lock alone, which tells as well that no run holds it.
        if (locked_now != 0 && errno == EBADF && !lock_is_own) locked_now = ::flock(lock, LOCK_SH | LOCK_NB);
        const int error = locked_now == 0 ? 0 : errno;
        if (error == EINTR) {
            posix::on_interrupted();
            continue;
        }
        if (error == ESTALE) {  // removed on the server since it was opened, for a share's client
            let_lock_go();
            continue;
        }
        if (lock_held_elsewhere(error)) {
            if (lock_made && lock_status_known) made_locked_first = 1;
            let_lock_go();
            return false;
        }
        if (error != 0 && !cannot_lock(error)) {
            // A failed start leaves no lock file of its own making behind.
            if (lock_made) (void)::unlinkat(board_directory, LockName, 0);
            posix::fail(error, File{-1, FileId::BoardDirectory, LockName}, FileOp::Open);
        }
        const bool lock_tells = error == 0;
        // A run that ended while this one waited took its name along: the
        // lock held must be on the file the name leads to now.
        // The file locked is the one opened, whose status open_lock() asked.
        const struct stat& locked = lock_status;
        if (!lock_status_known) {
            // Made by this run on a disk of this machine, where a run that
            // takes a name away unlinks it: its name is gone with its last link.
            if (::fstat(lock, &lock_status) != 0 || lock_status.st_nlink == 0) {
                let_lock_go();
                continue;
            }
            lock_status_known = true;
        } else {
            struct stat named;
            if (::fstatat(board_directory, LockName, &named, AT_SYMLINK_NOFOLLOW) != 0 || !same_file(locked, named)) {
                let_lock_go();
                continue;
            }
        }
        if (lock_made || made_and_untouched(locked)) {
            lock_made = lock_is_own = true;
            made_locked_first = 0;
            held = 1;
            write_holder();
            return true;
        }
        // A file this run found: free once its holder is gone.
        Holder holder;
        read_holder(holder);
        if (holder.length == 0) await_words_of_new_file(holder, locked);
        const HolderIs is = holder_of(holder);
        if (is == HolderIs::HereAndAlive ||
            (is == HolderIs::Elsewhere && !(same_as_first_foreign(locked, holder) && take_over_unchanged))) {
            elsewhere_seen = is == HolderIs::Elsewhere;
            elsewhere_status = locked;
            let_lock_go();
            return false;
        }
        if (lock_is_own && is == HolderIs::Gone && lock_tells) {
            // A file taken over as found changes its times, so that a run
            // elsewhere, which cannot see this lock, does not take it for the
            // killed run's file it found.
            (void)::futimens(lock, nullptr);
            held = 1;
            write_holder();
            return true;
        }
        // One free lock removed at a time: an account that puts a new one
        // in its place each time keeps the run waiting, not spinning.
        if (removed) {
            let_lock_go();
            return false;
        }
        remove_free_lock(locked);
        removed = true;
        let_lock_go();
    }
    return false;
}

bool posix::board_directory_locked() { return held != 0; }

void posix::release_board_lock() {
    if (!held) {
        // A run that made the file and waits for another that locked it first
        // takes its own file along while it stands as made.
        struct stat named;
        if (made_locked_first && ::fstatat(board_directory, LockName, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            same_file(named, made_status) && named.st_size == 0 && same_time(named.st_mtim, made_status.st_mtim) &&
            same_time(named.st_ctim, made_status.st_ctim))
            (void)::unlinkat(board_directory, LockName, 0);
        return;
    }
    held = 0;
    // On a share a run elsewhere may have taken over a file it judged a
    // killed run's, and put its own in its place: that one stays.
    struct stat named;
    if (lock_on_share && ::fstatat(board_directory, LockName, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        !same_file(named, lock_status)) {
        ::close(lock);
        return;
    }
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
