// The host layer for Windows.
//
// The console is the standard error handle, written as bytes. Files go by
// handle through the Win32 file API, whose names are already matched ignoring
// case; its error numbers become DOS codes by meaning in dos_code(). A
// bulletin is replaced atomically: a temporary file, FlushFileBuffers, then
// MoveFileEx over the old one.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/host.h"

namespace host {
namespace {

// ---- Keyboard break ----------------------------------------------------------------------

volatile LONG break_pending = 0;
volatile LONG breaks_ignored = 0;

// A replacement's temporary file, kept where the console handler can reach it.
char temporary_path[MAX_PATH];
volatile LONG temporary_exists = 0;

// Runs on a thread of its own: Ctrl-C and Ctrl-Break only set the flag, for
// the next console write to act on. Closing the console window, logging off or
// shutting down ends the process, so the temporary file goes first.
BOOL WINAPI on_console_event(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        if (!breaks_ignored) InterlockedExchange(&break_pending, 1);
        return TRUE;
    default:
        if (temporary_exists) ::DeleteFileA(temporary_path);
        return FALSE;
    }
}

void write_all(HANDLE handle, std::string_view text) {
    while (!text.empty()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1 << 30));
        if (!::WriteFile(handle, text.data(), chunk, &written, nullptr) || written == 0) return;  // nobody to tell
        text.remove_prefix(written);
    }
}

[[noreturn]] void take_break() {
    abandon_replacement();
    const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode;
    if (::GetConsoleMode(input, &mode)) ::FlushConsoleInputBuffer(input);
    write_all(::GetStdHandle(STD_ERROR_HANDLE), "^C\r\n");
    exit_process(255);
}

// ---- Host errors to DOS codes ------------------------------------------------------------

int dos_code(DWORD error, FileOp op) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND: return 2;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_DIRECTORY: return 3;
    case ERROR_TOO_MANY_OPEN_FILES: return 4;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_CANNOT_MAKE:
    case ERROR_CANT_ACCESS_FILE: return 5;
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL:
        // No room for a new file is a refused create, as DOS had it; no room for its bytes a full disk.
        return op == FileOp::Open || op == FileOp::Replace ? 5 : DiskFullCode;
    case ERROR_WRITE_PROTECT: return 150;
    case ERROR_BAD_UNIT: return 151;
    case ERROR_NOT_READY:
    case ERROR_DEV_NOT_EXIST: return 152;
    case ERROR_BAD_COMMAND: return 153;
    case ERROR_CRC: return 154;
    case ERROR_BAD_LENGTH: return 155;
    case ERROR_SEEK: return 156;
    case ERROR_NOT_DOS_DISK: return 157;
    case ERROR_SECTOR_NOT_FOUND: return 158;
    case ERROR_OUT_OF_PAPER: return 159;
    case ERROR_WRITE_FAULT: return 160;
    case ERROR_READ_FAULT: return 161;
    case ERROR_IO_DEVICE: return device_error_code(op);
    default: return 162;
    }
}

[[noreturn]] void fail(DWORD error, const File& file, FileOp op) {
    error_stop(dos_code(error, op), FileSite{file.id, op, file.name});
}

// What identifies a file and tells whether it changed: its volume and index, size and last write.
struct FileState {
    DWORD volume = 0;
    DWORD index_high = 0;
    DWORD index_low = 0;
    DWORD size_high = 0;
    DWORD size_low = 0;
    FILETIME written{};
};

bool state_of(HANDLE handle, FileState& state) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(handle, &info)) return false;
    state = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow,
             info.nFileSizeHigh,        info.nFileSizeLow,   info.ftLastWriteTime};
    return true;
}

bool same_file(const FileState& a, const FileState& b) {
    return a.volume == b.volume && a.index_high == b.index_high && a.index_low == b.index_low;
}

bool unchanged(const FileState& a, const FileState& b) {
    return same_file(a, b) && a.size_high == b.size_high && a.size_low == b.size_low &&
           ::CompareFileTime(&a.written, &b.written) == 0;
}

// The state of the file a name leads to now, without opening it for reading.
bool state_of_name(const char* name, FileState& state) {
    const HANDLE handle = ::CreateFileA(name, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    const bool known = state_of(handle, state);
    ::CloseHandle(handle);
    return known;
}

FileState state_at_open[6];
bool user_file_known = false;

HANDLE handle_of(const File& file) { return reinterpret_cast<HANDLE>(file.handle); }

// One buffer a file, so that every File's name lives for the whole run.
char file_names[5][MAX_PATH];

std::string_view keep_name(FileId id, std::string_view name) {
    char* const kept = file_names[static_cast<int>(id)];
    const std::size_t length = std::min<std::size_t>(name.size(), MAX_PATH - 1);
    std::memcpy(kept, name.data(), length);
    kept[length] = '\0';
    return {kept, length};
}

// ---- The replacement in progress ---------------------------------------------------------

HANDLE replacement = INVALID_HANDLE_VALUE;
char target_path[MAX_PATH];  // the bulletin renamed over, as its directory spells it

bool same_file(const char* a, const char* b) {
    char full_a[MAX_PATH];
    char full_b[MAX_PATH];
    if (!::GetFullPathNameA(a, MAX_PATH, full_a, nullptr) || !::GetFullPathNameA(b, MAX_PATH, full_b, nullptr))
        return false;
    return ::lstrcmpiA(full_a, full_b) == 0;
}

alignas(4096) unsigned char window_buffer[2 * 1024 * 1024];

}  // namespace

// ---- The process and the console ---------------------------------------------------------

void start() { ::SetConsoleCtrlHandler(on_console_event, TRUE); }

void console_write(std::string_view text) {
    if (break_pending) take_break();
    write_all(::GetStdHandle(STD_ERROR_HANDLE), text);
}

