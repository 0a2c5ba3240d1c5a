// What the Windows host's files share; nothing outside this folder includes it.
//
// console.cpp      the console and Ctrl-C, Ctrl-Break and the console's closing
// errors.cpp       Windows' error numbers to DOS codes
// files.cpp        files opened for reading, and whether they changed
// replacement.cpp  a new bulletin put in place of the old one
// turn.cpp         one run at a time in a board directory
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX  // std::min and std::max, not the macros
#endif
#include <windows.h>

#include <string_view>

#include "platform/host.h"
#include "platform/single_calls.h"

namespace host::win32 {

// ---- errors.cpp ----

[[nodiscard]] int dos_code(DWORD error, FileOp op);
[[noreturn]] void fail(DWORD error, const File& file, FileOp op);

[[nodiscard]] inline HANDLE handle_of(const File& file) { return reinterpret_cast<HANDLE>(file.handle); }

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
[[nodiscard]] bool state_of_name(const char* name, FileState& state);
[[nodiscard]] bool same_file(const FileState& a, const FileState& b);

/// Whether `state` is the user file's, as it was opened.
[[nodiscard]] bool is_user_file(const FileState& state);


// ---- turn.cpp ----

/// Whether this run holds the board directory's turn, so that no other run is at work beside it.
[[nodiscard]] bool turn_is_held();

// ---- replacement.cpp ----

/// Removes the temporary file of an unfinished replacement; also from the
/// console handler's thread, as the console closes.
void remove_temporary_file();

}  // namespace host::win32
