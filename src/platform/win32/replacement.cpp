// A new bulletin put in place of the old one on Windows, whole or not at all:
// a temporary file beside it, FlushFileBuffers, then MoveFileEx over the old one.
//
// A bulletin that is a symbolic link is written through to the file it leads
// to, which Windows names (GetFinalPathNameByHandle), or, where that file is
// still to be made, to the path the link names; the link stays. The
// temporary files that killed runs left beside a bulletin are removed: only
// those whose run has ended, for a far file may be another board's too.
#include <algorithm>
#include <cwchar>

#include "platform/win32/win32_host.h"

#include <winioctl.h>  // after windows.h, which it builds on

namespace host {
namespace win32 {
namespace {

constexpr int MaxLinksFollowed = 40;

HANDLE replacement = INVALID_HANDLE_VALUE;
WidePath target_path;     // the bulletin renamed over: as its directory spells it, or the file a link leads to
FileState target_state;   // which file that is, when it exists
bool target_exists = false;
FileState last_written;   // the bulletin this run put in place last, if any
bool any_written = false;

// The temporary file, where the console handler's thread can reach it.
WidePath temporary_path;
volatile LONG temporary_exists = 0;

bool equal_ignoring_case(const wchar_t* a, const wchar_t* b) {
    return ::CompareStringOrdinal(a, -1, b, -1, TRUE) == CSTR_EQUAL;
}

// Where the name ends its directory's part: just past the last slash, 0 without one.
std::size_t leaf_start(const wchar_t* path) {
    std::size_t start = 0;
    for (std::size_t i = 0; path[i] != L'\0'; ++i)
        if (path[i] == L'\\' || path[i] == L'/') start = i + 1;
    return start;
}

bool same_path(const wchar_t* a, const wchar_t* b) {
    static WidePath whole_a;
    static WidePath whole_b;
    return whole_path(a, whole_a) && whole_path(b, whole_b) && equal_ignoring_case(whole_a, whole_b);
}

// The path of the open `file` from the root of the volume `name` is on, where
// the file is on that volume: the answer of a system whose final path stops
// at MAX_PATH (wine). False where it cannot be told.
bool path_within_volume(HANDLE file, const wchar_t* name, WidePath& path) {
    struct NameInfo {
        DWORD length;  // in bytes
        wchar_t name[WidePathRoom];
    };
    static NameInfo info;
    static WidePath root;
    FileState state;
    DWORD root_serial = 0;
    if (!::GetFileInformationByHandleEx(file, FileNameInfo, &info, sizeof info) || !state_of(file, state) ||
        !::GetVolumePathNameW(name, root, WidePathRoom) ||
        !::GetVolumeInformationW(root, nullptr, 0, &root_serial, nullptr, nullptr, nullptr, 0) ||
        root_serial != state.volume)
        return false;
    static WidePath joined;
    const std::size_t root_length = std::wcslen(root) - (root[0] != L'\0' && root[std::wcslen(root) - 1] == L'\\');
    const std::size_t length = info.length / sizeof(wchar_t);
    if (root_length + length + 1 >= WidePathRoom) return false;
    std::wmemcpy(joined, root, root_length);
    std::wmemcpy(joined + root_length, info.name, length);
    joined[root_length + length] = L'\0';
    FileState named;
    return whole_path(joined, path) && state_of_name(path, named) && same_file(named, state);
}

// The path the final file of `name` has, when `name` leads to one: "\\?\C:\..." or "\\?\UNC\...".
bool final_path_of(const wchar_t* name, WidePath& final_path) {
    const HANDLE file = ::CreateFileW(name, 0, ShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const DWORD length = ::GetFinalPathNameByHandleW(file, final_path, WidePathRoom, FILE_NAME_NORMALIZED);
    const bool named = (length != 0 && length < WidePathRoom) || path_within_volume(file, name, final_path);
    ::CloseHandle(file);
    return named;
}

// What FSCTL_GET_REPARSE_POINT answers for a symbolic link.
struct SymbolicLinkData {
    DWORD tag;
    WORD data_length;
    WORD reserved;
    WORD substitute_offset;  // in bytes into `names`
    WORD substitute_length;
    WORD print_offset;
    WORD print_length;
    DWORD flags;
    wchar_t names[1];
};

// Puts in `target` the path the symbolic link `link` names, made whole from
// the link's directory when it is relative. False when `link` is no symbolic link.
bool read_link(const wchar_t* link, WidePath& target) {
    constexpr DWORD TheLinkItself = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;
    const HANDLE file = ::CreateFileW(link, 0, ShareAll, nullptr, OPEN_EXISTING, TheLinkItself, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    alignas(8) static unsigned char answer[MAXIMUM_REPARSE_DATA_BUFFER_SIZE];
    DWORD got = 0;
    const bool read =
        ::DeviceIoControl(file, FSCTL_GET_REPARSE_POINT, nullptr, 0, answer, sizeof answer, &got, nullptr);
    ::CloseHandle(file);
    const auto* data = reinterpret_cast<const SymbolicLinkData*>(answer);
    if (!read || got < sizeof(SymbolicLinkData) || data->tag != IO_REPARSE_TAG_SYMLINK) return false;
    const std::size_t at = data->substitute_offset / sizeof(wchar_t);
    const std::size_t length = data->substitute_length / sizeof(wchar_t);
    if (offsetof(SymbolicLinkData, names) + (at + length) * sizeof(wchar_t) > got || length == 0) return false;
    static WidePath text;
    std::wmemcpy(text, data->names + at, length);
    text[length] = L'\0';
    if (!(data->flags & SYMLINK_FLAG_RELATIVE)) {
        // "\??\C:\..." is the system's own spelling of "\\?\C:\...".
        if (std::wcsncmp(text, L"\\??\\", 4) == 0) text[1] = L'\\';
        return whole_path(text, target);
    }
    static WidePath joined;
    const std::size_t directory = leaf_start(link);
    if (directory + length + 1 >= WidePathRoom) return false;
    std::wmemcpy(joined, link, directory);
    std::wcscpy(joined + directory, text);
    return whole_path(joined, target);
}

// Puts in `target` the file that the bulletin entry `target` leads to, when
// that is another file than `target` spells: a link's final file, or the
// path a link names whose file is still to be made.
void follow_links(WidePath& target) {
    static WidePath next;
    if (final_path_of(target, next)) {
        // The same file under the name spelled needs no change.
        if (!same_path(next, target)) std::wcscpy(target, next);
        return;
    }
    for (int links = 0; links < MaxLinksFollowed && read_link(target, next); ++links) {
        std::wcscpy(target, next);
        if (final_path_of(target, next)) return std::wcscpy(target, next), void();
    }
}

// Moves `at` past the digits of `text` there, and puts their number in
// `number`; false where none begin there.
bool take_number(const wchar_t* text, std::size_t& at, unsigned long long& number) {
    const std::size_t start = at;
    for (number = 0; text[at] >= L'0' && text[at] <= L'9' && at - start < 12; ++at)
        number = number * 10 + static_cast<unsigned>(text[at] - L'0');
    return at > start && (text[at] < L'0' || text[at] > L'9');
}

// Whether `name` is a temporary file of this program beside `target`,
// "TARGET.<process>-<attempt>.tmp", left by a run that has ended.
bool is_left_temporary(const wchar_t* name, const wchar_t* target) {
    const std::size_t target_length = std::wcslen(target);
    if (std::wcslen(name) <= target_length ||
        ::CompareStringOrdinal(name, static_cast<int>(target_length), target, static_cast<int>(target_length), TRUE) !=
            CSTR_EQUAL)
        return false;
    std::size_t at = target_length;
    unsigned long long process = 0;
    unsigned long long attempt = 0;
    if (name[at++] != L'.' || !take_number(name, at, process) || name[at++] != L'-' ||
        !take_number(name, at, attempt) || std::wcscmp(name + at, L".tmp") != 0 || process > 0xFFFFFFFF)
        return false;
    // The run that made it may be at work still, beside another board's link to the same far file.
    if (process == ::GetCurrentProcessId()) return false;
    const HANDLE run = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(process));
    if (run == nullptr) return ::GetLastError() == ERROR_INVALID_PARAMETER;  // no such process
    const bool ended = ::WaitForSingleObject(run, 0) == WAIT_OBJECT_0;
    ::CloseHandle(run);
    return ended;
}

// Removes what killed runs left beside `target`.
void remove_left_temporaries(const wchar_t* target) {
    static WidePath pattern;
    static WidePath left;
    const std::size_t directory = leaf_start(target);
    if (std::wcslen(target) + 8 >= WidePathRoom) return;
    std::swprintf(pattern, WidePathRoom, L"%ls.*-*.tmp", target);
    WIN32_FIND_DATAW found;
    const HANDLE search = ::FindFirstFileW(pattern, &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        const bool is_directory = found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
        if (is_directory || !is_left_temporary(found.cFileName, target + directory)) continue;
        if (directory + std::wcslen(found.cFileName) >= WidePathRoom) continue;
        std::wmemcpy(left, target, directory);
        std::wcscpy(left + directory, found.cFileName);
        ::DeleteFileW(left);
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
}

}  // namespace

void remove_temporary_file() {
    // Opened with FILE_SHARE_DELETE, so it may go while it is open; it goes as the handle closes.
    if (temporary_exists) ::DeleteFileW(temporary_path);
}

}  // namespace win32

using win32::fail;
using win32::handle_of;

File begin_replacement(FileId id, std::string_view name) {
    File file{reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE), id, keep_name(id, name)};
    win32::WidePath& target = win32::target_path;
    win32::wide_path_or_fail(file.name, target, file);

