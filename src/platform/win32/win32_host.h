// What the Windows host's files share; nothing outside this folder includes it but the table test of its errors.
//
// console.cpp      the console and Ctrl-C, Ctrl-Break and the console's closing
// errors.cpp       Windows' error numbers to DOS codes
// files.cpp        files opened for reading, and whether they changed
// replacement.cpp  a new bulletin put in place of the old one
// board_lock.cpp         one run at a time in a board directory
// wide_names.cpp   names between the run's UTF-8 and Windows' UTF-16, the command line
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX  // std::min and std::max, not the macros
#endif
#include <windows.h>

#include <span>
#include <string_view>

#include "platform/host.h"
#include "platform/single_calls.h"

namespace host::win32 {

// ---- errors.cpp ----

[[nodiscard]] int dos_code(DWORD error, FileOp op);
[[noreturn]] void fail(DWORD error, const File& file, FileOp op);

/// A file opened only to ask about it stands in no one's way.
inline constexpr DWORD ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

[[nodiscard]] inline HANDLE handle_of(const File& file) { return reinterpret_cast<HANDLE>(file.handle); }

// ---- wide_names.cpp ----

/// Room for any path the wide functions take, long ones included.
inline constexpr std::size_t WidePathRoom = 32768;
using WidePath = wchar_t[WidePathRoom];

/// `name`, as the run has it (UTF-8), in `path` as the wide functions take it:
/// one too long for MAX_PATH made whole and given the \\?\ prefix. False
/// where it does not fit.
[[nodiscard]] bool wide_path(std::string_view name, WidePath& path);
/// `path` made whole, with the \\?\ prefix (\\?\UNC\ for a share) that lets
/// it be of any length; `path` and `whole` may be the same. False where it
/// does not fit.
[[nodiscard]] bool whole_path(const wchar_t* path, WidePath& whole);
/// As wide_path(); a name that does not fit stops the run as too long for `file`'s open.
void wide_path_or_fail(std::string_view name, WidePath& path, const File& file);

/// `name` in `out` as UTF-8, cut to fit, with an ending zero; returns its length.
std::size_t utf8_of(const wchar_t* name, std::span<char> out);

// ---- files.cpp ----

/// What identifies a file and tells whether it changed: its volume and index, size and last write.
struct FileState {
    DWORD volume = 0;
    DWORD index_high = 0;
    DWORD index_low = 0;
    DWORD size_high = 0;
    DWORD size_low = 0;
    FILETIME written{};
};

/// The state of the file a name leads to now, without opening it for reading.
[[nodiscard]] bool state_of_name(const wchar_t* name, FileState& state);
[[nodiscard]] bool state_of(HANDLE handle, FileState& state);
[[nodiscard]] bool same_file(const FileState& a, const FileState& b);

/// Whether `state` is the user file's, as it was opened.
[[nodiscard]] bool is_user_file(const FileState& state);


// ---- replacement.cpp ----

/// Removes the temporary file of an unfinished replacement; also from the
/// console handler's thread, as the console closes.
void remove_temporary_file();

}  // namespace host::win32
