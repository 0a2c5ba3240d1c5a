// The board directory's turn on Windows: one run at a time writes its bulletins.
//
// The turn is a named mutex, its name made from the directory's volume and
// file index, so that every spelling of the directory (a drive letter, a UNC
// path, a short name) comes to the same one. It is in the global namespace:
// a scheduled task and a sysop's run in another session take turns too.
// Windows lets it go however the process ends. A name already taken by
// something that is not this account's mutex (another account's, or an
// object of another kind that someone made to block the turn) is no free
// turn: the run stops at once, as the POSIX host does for a lock file that is
// not the account's own.
#include <cwchar>

#include "platform/win32/win32_host.h"

namespace host {
namespace {

HANDLE turn = nullptr;  // held until the process ends
bool known = true;      // false where the directory has no identity to name a turn by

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
                                               "its turn's name is taken by another account or program"});
    return mutex;
}

}  // namespace

bool try_take_turn() {
    if (turn == nullptr && known) turn = board_directory_mutex();
    // A directory without a file index (some network filesystems) names no turn: the turn is this run's alone.
    known = turn != nullptr;
    if (!known) return true;
    // An abandoned mutex is one whose run died: the turn is free.
    return ::WaitForSingleObject(turn, 0) != WAIT_TIMEOUT;
}

}  // namespace host
