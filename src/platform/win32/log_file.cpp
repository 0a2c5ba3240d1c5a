// The sysop's log of the runs, and the local time its lines begin with.
//
// The log is appended to in one write at its end; a line that could not be
// written whole is cut off again, so that the log never holds half of one.
#include "platform/win32/win32_host.h"

namespace host {

void append_to_log(std::string_view name, std::string_view line) {
    const File named{reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE), FileId::Log, keep_name(FileId::Log, name)};
    static win32::WidePath path;
    win32::wide_path_or_fail(named.name, path, named);
    // Others may read the log, and append to it, while it is open.
    const HANDLE handle = ::CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) win32::fail(::GetLastError(), named, FileOp::Open);
    const File file{reinterpret_cast<std::intptr_t>(handle), FileId::Log, named.name};
    if (::GetFileType(handle) != FILE_TYPE_DISK) {
        ::CloseHandle(handle);
        error_stop(AccessDeniedCode, FileSite{file.id, FileOp::Open, file.name, "not a regular file"});
    }
    LARGE_INTEGER size{};
    if (!::SetFilePointerEx(handle, LARGE_INTEGER{}, &size, FILE_END)) win32::fail(::GetLastError(), file, FileOp::Write);
    DWORD written = 0;
    if (!::WriteFile(handle, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) ||
        written != line.size()) {
        const DWORD error = written != line.size() && ::GetLastError() == ERROR_SUCCESS ? ERROR_DISK_FULL
                                                                                         : ::GetLastError();
        if (::SetFilePointerEx(handle, size, nullptr, FILE_BEGIN)) (void)::SetEndOfFile(handle);
        win32::fail(error, file, FileOp::Write);
    }
    if (!::CloseHandle(handle)) win32::fail(::GetLastError(), file, FileOp::Close);
}

LocalTime local_time() {
    SYSTEMTIME t;
    ::GetLocalTime(&t);
    TIME_ZONE_INFORMATION zone;
    const DWORD which = ::GetTimeZoneInformation(&zone);
    // The bias is what the local time needs added to reach UTC.
    long bias = zone.Bias;
    if (which == TIME_ZONE_ID_DAYLIGHT) bias += zone.DaylightBias;
    if (which == TIME_ZONE_ID_STANDARD) bias += zone.StandardBias;
    return {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, which != TIME_ZONE_ID_INVALID,
            static_cast<int>(-bias)};
}

}  // namespace host
