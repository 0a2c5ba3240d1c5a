// A new bulletin put in place of the old one, whole or not at all.
//
// The new bulletin is written to a temporary file beside the file it replaces
// (temporary_file.cpp) and renamed over it only when complete and flushed to
// disk; then the directory is flushed too, so that a bulletin reported done
// survives a power cut.
//
// A bulletin that is a symbolic link is written through to what it leads to,
// but only along links made by the account whose rights are in use or by root
// (names.cpp): another account that can write a directory on the way must not
// steer a run at a file of its choosing. Everything in the target's directory
// is done with the rights the walk there ended with. Nor may a bulletin be,
// or lead to, the user file.
//
// What the old file had is kept where the filesystem can keep it: its mode,
// owner, group and extended attributes. A filesystem that keeps none of them
// (FAT, exFAT) still has its bulletin replaced. In a directory others may
// write, a file another account made under a bulletin's name is not the
// board's to keep: it gives way to a new bulletin of the board's own, or,
// where a sticky bit keeps it its maker's, stops the run.
#include <fcntl.h>
#include <unistd.h>
#if defined(__linux__) && __has_include(<sys/xattr.h>)
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#define MERVOLT_HAS_XATTR 1
#endif
#if defined(__linux__) && __has_include(<linux/fs.h>)
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif

#include <cerrno>
#include <cstdio>  // renameat
#include <cstring>

#include "common/ascii_case.h"
#include "platform/posix/posix_host.h"

namespace host {
namespace {

struct Replacement {
    int directory = -1;         // where the file replaced stands: the bulletin's, or its link's target's
    posix::PathEnd target;      // its name there, as the directory keeps it
    uid_t rights = 0;           // the account whose rights the walk there ended with
    struct stat directory_status;
    bool kept = false;          // the old file's mode, owner and attributes go to the new one
    int fd = -1;                // the new bulletin
    struct stat created;        // its status as made, and as its owner was given it
    bool unnamed = false;       // not yet linked into the directory
};

Replacement replacement;
struct stat last_written;  // the bulletin this run put in place last, if any
bool any_written = false;


// A directory that keeps what it is given would take the temporary file's
// name and refuse the rename, and keep the file for ever: it is refused before
// any name is made.
void refuse_directory_that_keeps_names(int directory, const File& file) {
    if (const char* const why = posix::what_keeps_names(directory))
        posix::fail_code(AccessDeniedCode, file, FileOp::Open, why);
}

// On FAT, as the kernel's vfat driver keeps it, a file's directory entry
// goes to the disk with the file's inode, not with its directory, and the
// clusters of the file a rename replaces are freed as that file goes, in a
// table the kernel may write at any moment. An entry on the disk could then
// lead to clusters already free, and a power cut would lose the bulletin. So
// the old bulletin is held open across the rename, which keeps its clusters
// its own; the renamed file is flushed after the directory, which writes its
// entry; only then is the old one let go, and the freeing of its clusters
// flushed too. At every moment the entry on the disk leads to a whole
// bulletin, old or new; a cut may leave clusters that no file holds, which
// the disk's check gives back.
bool on_fat(int directory, const struct stat& directory_status) {
    constexpr unsigned long FatMagic = 0x4D44;  // MSDOS_SUPER_MAGIC, vfat's and msdos's
    return posix::filesystem_type(directory, directory_status.st_dev) == FatMagic;
}

void flush_or_fail(int fd, const File& file) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) posix::fail(errno, file, FileOp::Flush);
        posix::on_interrupted();
    }
}

