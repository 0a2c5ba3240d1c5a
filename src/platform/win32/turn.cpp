// The board directory's turn on Windows: one run at a time writes its bulletins.
//
// The turn is a named mutex, its name made from the directory's volume and
// file index, so that every spelling of the directory (a drive letter, a UNC
// path, a short name) comes to the same one. It is in the global namespace:
// a scheduled task and a sysop's run in another session take turns too.
// Windows lets it go however the process ends.
#include <cstdio>

#include "platform/win32/win32_host.h"

namespace host {
namespace {

HANDLE turn = nullptr;  // held until the process ends
bool held = false;

// The mutex for the current directory, or nullptr where none can be had.
HANDLE board_directory_mutex() {
    const HANDLE directory = ::CreateFileA(".", FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (directory == INVALID_HANDLE_VALUE) return nullptr;
    BY_HANDLE_FILE_INFORMATION info;
    const bool known = ::GetFileInformationByHandle(directory, &info);
    ::CloseHandle(directory);
    if (!known) return nullptr;
    char name[64];
    std::snprintf(name, sizeof name, "Global\\mervolt-%08lx-%08lx%08lx", info.dwVolumeSerialNumber,
                  info.nFileIndexHigh, info.nFileIndexLow);
    return ::CreateMutexA(nullptr, FALSE, name);
}

}  // namespace

bool try_take_turn() {
    if (turn == nullptr) turn = board_directory_mutex();
    // Without a mutex (a filesystem without file indexes, a name another account
    // holds) the turn is this run's alone.
    if (turn == nullptr) return true;
    // An abandoned mutex is one whose run died: the turn is free.
    const DWORD waited = ::WaitForSingleObject(turn, 0);
    held = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
    return waited != WAIT_TIMEOUT;
}

bool win32::turn_is_held() { return held; }

}  // namespace host
