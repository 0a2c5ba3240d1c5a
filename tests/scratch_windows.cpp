// Runs of the real MERVOLT.EXE on a Windows host (or under wine).
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <stdexcept>
#include <string>

#include "scratch.h"

namespace fs = std::filesystem;

namespace {

// One argument as the C runtime of the program will split it back out.
std::string quoted(const std::string& argument) {
    // Without a blank or a quote, backslashes are plain characters to the C runtime and the
    // argument can go as it is. An empty argument needs its quotes, or it would vanish from the
    // command line.
    if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) return argument;
    std::string text = "\"";
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are special only in front of a quote: there each is doubled and one more
        // escapes the quote, so one backslash and a quote become three backslashes and a quote.
        // Before another character the run keeps its length.
        text.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        text += c;
    }
    // A run at the end stands before the closing quote, so it is doubled, or its last backslash
    // would escape that quote.
    text.append(2 * backslashes, '\\');
    return text + "\"";
}

// UTF-8 as the wide functions take it: arguments in any script reach the program whole.
std::wstring wide(const std::string& text) {
    // One wide unit for each byte is enough, as four UTF-8 bytes make at most two units. For empty
    // text the call returns 0 and the result is empty.
    std::wstring out(text.size() + 1, L'\0');
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(),
                                             static_cast<int>(out.size()));
    out.resize(static_cast<std::size_t>(length));
    return out;
}

HANDLE inheritable_file(const fs::path& path, DWORD access, DWORD disposition) {
    // TRUE marks the handle as inheritable; without it the program would not receive the file as a
    // standard stream.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const HANDLE handle = ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, disposition,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + path.string());
    return handle;
}

}  // namespace

RunResult run_mervolt(const ScratchDir& dir, const std::vector<std::string>& arguments,
                      const std::vector<std::string>& wrapper) {
    if (!wrapper.empty()) throw std::logic_error("no wrappers on this host");
    std::string command = quoted(fs::path(MERVOLT_BINARY).make_preferred().string());
    for (const std::string& argument : arguments) command += " " + quoted(argument);

    const fs::path out_path = dir.path().parent_path() / (dir.path().filename().string() + ".out");
    const fs::path err_path = dir.path().parent_path() / (dir.path().filename().string() + ".err");
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inheritable_file("NUL", GENERIC_READ, OPEN_EXISTING);
    startup.hStdOutput = inheritable_file(out_path, GENERIC_WRITE, CREATE_ALWAYS);
    startup.hStdError = inheritable_file(err_path, GENERIC_WRITE, CREATE_ALWAYS);

    PROCESS_INFORMATION process{};
    std::wstring wide_command = wide(command);
    // Under wine on a busy machine a start can fail for a moment with an
    // internal error of wine's own, before the program runs at all: tried again.
    BOOL started = FALSE;
    DWORD error = 0;
    for (int attempt = 0; attempt < 5; ++attempt) {
        started = ::CreateProcessW(nullptr, wide_command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                   dir.path().c_str(), &startup, &process);
        error = started ? 0 : ::GetLastError();
        if (started || error != ERROR_INTERNAL_ERROR) break;
        ::Sleep(200);
    }
    for (const HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) ::CloseHandle(handle);
    if (!started) throw std::runtime_error("cannot start " + command + " (error " + std::to_string(error) + ")");

    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 0;
    ::GetExitCodeProcess(process.hProcess, &status);
    ::CloseHandle(process.hProcess);
    ::CloseHandle(process.hThread);

    RunResult result;
    result.status = static_cast<int>(status);
    result.out = read_file(out_path);
    result.err = read_file(err_path);
    fs::remove(out_path);
    fs::remove(err_path);
    return result;
}

bool make_link(const ScratchDir& dir, std::string_view name, std::string_view text) {
    const fs::path link = dir / name;
    const std::wstring wide_text = wide(std::string(text));
    // Under wine, whose own links are made as nothing, a link of the machine's, made by its ln where wine keeps
    // the directory.
    using UnixName = char*(CDECL*)(const WCHAR*);
    // On Windows itself kernel32 has no such function, and the null pointer leads to
    // create_symlink below.
    const auto unix_name = reinterpret_cast<UnixName>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
    if (unix_name != nullptr) {
        const char* const unix_directory = unix_name(dir.path().c_str());
        if (unix_directory == nullptr) return false;
        const std::wstring command = L"start /wait /unix /bin/ln -s \"" + wide_text + L"\" \"" +
                                     wide(unix_directory) + L"/" + wide(std::string(name)) + L"\"";
        return ::_wsystem(command.c_str()) == 0;
    }
    std::error_code error;
    // A refusal, such as a missing privilege, comes back in `error` and becomes false, not an
    // exception.
    fs::create_symlink(fs::path(wide_text).make_preferred(), link, error);
    return !error;
}