// The old bulletin, held open across the rename on FAT; -1 where there is
// none, or it cannot be opened (then its clusters go with the rename).
int hold_replaced_file_on_fat(const Replacement& r) {
    if (!r.target.exists || !on_fat(r.directory, r.directory_status)) return -1;
    return ::openat(r.directory, r.target.leaf, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

void flush_renamed_file_on_fat(const Replacement& r, int held, const File& file) {
    if (!on_fat(r.directory, r.directory_status)) return;
    const int renamed = ::openat(r.directory, r.target.leaf, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (renamed < 0) posix::fail(errno, file, FileOp::Flush);
    flush_or_fail(renamed, file);
    if (held >= 0) {
        ::close(held);
        flush_or_fail(renamed, file);  // the table, where the old clusters are free now
    }
    ::close(renamed);
}

// A filesystem that cannot keep modes or owners says so thus.
bool cannot_keep(int error) { return error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP; }

// The owner, group and every extended attribute of the old file (a POSIX ACL
// is one), where the rights and the filesystem allow: the board reads its
// bulletin as it did before. The attributes are read through a descriptor of
// the old file, so that nothing is followed and no /proc is needed. An
// attribute that cannot be read or kept stops the run, the old bulletin in
// place: a new bulletin without the old one's ACL would grant what the ACL did
// not. Only a filesystem that keeps no attributes at all goes without them.
void keep_owner_and_attributes(int fd, const File& file) {
    Replacement& r = replacement;
    const struct stat& old = r.target.status;
    // A new file's owner and group are already the old one's, most nights: no call then.
    if (r.created.st_uid != old.st_uid || r.created.st_gid != old.st_gid) {
        if (::fchown(fd, old.st_uid, old.st_gid) != 0) (void)!::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
        // A change of owner may take the set-user and set-group bits from the mode.
        if (::fstat(fd, &r.created) != 0) posix::fail(errno, file, FileOp::Open);
    }
#ifdef MERVOLT_HAS_XATTR
    // A network client through FUSE (smbnetfs, sshfs: no block device below
    // it) keeps no attributes of the server's, and smbnetfs, asked for a
    // list, fails every call after.
    if (major(old.st_dev) == 0 && posix::on_fuse_or_network(r.directory, r.directory_status.st_dev)) return;
    static char names[64 * 1024];
    // In the board directory, while no account but root and the one whose
    // rights are in use may write it, the name leads to the file looked up:
    // its list is asked by that name, relative to the working directory, the
    // board directory, with no /proc. Where it lists nothing, nothing is
    // copied and no descriptor of the old file is needed.
    if (posix::only_own_accounts_write(r.directory)) {
        const ssize_t listed = ::llistxattr(r.target.leaf, names, sizeof names);
        if (listed == 0 || (listed < 0 && cannot_keep(errno))) return;
    }
    int from = posix::open_not_blocking(r.directory, r.target.leaf, O_RDONLY);
    if (from < 0 && errno == EACCES) from = posix::open_not_blocking(r.directory, r.target.leaf, O_WRONLY);
    if (from < 0) posix::fail(errno, file, FileOp::Open);
    struct stat status;
    if (::fstat(from, &status) != 0) posix::fail(errno, file, FileOp::Open);
    // Replaced since it was looked up: the name is asked again by the next run.
    if (status.st_dev != old.st_dev || status.st_ino != old.st_ino) posix::fail(EBUSY, file, FileOp::Open);
    static char value[64 * 1024];
    const ssize_t listed = ::flistxattr(from, names, sizeof names);
    if (listed < 0 && !cannot_keep(errno)) posix::fail(errno, file, FileOp::Open);
    for (ssize_t at = 0; at < listed; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
        const ssize_t length = ::fgetxattr(from, names + at, value, sizeof value);
        if (length < 0 && errno == ENODATA) continue;  // removed since it was listed
        if (length < 0 || ::fsetxattr(fd, names + at, value, static_cast<std::size_t>(length), 0) != 0)
            posix::fail(errno, file, FileOp::Open);
    }
    // An ACL set the mode's bits too: the mode is asked again.
    if (listed > 0 && ::fstat(fd, &r.created) != 0) posix::fail(errno, file, FileOp::Open);
    ::close(from);
#else
    (void)file;
#endif
}

// Whether `fd`'s file has an ACL of its own, which may let accounts beyond its group read it.
bool has_access_acl(int fd) {
#ifdef MERVOLT_HAS_XATTR
    if (::fgetxattr(fd, "system.posix_acl_access", nullptr, 0) >= 0) return true;
    return errno != ENODATA && !cannot_keep(errno);  // a filesystem that keeps no attributes keeps no ACL
#else
    (void)fd;
    return false;
#endif
}

// Whether the old bulletin, `status` in a directory of status `holder`, is
// kept as the board's. Where accounts besides the directory's owner may write,
// one of them may have made it before the board's first run, with a mode and
// an ACL that would let it go on writing the board's bulletin: a file neither
// root's, nor the account's whose rights are in use, nor the directory
// owner's gives way to one made as any new bulletin is. A sticky directory
// keeps it its maker's, and the run stops rather than use the power its rights
// (root's, the directory owner's) may give it there. A run with root's rights
// keeps the file whole, owner and all, as it keeps any bulletin: without a
// sticky bit its maker may replace it at will, so that grants it nothing.
bool keeps_old_file(bool shared, const struct stat& holder, const struct stat& status, uid_t rights,
                    const File& file) {
    if (!shared || status.st_uid == 0 || status.st_uid == rights || status.st_uid == holder.st_uid) return true;
    if (posix::is_sticky(holder))
        posix::fail_code(AccessDeniedCode, file, FileOp::Open, "another account's file in a sticky directory");
    return rights == 0;
}

}  // namespace

bool posix::read_by_more_than(int fd, const struct stat& status) {
    const Replacement& r = replacement;
    if (r.fd < 0) return false;  // no bulletin is being made
    if ((status.st_mode & S_IROTH) != 0) return false;
    struct stat bulletin;
    if (::fstat(r.fd, &bulletin) != 0) return true;
    if ((bulletin.st_mode & S_IROTH) != 0) return true;
    if ((bulletin.st_mode & S_IRGRP) == 0) return false;
    // The bulletin's group may read it, or the accounts its ACL names, whose mask shows as the group's bits.
    return (status.st_mode & S_IRGRP) == 0 || status.st_gid != bulletin.st_gid || has_access_acl(r.fd) ||
           has_access_acl(fd);
}

namespace {

// The flags of the directories asked this run, by identity: the board
// directory is asked as the lock is made and as each bulletin is, and on a
// share each question is a round trip. Only root may set these flags, and a
// run takes a second.
struct KnownFlags {
    dev_t device;
    ino_t inode;
    const char* keeps;
};
KnownFlags known_flags[4];
std::size_t known_flags_count = 0;

}  // namespace

const char* posix::what_keeps_names(int directory, const struct stat* identity) {
    struct stat board;
    if (identity == nullptr && posix::is_board_directory(directory) && posix::directory_identity(directory, board))
        identity = &board;  // known without a call
    if (identity != nullptr)
        for (std::size_t i = 0; i < known_flags_count; ++i)
            if (known_flags[i].device == identity->st_dev && known_flags[i].inode == identity->st_ino)
                return known_flags[i].keeps;
    const char* keeps = nullptr;
    if (identity != nullptr && posix::working_directory_flags(*identity, keeps)) {
        if (known_flags_count < sizeof known_flags / sizeof known_flags[0])
            known_flags[known_flags_count++] = {identity->st_dev, identity->st_ino, keeps};
        return keeps;
    }
#ifdef FS_IOC_GETFLAGS
    int flags = 0;
    if (::ioctl(directory, FS_IOC_GETFLAGS, &flags) != 0) {
        // A filesystem without such flags keeps none; a failure of another kind is asked again.
        if (errno != ENOTTY && errno != ENOTSUP && errno != EOPNOTSUPP && errno != EINVAL && errno != ENOSYS)
            return nullptr;
    } else if (flags & FS_APPEND_FL) {
        keeps = "its directory is append-only";
    } else if (flags & FS_IMMUTABLE_FL) {
        keeps = "its directory is immutable";
    }
#else
    (void)directory;
#endif
    if (identity != nullptr && known_flags_count < sizeof known_flags / sizeof known_flags[0])
        known_flags[known_flags_count++] = {identity->st_dev, identity->st_ino, keeps};
    return keeps;
}

File begin_replacement(FileId id, std::string_view name) {
    File file{-1, id, name};
    Replacement& r = replacement;
    char* const shown = name_buffer(id).data();
    r.directory = posix::walk_to(name, file, posix::LastPart::AsStored, r.target, shown);
    file.name = shown;
    r.rights = posix::effective_uid();

    // A new bulletin is made as any new file is: 0666, less what the umask or
    // the directory's default ACL takes from it, which the kernel applies.
    mode_t mode = 0666;
    const bool shared = posix::others_may_write(r.directory, r.directory_status, file);
    r.kept = false;
    if (r.target.exists) {
        const struct stat& status = r.target.status;
        if (!S_ISREG(status.st_mode)) posix::fail(EISDIR, file, FileOp::Open);
        if (posix::is_user_file(status)) posix::fail_code(AccessDeniedCode, file, FileOp::Open, "it is the user file");
        // Whatever the links, one bulletin never replaces the other.
        if (any_written && status.st_dev == last_written.st_dev && status.st_ino == last_written.st_ino)
            posix::fail_code(AccessDeniedCode, file, FileOp::Open, "it is the bulletin just written");
        r.kept = keeps_old_file(shared, r.directory_status, status, r.rights, file);
    }
    if (r.kept) {
        const struct stat& status = r.target.status;
        // Read-only: the owner may not write it, whoever runs us (root too).
        if ((status.st_mode & S_IWUSR) == 0) posix::fail(EACCES, file, FileOp::Open);
        // On a disk of this machine, where its status told that the file is
        // neither append-only nor immutable nor a mount of its own, its
        // owner's bit is the answer for its owner: no ACL binds the owner. A
        // read-only mount refuses the new file's creation next with the same
        // error. Asked otherwise: for another account (root without its powers
        // over files included), and where a server may answer for the rights
        // by rules of its own (an NFS server's root squash).
        const bool owner_bit_answers = r.target.flags_told && !r.target.keeps_name && r.rights == status.st_uid &&
                                       !posix::on_fuse_or_network(r.directory, status.st_dev);
        if (!owner_bit_answers && ::faccessat(r.directory, r.target.leaf, W_OK, AT_EACCESS) != 0)
            posix::fail(errno, file, FileOp::Open);
        mode = status.st_mode & 07777;
    }
    refuse_directory_that_keeps_names(r.directory, file);
    // No other run is at work here: what is named as a temporary file beside the target is a killed run's.
    if (posix::board_directory_locked()) posix::remove_left_temporaries(r.directory);

    const int fd = posix::create_temporary(r.directory, mode, r.unnamed);
    if (fd < 0) posix::fail(errno, file, FileOp::Open);
    r.fd = fd;
    file.handle = fd;
    struct stat& created = r.created;
    if (::fstat(fd, &created) != 0) posix::fail(errno, file, FileOp::Open);
    if (r.kept) keep_owner_and_attributes(fd, file);
    // The old bulletin's mode, which the umask may have taken from; a new one's
    // as made, but always writable by its owner, for the next run to replace.
    // Set only where it differs: a FUSE or network client that cannot set a
    // mode keeps none, as FAT keeps none (smbnetfs answers EIO, and answers
    // nothing else for a while after).
    if (!r.kept) mode = (created.st_mode & 07777) | S_IWUSR;
    if ((created.st_mode & 07777) != mode && ::fchmod(fd, mode) != 0 && !cannot_keep(errno) &&
        !posix::on_fuse_or_network(fd, created.st_dev))
        posix::fail(errno, file, FileOp::Open);
    posix::act_as_self();
    return file;
}

std::size_t single::write(const File& file, std::span<const char> bytes) {
    for (;;) {
        const ssize_t written = ::write(static_cast<int>(file.handle), bytes.data(), bytes.size());
        if (written >= 0) return static_cast<std::size_t>(written);
        if (errno != EINTR) posix::fail(errno, file, FileOp::Write);
        posix::on_interrupted();
    }
}

void finish_replacement(const File& file) {
    Replacement& r = replacement;
    posix::act_as(r.rights, file);
    if (r.unnamed) {
        // Named before it is flushed: on a filesystem with a log of its own
        // (btrfs), a file flushed without a name leaves the log nothing to
        // replay for the name it gets, nor for the rename after it.
        if (!posix::name_unnamed(r.fd, r.directory)) posix::fail(errno, file, FileOp::Replace);
        r.unnamed = false;
    }
    flush_or_fail(r.fd, file);
    // Its device and inode, which the file keeps as long as it is open.
    last_written = r.created;
    any_written = true;
    const int fd = r.fd;
    r.fd = -1;
    if (::close(fd) != 0 && errno != EINTR) posix::fail(errno, file, FileOp::Close);
    const int held = hold_replaced_file_on_fat(r);
    // A share whose reader holds the bulletin open (an SMB client's sharing
    // violation) refuses the rename as busy: waited for, then a refusal like any.
    for (int waited = 0; ::renameat(r.directory, posix::temporary_name(), r.directory, r.target.leaf) != 0; ++waited) {
        const int error = errno;
        if (error == EINTR) {
            posix::on_interrupted();
            continue;
        }
        if (error != EBUSY || waited == TenthsWaitedForAReader) {
            if (held >= 0) ::close(held);
            posix::fail(error, file, FileOp::Replace);
        }
        if (waited == 0) console_write(WaitingForAReader);
        sleep_a_tenth_of_a_second();
    }
    posix::listing_added(r.directory, r.target.leaf);
    posix::forget_temporary_file();
    posix::act_as_self();

    // The rename is only as lasting as the directory that holds it. Some
    // filesystems cannot flush a directory; theirs is as lasting as it gets.
    if (::fsync(r.directory) != 0 && errno != EINVAL && errno != EROFS && !cannot_keep(errno))
        posix::fail(errno, file, FileOp::Flush);
    posix::act_as(r.rights, file);
    flush_renamed_file_on_fat(r, held, file);
    posix::act_as_self();
    posix::close_directory(r.directory);
    r.directory = -1;
}

bool posix::is_being_replaced(int directory, const PathEnd& end) {
    const Replacement& r = replacement;
    if (r.directory < 0) return false;  // no bulletin is being replaced
    struct stat directory_status;
    const bool directory_known = posix::directory_identity(directory, directory_status);
    const struct stat& target = r.target.status;
    if (end.exists) return r.target.exists && end.status.st_dev == target.st_dev && end.status.st_ino == target.st_ino;
    // Neither exists yet: the same name, ignoring case, in the same directory, and no link on the
    // way (a link that leads nowhere yet is read as the kernel reads it: no file, on every host).
    return !r.target.exists && !end.through_link && directory_known &&
           directory_status.st_dev == r.directory_status.st_dev &&
           directory_status.st_ino == r.directory_status.st_ino && equal_ignoring_case(end.leaf, r.target.leaf);
}

void abandon_replacement() {
    Replacement& r = replacement;
    if (r.fd >= 0) ::close(r.fd);
    r.fd = -1;
    posix::remove_temporary_file();
    posix::forget_temporary_file();
    posix::close_directory(r.directory);
    r.directory = -1;
}

}  // namespace host
