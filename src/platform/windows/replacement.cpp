// A new bulletin put in place of the old one on Windows, whole or not at all:
// a temporary file beside it, FlushFileBuffers, then MoveFileEx over the old one.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/windows/windows_host.h"

namespace host {
namespace windows {
namespace {

HANDLE replacement = INVALID_HANDLE_VALUE;
char target_path[MAX_PATH];  // the bulletin renamed over, as its directory spells it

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

}  // namespace

void remove_temporary_file() {
    // Opened with FILE_SHARE_DELETE, so it may go while it is open; it goes as the handle closes.
    if (temporary_exists) ::DeleteFileA(temporary_path);
}

}  // namespace windows

using windows::fail;
using windows::handle_of;

File begin_replacement(FileId id, std::string_view name) {
    File file{reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE), id, windows::keep_name(id, name)};
    char* const target = windows::target_path;

    // An existing bulletin is replaced under the name its directory gives it.
    std::snprintf(target, MAX_PATH, "%s", file.name.data());
    WIN32_FIND_DATAA found;
    const HANDLE search = ::FindFirstFileA(file.name.data(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        ::FindClose(search);
        const char* slash = std::max(std::strrchr(file.name.data(), '\\'), std::strrchr(file.name.data(), '/'));
        const int directory = slash == nullptr ? 0 : static_cast<int>(slash - file.name.data()) + 1;
        std::snprintf(target, MAX_PATH, "%.*s%s", directory, file.name.data(), found.cFileName);

        // Read-only is the file's own DOS attribute here.
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) fail(ERROR_ACCESS_DENIED, file, FileOp::Open);
        if (found.dwFileAttributes & FILE_ATTRIBUTE_READONLY) fail(ERROR_ACCESS_DENIED, file, FileOp::Open);
        // Nor may a bulletin be the user file under another name.
        windows::FileState state;
        if (windows::state_of_name(target, state) && windows::is_user_file(state))
            error_stop(AccessDeniedCode, FileSite{file.id, FileOp::Open, file.name, "it is the user file"});
    }

    // The temporary file sits beside its target, so that the move cannot cross drives.
    HANDLE& created = windows::replacement;
    for (unsigned attempt = 0;; ++attempt) {
        const int length = std::snprintf(windows::temporary_path, MAX_PATH, "%s.%lu-%u.tmp", target,
                                         ::GetCurrentProcessId(), attempt);
        if (length < 0 || length >= MAX_PATH) fail(ERROR_FILENAME_EXCED_RANGE, file, FileOp::Open);
        // Shared for deletion, so that the console handler can remove it while it is open.
        created = ::CreateFileA(windows::temporary_path, GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        if (created != INVALID_HANDLE_VALUE) break;
        const DWORD error = ::GetLastError();
        if (error != ERROR_FILE_EXISTS || attempt == 100) fail(error, file, FileOp::Open);
    }
    InterlockedExchange(&windows::temporary_exists, 1);
    file.handle = reinterpret_cast<std::intptr_t>(created);
    return file;
}

void write(const File& file, std::span<const char> bytes) {
    while (!bytes.empty()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 30));
        if (!::WriteFile(handle_of(file), bytes.data(), chunk, &written, nullptr)) fail(::GetLastError(), file, FileOp::Write);
        if (written == 0) error_stop(DiskFullCode, FileSite{file.id, FileOp::Write, file.name});
        bytes = bytes.subspan(written);
    }
}

void finish_replacement(const File& file) {
    if (!::FlushFileBuffers(windows::replacement)) fail(::GetLastError(), file, FileOp::Flush);
    const HANDLE handle = windows::replacement;
    windows::replacement = INVALID_HANDLE_VALUE;
    if (!::CloseHandle(handle)) fail(::GetLastError(), file, FileOp::Close);
    if (!::MoveFileExA(windows::temporary_path, windows::target_path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        fail(::GetLastError(), file, FileOp::Replace);
    InterlockedExchange(&windows::temporary_exists, 0);
}

bool is_being_replaced(std::string_view name) {
    char header[MAX_PATH];
    std::snprintf(header, sizeof header, "%.*s", static_cast<int>(name.size()), name.data());
    return windows::temporary_exists && windows::same_path(header, windows::target_path);
}

void abandon_replacement() {
    if (!windows::temporary_exists) return;
    if (windows::replacement != INVALID_HANDLE_VALUE) ::CloseHandle(windows::replacement);
    windows::replacement = INVALID_HANDLE_VALUE;
    ::DeleteFileA(windows::temporary_path);
    InterlockedExchange(&windows::temporary_exists, 0);
}

}  // namespace host
