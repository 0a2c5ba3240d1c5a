// A new bulletin put in place of the old one on Windows, whole or not at all:
// a temporary file beside it, FlushFileBuffers, then MoveFileEx over the old one.
//
// A bulletin that is a symbolic link is written through to the file it leads
// to, which Windows names (GetFinalPathNameByHandle), and the link stays. The
// temporary files that killed runs left beside a bulletin are removed by the
// run that holds the board directory's turn.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/win32/win32_host.h"

namespace host {
namespace win32 {
namespace {

HANDLE replacement = INVALID_HANDLE_VALUE;
char target_path[MAX_PATH];  // the bulletin renamed over, as its directory spells it
FileState target_state;      // which file that is, when it exists
bool target_exists = false;

// The temporary file, where the console handler's thread can reach it.
char temporary_path[MAX_PATH];
volatile LONG temporary_exists = 0;

bool same_path(const char* a, const char* b) {
    char full_a[MAX_PATH];
    char full_b[MAX_PATH];
    if (!::GetFullPathNameA(a, MAX_PATH, full_a, nullptr) || !::GetFullPathNameA(b, MAX_PATH, full_b, nullptr))
        return false;
    return ::lstrcmpiA(full_a, full_b) == 0;
}

// Puts in `target` the file that the existing bulletin `name` leads to, as
// Windows names it, when that is another file than `name` spells (a link).
void follow_to_final_file(const char* name, char (&target)[MAX_PATH]) {
    const HANDLE file = ::CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    char final_path[MAX_PATH];
    const DWORD length = ::GetFinalPathNameByHandleA(file, final_path, MAX_PATH, FILE_NAME_NORMALIZED);
    ::CloseHandle(file);
    if (length == 0 || length >= MAX_PATH) return;
    // Windows gives "\\?\C:\..." or "\\?\UNC\server\..."; the same file under the name spelled needs no change.
    char shown[MAX_PATH];
    if (std::strncmp(final_path, "\\\\?\\UNC\\", 8) == 0)
        std::snprintf(shown, MAX_PATH, "\\\\%s", final_path + 8);
    else
        std::snprintf(shown, MAX_PATH, "%s", std::strncmp(final_path, "\\\\?\\", 4) == 0 ? final_path + 4 : final_path);
    if (same_path(shown, name)) return;
    std::snprintf(target, MAX_PATH, "%s", shown);
}

// Whether `name` is a temporary file of this program beside `target`: "TARGET.<digits>-<digits>.tmp".
bool is_left_temporary(std::string_view name, std::string_view target) {
    if (name.size() <= target.size() + 1 || ::CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, name.data(),
                                                            static_cast<int>(target.size()), target.data(),
                                                            static_cast<int>(target.size())) != CSTR_EQUAL)
        return false;
    std::string_view rest{name.data() + target.size(), name.size() - target.size()};
    if (rest.size() < 7 || rest[0] != '.' || !rest.ends_with(".tmp")) return false;
    rest = {rest.data() + 1, rest.size() - 5};
    const std::size_t dash = rest.find('-');
    if (dash == 0 || dash == std::string_view::npos || dash + 1 == rest.size()) return false;
    for (std::size_t i = 0; i < rest.size(); ++i)
        if (i != dash && (rest[i] < '0' || rest[i] > '9')) return false;
    return true;
}

// Removes what killed runs left beside `target`: while this run holds the turn, no other run's can be there.
void remove_left_temporaries(const char* target) {
    char pattern[MAX_PATH];
    if (std::snprintf(pattern, MAX_PATH, "%s.*-*.tmp", target) >= MAX_PATH) return;
    const char* slash = std::max(std::strrchr(target, '\\'), std::strrchr(target, '/'));
    const int directory = slash == nullptr ? 0 : static_cast<int>(slash - target) + 1;
    const std::string_view leaf = target + directory;
    WIN32_FIND_DATAA found;
    const HANDLE search = ::FindFirstFileA(pattern, &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || !is_left_temporary(found.cFileName, leaf)) continue;
        char left[MAX_PATH];
        if (std::snprintf(left, MAX_PATH, "%.*s%s", directory, target, found.cFileName) < MAX_PATH) ::DeleteFileA(left);
    } while (::FindNextFileA(search, &found));
    ::FindClose(search);
}

}  // namespace

void remove_temporary_file() {
    // Opened with FILE_SHARE_DELETE, so it may go while it is open; it goes as the handle closes.
    if (temporary_exists) ::DeleteFileA(temporary_path);
}

}  // namespace win32

using win32::fail;
using win32::handle_of;

