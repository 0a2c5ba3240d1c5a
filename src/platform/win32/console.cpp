// The console and the keyboard break on Windows.
//
// The console is the standard error handle, written as bytes. Ctrl-C and
// Ctrl-Break only set a flag, for the next console write to act on; closing
// the console window, logging off or shutting down ends the process, so the
// temporary file of an unfinished bulletin goes first.
#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <string_view>

#include "platform/win32/win32_host.h"

namespace host {
namespace {

volatile LONG break_pending = 0;
volatile LONG breaks_ignored = 0;

// Runs on a thread of its own.
BOOL WINAPI on_console_event(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        if (!breaks_ignored) InterlockedExchange(&break_pending, 1);
        return TRUE;
    default:
        win32::remove_temporary_file();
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

}  // namespace

namespace single {

void console_bytes(std::string_view text) { write_all(::GetStdHandle(STD_ERROR_HANDLE), text); }

bool break_pending() { return host::break_pending != 0; }

bool drop_typed_ahead() {
    const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode;
    if (::GetConsoleMode(input, &mode)) ::FlushConsoleInputBuffer(input);
    return true;
}

}  // namespace single

void start() { ::SetConsoleCtrlHandler(on_console_event, TRUE); }

void output_write(std::string_view text) { write_all(::GetStdHandle(STD_OUTPUT_HANDLE), text); }

File standard_output() {
    return {reinterpret_cast<std::intptr_t>(::GetStdHandle(STD_OUTPUT_HANDLE)), FileId::StandardOutput,
            "standard output"};
}

bool is_standard_output(const File& file) {
    win32::FileState output;
    win32::FileState other;
    return win32::state_of(::GetStdHandle(STD_OUTPUT_HANDLE), output) &&
           win32::state_of(reinterpret_cast<HANDLE>(file.handle), other) && win32::same_file(output, other);
}

// Windows takes more names for devices than DOS's own (CONIN$, CONOUT$), and
// says which as it makes a name a full path: a device's is \\.\NAME.
bool names_a_device(std::string_view base) {
    wchar_t name[BulletinBaseSize + 1];
    const std::size_t length = std::min(base.size(), BulletinBaseSize);
    for (std::size_t i = 0; i < length; ++i) name[i] = static_cast<unsigned char>(base[i]);  // ASCII only
    name[length] = L'\0';
    wchar_t full[BulletinBaseSize + 8];
    const DWORD full_length = ::GetFullPathNameW(name, static_cast<DWORD>(std::size(full)), full, nullptr);
    return full_length >= 4 && full_length < std::size(full) && std::wstring_view{full, 4} == L"\\\\.\\";
}

void begin_failure_report() {}  // Windows' event log is not a stream

void ignore_breaks() {
    InterlockedExchange(&breaks_ignored, 1);
    InterlockedExchange(&break_pending, 0);
}

void exit_process(int status) { std::exit(status); }

void sleep_a_tenth_of_a_second() {
    act_on_pending_break();
    ::Sleep(100);
    act_on_pending_break();
}

}  // namespace host