void output_write(std::string_view text) { write_all(::GetStdHandle(STD_OUTPUT_HANDLE), text); }

bool is_native_help_switch(std::string_view argument) { return argument == "/?"; }

void ignore_breaks() {
    InterlockedExchange(&breaks_ignored, 1);
    InterlockedExchange(&break_pending, 0);
}

void exit_process(int status) { std::exit(status); }

// ---- Files -------------------------------------------------------------------------------

File open_for_reading(FileId id, std::string_view name) {
    File file{reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE), id, keep_name(id, name)};
    const HANDLE handle = ::CreateFileA(file.name.data(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) fail(::GetLastError(), file, FileOp::Open);
    file.handle = reinterpret_cast<std::intptr_t>(handle);
    FileState& state = state_at_open[static_cast<int>(id)];
    if (!state_of(handle, state)) state = {};
    if (id == FileId::UserFile) user_file_known = true;
    return file;
}

std::size_t read(const File& file, std::span<char> into) {
    std::size_t filled = 0;
    while (filled < into.size()) {
        DWORD got = 0;
        const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(into.size() - filled, 1 << 30));
        if (!::ReadFile(handle_of(file), into.data() + filled, wanted, &got, nullptr)) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) break;  // the writer is gone: the end
            fail(error, file, FileOp::Read);
        }
        if (got == 0) break;
        filled += got;
    }
    return filled;
}

// The user file is read window by window; mapping it would gain little here.
std::span<const unsigned char> next_window(const File& file) {
    const std::size_t got = read(file, {reinterpret_cast<char*>(window_buffer), sizeof window_buffer});
    return {window_buffer, got};
}

std::size_t release_window(const File&, std::span<const unsigned char> window) { return window.size(); }

bool changed_since_open(const File& file) {
    const FileState& at_open = state_at_open[static_cast<int>(file.id)];
    FileState now;
    FileState named;
    if (::GetFileType(handle_of(file)) != FILE_TYPE_DISK) return false;  // a pipe is read once, as it comes
    return !state_of(handle_of(file), now) || !unchanged(at_open, now) || !state_of_name(file.name.data(), named) ||
           !unchanged(at_open, named);
}

void close(const File& file) {
    if (!::CloseHandle(handle_of(file))) fail(::GetLastError(), file, FileOp::Close);
}

// ---- Replacing a bulletin ----------------------------------------------------------------

File begin_replacement(FileId id, std::string_view name) {
    File file{reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE), id, keep_name(id, name)};

    // An existing bulletin is replaced under the name its directory gives it.
    std::snprintf(target_path, sizeof target_path, "%s", file.name.data());
    WIN32_FIND_DATAA found;
    const HANDLE search = ::FindFirstFileA(file.name.data(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        ::FindClose(search);
        const char* slash = std::max(std::strrchr(file.name.data(), '\\'), std::strrchr(file.name.data(), '/'));
        const int directory = slash == nullptr ? 0 : static_cast<int>(slash - file.name.data()) + 1;
        std::snprintf(target_path, sizeof target_path, "%.*s%s", directory, file.name.data(), found.cFileName);

        // Read-only is the file's own DOS attribute here.
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) fail(ERROR_ACCESS_DENIED, file, FileOp::Open);
        if (found.dwFileAttributes & FILE_ATTRIBUTE_READONLY) fail(ERROR_ACCESS_DENIED, file, FileOp::Open);
        // Nor may a bulletin be the user file under another name.
        FileState target;
        if (user_file_known && state_of_name(target_path, target) &&
            same_file(target, state_at_open[static_cast<int>(FileId::UserFile)]))
            error_stop(5, FileSite{file.id, FileOp::Open, file.name, "it is the user file"});
    }

    // The temporary file sits beside its target, so that the move cannot cross drives.
    for (unsigned attempt = 0;; ++attempt) {
        const int length = std::snprintf(temporary_path, sizeof temporary_path, "%s.%lu-%u.tmp", target_path,
                                         ::GetCurrentProcessId(), attempt);
        if (length < 0 || length >= static_cast<int>(sizeof temporary_path)) fail(ERROR_FILENAME_EXCED_RANGE, file, FileOp::Open);
        // Shared for deletion, so that the console handler can remove it while it is open.
        replacement = ::CreateFileA(temporary_path, GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        if (replacement != INVALID_HANDLE_VALUE) break;
        const DWORD error = ::GetLastError();
        if (error != ERROR_FILE_EXISTS || attempt == 100) fail(error, file, FileOp::Open);
    }
    InterlockedExchange(&temporary_exists, 1);
    file.handle = reinterpret_cast<std::intptr_t>(replacement);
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
    if (!::FlushFileBuffers(replacement)) fail(::GetLastError(), file, FileOp::Flush);
    const HANDLE handle = replacement;
    replacement = INVALID_HANDLE_VALUE;
    if (!::CloseHandle(handle)) fail(::GetLastError(), file, FileOp::Close);
    if (!::MoveFileExA(temporary_path, target_path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        fail(::GetLastError(), file, FileOp::Replace);
    InterlockedExchange(&temporary_exists, 0);
}

bool is_being_replaced(std::string_view name) {
    char header[MAX_PATH];
    std::snprintf(header, sizeof header, "%.*s", static_cast<int>(name.size()), name.data());
    return temporary_exists && same_file(header, target_path);
}

void abandon_replacement() {
    if (!temporary_exists) return;
    if (replacement != INVALID_HANDLE_VALUE) ::CloseHandle(replacement);
    replacement = INVALID_HANDLE_VALUE;
    ::DeleteFileA(temporary_path);
    InterlockedExchange(&temporary_exists, 0);
}

}  // namespace host
