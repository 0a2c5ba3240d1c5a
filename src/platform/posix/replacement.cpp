// A new bulletin put in place of the old one, whole or not at all.
//
// The new bulletin is written to a temporary file beside the file it replaces
// (temporary_file.cpp) and renamed over it only when complete and flushed to
// disk; then the directory is flushed too, so that a bulletin reported done
// survives a power cut.
//
// A bulletin that is a symbolic link is written through to what it leads to,
// but only along links made by the account running or by root: another
// account that can write the directory must not steer a run at a file of its
// choosing. Nor may a bulletin be, or lead to, the user file.
#include <fcntl.h>
#include <unistd.h>
#if defined(__linux__) && __has_include(<sys/xattr.h>)
#include <sys/xattr.h>
#define MERVOLT_HAS_XATTR 1
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/posix/posix_host.h"

namespace host {
namespace {

constexpr int MaxLinksFollowed = 40;

struct Replacement {
    int directory = -1;         // where the file replaced stands: the bulletin's, or its link's target's
    posix::Name target;         // its name there
    bool target_exists = false;
    struct stat target_status;
    struct stat directory_status;
    int fd = -1;                // the new bulletin
    bool unnamed = false;       // not yet linked into the directory
};

Replacement replacement;
char shown_names[6][PATH_MAX];

// Follows the bulletin through symbolic links, one directory at a time, to
// the file its new text replaces, and notes whether that file exists.
void find_target(const File& file) {
    Replacement& r = replacement;
    for (int hops = 0;; ++hops) {
        struct stat status;
        if (::fstatat(r.directory, r.target, &status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) posix::fail(errno, file, FileOp::Open);
            r.target_exists = false;
            return;
        }
        if (!S_ISLNK(status.st_mode)) {
            r.target_exists = true;
            r.target_status = status;
            return;
        }
        if (hops == MaxLinksFollowed) posix::fail(ELOOP, file, FileOp::Open);
        if (status.st_uid != ::geteuid() && status.st_uid != 0)
            posix::fail_code(AccessDeniedCode, file, FileOp::Open, "a link made by another account");

        char link[PATH_MAX];
        const ssize_t length = ::readlinkat(r.directory, r.target, link, sizeof link - 1);
        if (length < 0) posix::fail(errno, file, FileOp::Open);
        link[length] = '\0';
        const char* name = link;
        if (char* const slash = std::strrchr(link, '/')) {
            name = slash + 1;
            if (slash == link) {
                link[0] = '\0';
                name = link + 1;
            }
            *slash = '\0';
            const int next = ::openat(r.directory, link[0] == '\0' ? "/" : link, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (next < 0) posix::fail(errno == ENOENT ? ENOTDIR : errno, file, FileOp::Open);
            ::close(r.directory);
            r.directory = next;
        }
        if (std::strlen(name) > NAME_MAX) posix::fail(ENAMETOOLONG, file, FileOp::Open);
        std::strcpy(r.target, *name == '\0' ? "." : name);
    }
}

mode_t new_file_mode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // DOS never made a read-only file: a bulletin must stay writable for the next run.
    return (0666 & ~mask) | S_IWUSR;
}

// Owner, group, and every extended attribute of the old file (a POSIX ACL is
// one), where the rights allow: the board reads its bulletin as it did before.
void keep_what_the_board_relies_on(int fd) {
    const Replacement& r = replacement;
    if (::fchown(fd, r.target_status.st_uid, r.target_status.st_gid) != 0)
        (void)!::fchown(fd, static_cast<uid_t>(-1), r.target_status.st_gid);
#ifdef MERVOLT_HAS_XATTR
    // Read by name, through the directory's descriptor, so that nothing is opened or followed.
    char old[PATH_MAX + 32];
    std::snprintf(old, sizeof old, "/proc/self/fd/%d/%s", r.directory, r.target);
    static char names[64 * 1024];
    static char value[64 * 1024];
    const ssize_t listed = ::llistxattr(old, names, sizeof names);
    for (ssize_t at = 0; at < listed; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
        const ssize_t length = ::lgetxattr(old, names + at, value, sizeof value);
        if (length >= 0) (void)::fsetxattr(fd, names + at, value, static_cast<std::size_t>(length), 0);
    }
#endif
}

}  // namespace

File begin_replacement(FileId id, std::string_view name) {
    File file{-1, id, name};
    Replacement& r = replacement;
    char* const shown = shown_names[static_cast<int>(id)];
    r.directory = posix::open_parent(name, file, r.target, shown);
    file.name = shown;
    find_target(file);

    mode_t mode = new_file_mode();
    if (r.target_exists) {
        const struct stat& status = r.target_status;
        if (!S_ISREG(status.st_mode)) posix::fail(EISDIR, file, FileOp::Open);
        if (posix::is_user_file(status)) posix::fail_code(AccessDeniedCode, file, FileOp::Open, "it is the user file");
        // Read-only as DOS saw it: the owner may not write it, whoever runs us (root too).
        if ((status.st_mode & S_IWUSR) == 0) posix::fail(EACCES, file, FileOp::Open);
        if (::faccessat(r.directory, r.target, W_OK, AT_EACCESS) != 0) posix::fail(errno, file, FileOp::Open);
        mode = status.st_mode & 07777;
    }
    if (::fstat(r.directory, &r.directory_status) != 0) posix::fail(errno, file, FileOp::Open);

    const int fd = posix::create_temporary(r.directory, r.target, mode, r.unnamed);
    if (fd < 0) posix::fail(errno, file, FileOp::Open);
    r.fd = fd;
    file.handle = fd;
    if (r.target_exists) keep_what_the_board_relies_on(fd);
    if (::fchmod(fd, mode) != 0) posix::fail(errno, file, FileOp::Open);
    return file;
}

void write(const File& file, std::span<const char> bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(static_cast<int>(file.handle), bytes.data(), bytes.size());
        if (written < 0) {
            if (errno != EINTR) posix::fail(errno, file, FileOp::Write);
            posix::on_interrupted();
            continue;
        }
        if (written == 0) posix::fail_code(DiskFullCode, file, FileOp::Write);
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
}

void finish_replacement(const File& file) {
    Replacement& r = replacement;
    while (::fsync(r.fd) != 0) {
        if (errno != EINTR) posix::fail(errno, file, FileOp::Flush);
        posix::on_interrupted();
    }
    if (r.unnamed) {
        if (!posix::name_unnamed(r.fd, r.directory, r.target)) posix::fail(errno, file, FileOp::Replace);
        r.unnamed = false;
    }
    const int fd = r.fd;
    r.fd = -1;
    if (::close(fd) != 0 && errno != EINTR) posix::fail(errno, file, FileOp::Close);
    if (::renameat(r.directory, posix::temporary_name(), r.directory, r.target) != 0)
        posix::fail(errno, file, FileOp::Replace);
    posix::forget_temporary_file();

    // The rename is only as lasting as the directory that holds it. Some
    // filesystems cannot flush a directory; theirs is as lasting as it gets.
    if (::fsync(r.directory) != 0 && errno != EINVAL && errno != EROFS) posix::fail(errno, file, FileOp::Flush);
    ::close(r.directory);
    r.directory = -1;
}

bool is_being_replaced(std::string_view name) {
    const Replacement& r = replacement;
    const File header{-1, FileId::Header, name};
    posix::Name leaf;
    char shown[PATH_MAX];
    const int directory = posix::open_parent(name, header, leaf, shown);
    const bool other = posix::act_as_owner_of(directory, header);
    struct stat status;
    struct stat directory_status;
    const bool found = ::fstatat(directory, leaf, &status, 0) == 0;
    const bool directory_known = ::fstat(directory, &directory_status) == 0;
    if (other) posix::act_as_self();
    ::close(directory);

    if (found)
        return r.target_exists && status.st_dev == r.target_status.st_dev && status.st_ino == r.target_status.st_ino;
    // Neither exists yet: the same name, ignoring case, in the same directory.
    return !r.target_exists && directory_known && directory_status.st_dev == r.directory_status.st_dev &&
           directory_status.st_ino == r.directory_status.st_ino && posix::equal_ignoring_case(leaf, r.target);
}

void abandon_replacement() {
    Replacement& r = replacement;
    if (r.fd >= 0) ::close(r.fd);
    r.fd = -1;
    posix::remove_temporary_file();
    posix::forget_temporary_file();
    if (r.directory >= 0) ::close(r.directory);
    r.directory = -1;
}

}  // namespace host
