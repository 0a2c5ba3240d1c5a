// Files opened for reading on Windows: the user file and the headers.
//
// Names are matched ignoring case by Windows itself, and given to it in
// UTF-16. The user file is read chunk by chunk; mapping it would gain
// little here.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/win32/win32_host.h"

namespace host {
namespace win32 {
namespace {

FileState state_at_open[FileIdCount];
bool user_file_known = false;
alignas(4096) unsigned char chunk_buffer[2 * 1024 * 1024];

WidePath name_at_open[FileIdCount];  // each file's name as it was opened

bool unchanged(const FileState& a, const FileState& b) {
    return same_file(a, b) && a.size_high == b.size_high && a.size_low == b.size_low &&
           ::CompareFileTime(&a.written, &b.written) == 0;
}

}  // namespace

bool same_file(const FileState& a, const FileState& b) {
    return a.volume == b.volume && a.index_high == b.index_high && a.index_low == b.index_low;
}

bool state_of(HANDLE handle, FileState& state) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(handle, &info)) return false;
    state = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow,
             info.nFileSizeHigh,        info.nFileSizeLow,   info.ftLastWriteTime};
    return true;
}

bool state_of_name(const wchar_t* name, FileState& state) {
    const HANDLE handle =
        ::CreateFileW(name, FILE_READ_ATTRIBUTES, ShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    const bool known = state_of(handle, state);
    ::CloseHandle(handle);
    return known;
}

bool is_user_file(const FileState& state) {
    return user_file_known && same_file(state, state_at_open[static_cast<int>(FileId::UserFile)]);
}


}  // namespace win32

using win32::fail;
using win32::handle_of;

namespace {

FILETIME opened_at[FileIdCount];  // the clock as each file was opened
bool on_a_share[FileIdCount];     // whether each file, as it was opened, lay on a share

// Whether `path`, whole, lies on a share: a UNC path (\\server\share,
// \\?\UNC\server\share), or one on a drive that Windows calls remote (a
// mapped network drive).
bool names_a_share(const wchar_t* path) {
    const auto slash = [](wchar_t c) { return c == L'\\' || c == L'/'; };
    if (slash(path[0]) && slash(path[1])) {
        if ((path[2] != L'?' && path[2] != L'.') || !slash(path[3])) return true;
        path += 4;  // \\?\ or \\.\: a drive, or UNC\ and a share
        if ((path[0] | 0x20) == L'u' && (path[1] | 0x20) == L'n' && (path[2] | 0x20) == L'c' && slash(path[3]))
            return true;
    }
    if (path[0] == L'\0' || path[1] != L':') return false;
    const wchar_t root[] = {path[0], L':', L'\\', L'\0'};
    return ::GetDriveTypeW(root) == DRIVE_REMOTE;
}

// Whether the open `handle`, opened by `name`, is a file on a share: by the
// final path Windows gives it (a mapped drive's is its share's, \\?\UNC\...),
// or by the whole path of its name (where the final path shows no share, as
// wine's does not).
bool lies_on_a_share(HANDLE handle, const wchar_t* name) {
    static win32::WidePath path;
    const DWORD final_length = ::GetFinalPathNameByHandleW(handle, path, win32::WidePathRoom, FILE_NAME_NORMALIZED);
    if (final_length != 0 && final_length < win32::WidePathRoom && names_a_share(path)) return true;
    const DWORD whole_length = ::GetFullPathNameW(name, win32::WidePathRoom, path, nullptr);
    return whole_length != 0 && whole_length < win32::WidePathRoom && names_a_share(path);
}

bool within_two_seconds(const FILETIME& written, const FILETIME& now) {
    const auto ticks = [](const FILETIME& time) {
        return static_cast<std::uint64_t>(time.dwHighDateTime) << 32 | time.dwLowDateTime;
    };
    constexpr std::uint64_t TwoSeconds = 2 * 10'000'000;  // in the hundreds of nanoseconds a FILETIME counts
    return ticks(written) + TwoSeconds > ticks(now);
}

}  // namespace