    // An existing bulletin is replaced under the name its directory gives it.
    win32::target_exists = false;
    WIN32_FIND_DATAW found;
    const HANDLE search = ::FindFirstFileW(target, &found);
    if (search != INVALID_HANDLE_VALUE) {
        ::FindClose(search);
        const std::size_t directory = win32::leaf_start(target);
        if (directory + std::wcslen(found.cFileName) >= win32::WidePathRoom)
            fail(ERROR_FILENAME_EXCED_RANGE, file, FileOp::Open);
        std::wcscpy(target + directory, found.cFileName);
        win32::follow_links(target);

        // Read-only is the file's own DOS attribute here, of the file a link leads to.
        const DWORD attributes = ::GetFileAttributesW(target);
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)))
            fail(ERROR_ACCESS_DENIED, file, FileOp::Open);
        // Nor may a bulletin be the user file, or the other bulletin, under another name.
        win32::target_exists = win32::state_of_name(target, win32::target_state);
        if (win32::target_exists && win32::is_user_file(win32::target_state))
            error_stop(AccessDeniedCode, FileSite{file.id, FileOp::Open, file.name, "it is the user file"});
        if (win32::target_exists && win32::any_written && win32::same_file(win32::target_state, win32::last_written))
            error_stop(AccessDeniedCode, FileSite{file.id, FileOp::Open, file.name, "it is the bulletin just written"});
    }
    win32::remove_left_temporaries(target);

    // The temporary file sits beside its target, so that the move cannot cross drives.
    HANDLE& created = win32::replacement;
    const std::size_t target_length = std::wcslen(target);
    for (unsigned attempt = 0;; ++attempt) {
        if (target_length + 32 >= win32::WidePathRoom) fail(ERROR_FILENAME_EXCED_RANGE, file, FileOp::Open);
        std::swprintf(win32::temporary_path, win32::WidePathRoom, L"%ls.%lu-%u.tmp", target, ::GetCurrentProcessId(),
                      attempt);
        // Shared for deletion, so that the console handler can remove it while it is open.
        created = ::CreateFileW(win32::temporary_path, GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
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
    win32::any_written = win32::state_of(win32::replacement, win32::last_written);
    const HANDLE handle = win32::replacement;
    win32::replacement = INVALID_HANDLE_VALUE;
    if (!::CloseHandle(handle)) fail(::GetLastError(), file, FileOp::Close);
    // A reader that does not share the file for writing: waited for, then a refusal like any.
    for (int waited = 0;
         !::MoveFileExW(win32::temporary_path, win32::target_path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
         ++waited) {
        const DWORD error = ::GetLastError();
        const bool held =
            error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_ACCESS_DENIED;
        if (!held || waited == TenthsWaitedForAReader) fail(error, file, FileOp::Replace);
        if (waited == 0) console_write(WaitingForAReader);
        sleep_a_tenth_of_a_second();
    }
    InterlockedExchange(&win32::temporary_exists, 0);
}

namespace {

bool is_being_replaced(std::string_view name) {
    if (!win32::temporary_exists) return false;
    const File header{reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE), FileId::Header,
                      keep_name(FileId::Header, name)};
    static win32::WidePath path;
    if (!win32::wide_path(header.name, path)) return false;  // its open says why
    if (!win32::target_exists) return win32::same_path(path, win32::target_path);
    // Known by the file itself, whatever the spelling: a short name, a \\?\ or \\.\ path, a link.
    const HANDLE handle =
        ::CreateFileW(path, FILE_READ_ATTRIBUTES, win32::ShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    // A pipe or a device is refused here, as its open would: asking may have taken a pipe's one instance.
    if (::GetFileType(handle) != FILE_TYPE_DISK) {
        ::CloseHandle(handle);
        error_stop(AccessDeniedCode, FileSite{header.id, FileOp::Open, header.name, "not a regular file"});
    }
    win32::FileState state;
    const bool known = win32::state_of(handle, state);
    ::CloseHandle(handle);
    return known && win32::same_file(state, win32::target_state);
}

}  // namespace

std::optional<File> open_header(std::string_view name) {
    if (is_being_replaced(name)) return std::nullopt;
    return open_for_reading(FileId::Header, name);
}

void abandon_replacement() {
    if (!win32::temporary_exists) return;
    if (win32::replacement != INVALID_HANDLE_VALUE) ::CloseHandle(win32::replacement);
    win32::replacement = INVALID_HANDLE_VALUE;
    ::DeleteFileW(win32::temporary_path);
    InterlockedExchange(&win32::temporary_exists, 0);
}

}  // namespace host
