// The board directory's lock on Windows: one run at a time writes its bulletins.
//
// The lock is a named mutex, its name made from the directory's volume and
// file index, so that every spelling of the directory (a drive letter, a UNC
// path, a short name) comes to the same one. It is in the global namespace:
// a scheduled task and a sysop's run in another session wait for each other too.
// Windows lets it go however the process ends. A name already taken by
// something that is not this account's mutex (another account's, or an
// object of another kind that someone made to block the lock) is no free
// lock: the run stops at once, as the POSIX host does for a lock file that is
// not the account's own.
#include <cwchar>

#include "platform/win32/win32_host.h"

namespace host {
namespace {

HANDLE lock = nullptr;  // held until the process ends
bool known = true;      // false where the directory has no identity to name a lock by

// The mutex for the current directory, made or opened; nullptr where the directory cannot name one.
HANDLE board_directory_mutex() {
    const HANDLE directory = ::CreateFileW(L".", FILE_READ_ATTRIBUTES, win32::ShareAll, nullptr, OPEN_EXISTING,
                                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (directory == INVALID_HANDLE_VALUE) return nullptr;
    BY_HANDLE_FILE_INFORMATION info;
    const bool identified = ::GetFileInformationByHandle(directory, &info);
    ::CloseHandle(directory);
    if (!identified) return nullptr;
    wchar_t name[64];
    std::swprintf(name, 64, L"Global\\mervolt-%08lx-%08lx%08lx", info.dwVolumeSerialNumber, info.nFileIndexHigh,
                  info.nFileIndexLow);
    const HANDLE mutex = ::CreateMutexW(nullptr, FALSE, name);
    if (mutex == nullptr)
        error_stop(LockViolationCode, FileSite{FileId::BoardDirectory, FileOp::Open, "the board directory",
                                               "its lock's name is taken by another account or program"});
    return mutex;
}

}  // namespace

bool try_lock_board_directory(bool) {
    if (lock == nullptr && known) lock = board_directory_mutex();
    // A directory without a file index (some network filesystems) names no lock: the lock is this run's alone.
    known = lock != nullptr;
    if (!known) return true;
    // An abandoned mutex is one whose run died: the lock is free.
    return ::WaitForSingleObject(lock, 0) != WAIT_TIMEOUT;
}

}  // namespace host