File open_for_reading(FileId id, std::string_view name) {
    File file{reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE), id, keep_name(id, name)};
    win32::WidePath& path = win32::name_at_open[static_cast<int>(id)];
    win32::wide_path_or_fail(file.name, path, file);
    const HANDLE handle = ::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) fail(::GetLastError(), file, FileOp::Open);
    file.handle = reinterpret_cast<std::intptr_t>(handle);
    // A pipe, a console or a serial port (AUX, COM1) may never end: it would hold the nightly event.
    if (::GetFileType(handle) != FILE_TYPE_DISK)
        error_stop(AccessDeniedCode, FileSite{file.id, FileOp::Open, file.name, "not a regular file"});
    win32::FileState& state = win32::state_at_open[static_cast<int>(id)];
    if (!win32::state_of(handle, state)) state = {};
    ::GetSystemTimeAsFileTime(&opened_at[static_cast<int>(id)]);
    on_a_share[static_cast<int>(id)] = lies_on_a_share(handle, path);
    if (id == FileId::UserFile) win32::user_file_known = true;
    return file;
}

std::size_t single::read(const File& file, std::span<char> into, std::uint64_t at) {
    // On a handle opened for plain reads, an offset given makes the read start there.
    OVERLAPPED position{};
    position.Offset = static_cast<DWORD>(at);
    position.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD got = 0;
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(into.size(), 1 << 30));
    if (!::ReadFile(handle_of(file), into.data(), wanted, &got, at == Onward ? nullptr : &position)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_HANDLE_EOF) return 0;
        fail(error, file, FileOp::Read);
    }
    return got;
}

std::span<const unsigned char> next_chunk(const File& file) {
    unsigned char* const buffer = win32::chunk_buffer;
    const std::size_t got = read(file, {reinterpret_cast<char*>(buffer), sizeof win32::chunk_buffer});
    return {buffer, got};
}

void release_chunk(const File&, std::span<const unsigned char>) {}

bool chunk_in_memory(const File&) { return true; }  // read into the buffer

std::uint64_t size_at_open(const File& file) {
    const win32::FileState& at_open = win32::state_at_open[static_cast<int>(file.id)];
    return static_cast<std::uint64_t>(at_open.size_high) << 32 | at_open.size_low;
}

bool changed_since_open(const File& file) {
    const win32::FileState& at_open = win32::state_at_open[static_cast<int>(file.id)];
    win32::FileState now;
    win32::FileState named;
    return !win32::state_of(handle_of(file), now) || !win32::unchanged(at_open, now) ||
           !win32::state_of_name(win32::name_at_open[static_cast<int>(file.id)], named) ||
           !win32::unchanged(at_open, named);
}

bool written_lately(const File& file) {
    FILETIME now;
    ::GetSystemTimeAsFileTime(&now);
    return within_two_seconds(win32::state_at_open[static_cast<int>(file.id)].written, now);
}

namespace {

// A time ahead of the clock tells nothing of when the file was written.
bool written_ahead_of_opening(const File& file) {
    const int id = static_cast<int>(file.id);
    return ::CompareFileTime(&win32::state_at_open[id].written, &opened_at[id]) > 0;
}

}  // namespace

bool settled_at_open(const File& file) {
    const int id = static_cast<int>(file.id);
    return !within_two_seconds(win32::state_at_open[id].written, opened_at[id]) || written_ahead_of_opening(file);
}

// A share's times are the server's as its client passes them on, or as it
// kept them from an earlier look, to a server's granularity: they cannot
// tell every change, and the bytes decide, as they do for a time ahead of the clock.
bool times_tell_changes(const File& file) {
    return !on_a_share[static_cast<int>(file.id)] && !written_ahead_of_opening(file);
}

std::uint64_t steady_milliseconds() { return ::GetTickCount64(); }

void close(const File& file) {
    if (!::CloseHandle(handle_of(file))) fail(::GetLastError(), file, FileOp::Close);
}

}  // namespace host
