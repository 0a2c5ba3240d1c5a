// Acting with the rights of a directory's owner, as careful root jobs do.
//
// The board directory usually belongs to the board's account, and root's
// nightly job runs in it. Whatever that account places there (a link to a
// file of root's, a header that leads to one) must not make root write or
// reveal what the account could not itself: so a root run in a directory of
// another account takes that account's groups, group and user before the
// first file is touched, for good. A root run in its own directory still
// meets paths through directories of other accounts: from the first such
// directory on, the walk goes on with its owner's rights (names.cpp), and
// what it finds is opened, created or replaced with them.
#ifndef _DEFAULT_SOURCE
#define _DEFAULT_SOURCE  // setgroups() and getgrouplist(): not POSIX, but on every Unix
#endif
#include <grp.h>
#include <pwd.h>
#include <unistd.h>
#if defined(__linux__) && __has_include(<sys/auxv.h>)
#include <sys/auxv.h>
#define MERVOLT_HAS_AUXV 1
#endif

#include <cerrno>

#include "platform/posix/posix_host.h"

namespace host::posix {
namespace {

constexpr int MaxGroups = 1024;

// An account's rights, looked up once for the last account asked for.
struct Rights {
    uid_t user = 0;
    gid_t group = 0;
    gid_t groups[MaxGroups];
    int group_count = 0;
};

Rights owner;           // the last owner looked up
Rights self;            // root's own groups, to come back to
bool acting_as_other = false;
char account_entry[16 * 1024];

// The effective user, as the last change of rights here left it: asked of
// the kernel once, then kept, for only this file changes it.
uid_t effective = 0;
bool effective_known = false;

void now_acting_as(uid_t user) {
    effective = user;
    effective_known = true;
}

// Looks up `user`'s primary group and groups into `owner`. An account with no
// entry, or one in more groups than fit, cannot be acted for.
bool look_up(uid_t user) {
    if (owner.group_count > 0 && owner.user == user) return true;
    struct passwd entry;
    struct passwd* found = nullptr;
    if (::getpwuid_r(user, &entry, account_entry, sizeof account_entry, &found) != 0 || found == nullptr) return false;
    int count = MaxGroups;
    if (::getgrouplist(entry.pw_name, entry.pw_gid, owner.groups, &count) < 0) return false;
    owner.user = user;
    owner.group = entry.pw_gid;
    owner.group_count = count;
    return true;
}

// The effective user: the one the process started with, until this file
// first changes the rights. On Linux the kernel hands that one to every
// program it starts (AT_EUID), which costs no call to ask; after a change,
// the kernel is asked.
bool rights_changed = false;

uid_t effective_uid_now() {
#ifdef MERVOLT_HAS_AUXV
    if (!rights_changed) {
        errno = 0;
        const unsigned long given = ::getauxval(AT_EUID);
        if (errno == 0) return static_cast<uid_t>(given);
    }
#endif
    return ::geteuid();
}

}  // namespace

uid_t effective_uid() {
    if (!effective_known) now_acting_as(effective_uid_now());
    return effective;
}

void act_as_owner_of_current_directory() {
    struct stat directory;
    if (effective_uid() != 0 || !working_directory_status(directory) || directory.st_uid == 0) return;

    // Groups, then group, then user: each step needs the rights the next one gives up.
    const bool switched = look_up(directory.st_uid) &&
                          ::setgroups(static_cast<std::size_t>(owner.group_count), owner.groups) == 0 &&
                          ::setgid(owner.group) == 0 && ::setuid(owner.user) == 0 && ::setuid(0) != 0;
    effective_known = false;  // asked again: a failed step may have left any of them
    rights_changed = true;
    if (!switched) {
        const File board{-1, FileId::BoardDirectory, "the board directory"};
        fail_code(AccessDeniedCode, board, FileOp::Open, "cannot take the rights of its owner");
    }
    // The process stays undumpable, as the switch leaves it: the owner's
    // account may not attach to it, nor reach what root gave it (its
    // environment, its standard output) through /proc.
}

void narrow_to_owner_of(int directory, const File& file) {
    struct stat status;
    if (effective_uid() != 0 || !directory_identity(directory, status)) return;
    act_as(status.st_uid, file);
}

void act_as(uid_t account, const File& file) {
    if (account == 0 || effective_uid() != 0) return;
    if (self.group_count == 0) {
        self.group = ::getegid();
        self.group_count = ::getgroups(MaxGroups, self.groups);
        if (self.group_count < 0) self.group_count = 0;
    }
    acting_as_other = true;
    rights_changed = true;
    const bool switched = look_up(account) &&
                          ::setgroups(static_cast<std::size_t>(owner.group_count), owner.groups) == 0 &&
                          ::setegid(owner.group) == 0 && ::seteuid(owner.user) == 0;
    if (switched)
        now_acting_as(owner.user);
    else
        effective_known = false;
    if (!switched) {
        act_as_self();
        fail_code(AccessDeniedCode, file, FileOp::Open, "cannot take the rights of its directory's owner");
    }
}

void act_as_self() {
    if (!acting_as_other) return;
    acting_as_other = false;
    effective_known = false;
    rights_changed = true;
    // Back to root first: only root may set the groups and group again.
    if (::seteuid(0) != 0 || ::setgroups(static_cast<std::size_t>(self.group_count), self.groups) != 0 ||
        ::setegid(self.group) != 0) {
        // Half-way between two accounts nothing is safe to touch, not even a temporary file.
        forget_temporary_file();
        error_stop(AccessDeniedCode, FileSite{FileId::BoardDirectory, FileOp::Open, "the board directory",
                                              "cannot take back its own rights"});
    }
    now_acting_as(0);
}

}  // namespace host::posix