File begin_replacement(FileId id, std::string_view name) {
    File file{reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE), id, keep_name(id, name)};
    char (&target)[MAX_PATH] = win32::target_path;

    // An existing bulletin is replaced under the name its directory gives it.
    std::snprintf(target, MAX_PATH, "%s", file.name.data());
    win32::target_exists = false;
    WIN32_FIND_DATAA found;
    const HANDLE search = ::FindFirstFileA(file.name.data(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        ::FindClose(search);
        const char* slash = std::max(std::strrchr(file.name.data(), '\\'), std::strrchr(file.name.data(), '/'));
        const int directory = slash == nullptr ? 0 : static_cast<int>(slash - file.name.data()) + 1;
        std::snprintf(target, MAX_PATH, "%.*s%s", directory, file.name.data(), found.cFileName);

        win32::follow_to_final_file(file.name.data(), target);

        // Read-only is the file's own DOS attribute here, of the file a link leads to.
        const DWORD attributes = ::GetFileAttributesA(target);
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)))
            fail(ERROR_ACCESS_DENIED, file, FileOp::Open);
        // Nor may a bulletin be the user file under another name.
        win32::target_exists = win32::state_of_name(target, win32::target_state);
        if (win32::target_exists && win32::is_user_file(win32::target_state))
            error_stop(AccessDeniedCode, FileSite{file.id, FileOp::Open, file.name, "it is the user file"});
    }
    if (win32::turn_is_held()) win32::remove_left_temporaries(target);

    // The temporary file sits beside its target, so that the move cannot cross drives.
    HANDLE& created = win32::replacement;
    for (unsigned attempt = 0;; ++attempt) {
        const int length = std::snprintf(win32::temporary_path, MAX_PATH, "%s.%lu-%u.tmp", target,
                                         ::GetCurrentProcessId(), attempt);
        if (length < 0 || length >= MAX_PATH) fail(ERROR_FILENAME_EXCED_RANGE, file, FileOp::Open);
        // Shared for deletion, so that the console handler can remove it while it is open.
        created = ::CreateFileA(win32::temporary_path, GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        if (created != INVALID_HANDLE_VALUE) break;
        const DWORD error = ::GetLastError();
        if (error != ERROR_FILE_EXISTS || attempt == 100) fail(error, file, FileOp::Open);
    }
    InterlockedExchange(&win32::temporary_exists, 1);
    file.handle = reinterpret_cast<std::intptr_t>(created);
    return file;
}

std::size_t single::write(const File& file, std::span<const char> bytes) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 30));
    if (!::WriteFile(handle_of(file), bytes.data(), chunk, &written, nullptr)) fail(::GetLastError(), file, FileOp::Write);
    return written;
}

void finish_replacement(const File& file) {
    if (!::FlushFileBuffers(win32::replacement)) fail(::GetLastError(), file, FileOp::Flush);
    const HANDLE handle = win32::replacement;
    win32::replacement = INVALID_HANDLE_VALUE;
    if (!::CloseHandle(handle)) fail(::GetLastError(), file, FileOp::Close);
    // A board shows a caller its bulletin from a file it holds open without
    // sharing it for writing, for as long as the caller reads: the run waits
    // for it to let go, up to half a minute, then stops as for any refusal.
    constexpr int MomentsWaitedForAReader = 30 * 10;
    for (int waited = 0;
         !::MoveFileExA(win32::temporary_path, win32::target_path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
         ++waited) {
        const DWORD error = ::GetLastError();
        const bool held =
            error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_ACCESS_DENIED;
        if (!held || waited == MomentsWaitedForAReader) fail(error, file, FileOp::Replace);
        if (waited == 0) console_write("held open by another program, waiting for it to let go...");
        sleep_a_moment();
    }
    InterlockedExchange(&win32::temporary_exists, 0);
}

bool is_being_replaced(std::string_view name) {
    char header[MAX_PATH];
    std::snprintf(header, sizeof header, "%.*s", static_cast<int>(name.size()), name.data());
    if (!win32::temporary_exists) return false;
    // Known by the file itself, whatever the spelling: a short name, a \\?\ path, a link. A name
    // of the device space (\\.\pipe\...) is no file on a disk, and opening it to ask could take a
    // pipe's one instance from the run.
    const auto is_slash = [](char c) { return c == '\\' || c == '/'; };
    if (is_slash(header[0]) && is_slash(header[1]) && header[2] == '.' && is_slash(header[3])) return false;
    win32::FileState state;
    if (win32::target_exists) return win32::state_of_name(header, state) && win32::same_file(state, win32::target_state);
    return win32::same_path(header, win32::target_path);
}

void abandon_replacement() {
    if (!win32::temporary_exists) return;
    if (win32::replacement != INVALID_HANDLE_VALUE) ::CloseHandle(win32::replacement);
    win32::replacement = INVALID_HANDLE_VALUE;
    ::DeleteFileA(win32::temporary_path);
    InterlockedExchange(&win32::temporary_exists, 0);
}

}  // namespace host
