// Files opened for reading: the user file and the headers.
//
// Each is opened relative to its directory, which stays open with it, so that
// at the end of a scan the name can be asked whether it still leads to the
// file that was read.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/posix/posix_host.h"

namespace host {
namespace {

// What is known of a file since it was opened, by its FileId.
struct Opened {
    int directory = -1;
    posix::Name leaf;
    struct stat at_open;
    bool regular = false;
};

constexpr int FileIds = 6;
Opened opened[FileIds];
char shown_names[FileIds][PATH_MAX];  // every File's name lives for the whole run

Opened& opened_of(const File& file) { return opened[static_cast<int>(file.id)]; }

bool same_time(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// ENOENT from a name that is there: a link to nothing. Its target's directory
// missing too makes it a path not found, as DOS would have it.
bool leads_into_missing_directory(int directory, const char* leaf) {
    struct stat status;
    char target[PATH_MAX];
    if (::fstatat(directory, leaf, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(status.st_mode)) return false;
    const ssize_t length = ::readlinkat(directory, leaf, target, sizeof target - 1);
    if (length <= 0) return false;
    target[length] = '\0';
    char* const slash = std::strrchr(target, '/');
    if (slash == nullptr) return false;
    slash[slash == target ? 1 : 0] = '\0';
    return ::fstatat(directory, target, &status, 0) != 0 || !S_ISDIR(status.st_mode);
}

}  // namespace

File open_for_reading(FileId id, std::string_view name) {
    File file{-1, id, name};
    Opened& o = opened_of(file);
    char* const shown = shown_names[static_cast<int>(id)];
    o.directory = posix::open_parent(name, file, o.leaf, shown);
    file.name = shown;

    int fd;
    for (;;) {
        const bool other = posix::act_as_owner_of(o.directory, file);
        fd = ::openat(o.directory, o.leaf, O_RDONLY | O_CLOEXEC | O_NOCTTY);
        const int error = errno;
        const bool missing_directory = fd < 0 && error == ENOENT && leads_into_missing_directory(o.directory, o.leaf);
        if (other) posix::act_as_self();
        if (fd >= 0) break;
        if (error == EINTR) {
            posix::on_interrupted();  // a FIFO with no writer yet: a break ends the wait
            continue;
        }
        posix::fail(missing_directory ? ENOTDIR : error, file, FileOp::Open);
    }
    file.handle = fd;

    if (::fstat(fd, &o.at_open) != 0) posix::fail(errno, file, FileOp::Open);
    if (S_ISDIR(o.at_open.st_mode)) posix::fail(EISDIR, file, FileOp::Open);
    o.regular = S_ISREG(o.at_open.st_mode);
    return file;
}

std::size_t read(const File& file, std::span<char> into) {
    std::size_t filled = 0;
    while (filled < into.size()) {
        const ssize_t got = ::read(static_cast<int>(file.handle), into.data() + filled, into.size() - filled);
        if (got == 0) break;
        if (got < 0) {
            if (errno != EINTR) posix::fail(errno, file, FileOp::Read);
            posix::on_interrupted();
            continue;
        }
        filled += static_cast<std::size_t>(got);
    }
    return filled;
}

bool changed_since_open(const File& file) {
    const Opened& o = opened_of(file);
    if (!o.regular) return false;  // a pipe or a device is read once, as it comes
    if (posix::scan_found_file_cut(static_cast<int>(file.handle))) return true;

    // Asked by its name: the board may have put a new file in its place.
    const bool other = posix::act_as_owner_of(o.directory, file);
    struct stat now;
    const bool found = ::fstatat(o.directory, o.leaf, &now, 0) == 0;
    const int error = errno;
    if (other) posix::act_as_self();
    if (!found && error != ENOENT) posix::fail(error, file, FileOp::Read);
    return !found || !posix::as_at_open(file, now);
}

void close(const File& file) {
    Opened& o = opened_of(file);
    posix::end_scan(static_cast<int>(file.handle));
    if (o.directory >= 0) ::close(o.directory);
    o.directory = -1;
    // After EINTR the descriptor is closed all the same on Linux: nothing to retry.
    if (::close(static_cast<int>(file.handle)) != 0 && errno != EINTR) posix::fail(errno, file, FileOp::Close);
}

namespace posix {

bool as_at_open(const File& file, const struct stat& now) {
    const struct stat& then = opened_of(file).at_open;
    return now.st_dev == then.st_dev && now.st_ino == then.st_ino && now.st_size == then.st_size &&
           same_time(now.st_mtim, then.st_mtim) && same_time(now.st_ctim, then.st_ctim);
}

off_t regular_size(const File& file) {
    const Opened& o = opened_of(file);
    return o.regular ? o.at_open.st_size : -1;
}

bool is_user_file(const struct stat& status) {
    // What is known of the user file stays after it is closed; a bulletin is a
    // regular file, so only a regular user file can be one.
    const Opened& user_file = opened[static_cast<int>(FileId::UserFile)];
    return user_file.regular && status.st_dev == user_file.at_open.st_dev && status.st_ino == user_file.at_open.st_ino;
}

}  // namespace posix
}  // namespace host
