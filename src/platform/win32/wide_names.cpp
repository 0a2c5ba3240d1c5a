// Names between the run's bytes and Windows' UTF-16.
//
// The run reads names as UTF-8 bytes; Windows names files in UTF-16 and
// accepts unpaired surrogates in them. Both ways go through WTF-8 (UTF-8 that
// carries an unpaired surrogate as its three bytes), so that every name the
// command line gives reaches the file functions as it was typed, in any
// script, and no ANSI code page narrows it on the way.
#include <algorithm>
#include <cstring>

#include "platform/win32/win32_host.h"

#include <shellapi.h>  // after windows.h, which it builds on

namespace host {
namespace win32 {
namespace {

constexpr std::size_t CommandLineUnits = 32768;  // the most Windows passes a process

bool is_high_surrogate(std::uint32_t unit) { return unit >= 0xD800 && unit < 0xDC00; }
bool is_low_surrogate(std::uint32_t unit) { return unit >= 0xDC00 && unit < 0xE000; }

// The UTF-8 of `code` in `out`, which has room for four bytes; returns how many.
std::size_t put_utf8(std::uint32_t code, char* out) {
    const auto byte = [](std::uint32_t bits) { return static_cast<char>(bits); };
    if (code < 0x80) return out[0] = byte(code), 1;
    if (code < 0x800) return out[0] = byte(0xC0 | code >> 6), out[1] = byte(0x80 | (code & 0x3F)), 2;
    if (code < 0x10000) {
        out[0] = byte(0xE0 | code >> 12);
        out[1] = byte(0x80 | (code >> 6 & 0x3F));
        out[2] = byte(0x80 | (code & 0x3F));
        return 3;
    }
    out[0] = byte(0xF0 | code >> 18);
    out[1] = byte(0x80 | (code >> 12 & 0x3F));
    out[2] = byte(0x80 | (code >> 6 & 0x3F));
    out[3] = byte(0x80 | (code & 0x3F));
    return 4;
}

// The next code point of `text` from `at`, which it moves past; a byte that
// begins no sequence stands for itself as U+FFFD.
std::uint32_t take_code_point(std::string_view text, std::size_t& at) {
    const auto lead = static_cast<unsigned char>(text[at++]);
    const int trailing = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    if (lead >= 0x80 && trailing == 0) return 0xFFFD;
    std::uint32_t code = trailing == 0 ? lead : lead & (0x3F >> trailing);
    for (int i = 0; i < trailing; ++i) {
        if (at == text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) return 0xFFFD;
        code = code << 6 | (static_cast<unsigned char>(text[at++]) & 0x3F);
    }
    return code;
}

// `text` in `out` as UTF-16, with its ending zero; returns its length, or -1 where it does not fit.
int put_utf16(std::string_view text, std::span<wchar_t> out) {
    std::size_t used = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::uint32_t code = take_code_point(text, at);
        if (used + 3 > out.size()) return -1;
        if (code >= 0x10000) {
            out[used++] = static_cast<wchar_t>(0xD800 | (code - 0x10000) >> 10);
            out[used++] = static_cast<wchar_t>(0xDC00 | (code & 0x3FF));
        } else {
            out[used++] = static_cast<wchar_t>(code);
        }
    }
    if (used == out.size()) return -1;
    out[used] = L'\0';
    return static_cast<int>(used);
}

bool begins_with(const wchar_t* text, const wchar_t* start) {
    return std::wcsncmp(text, start, std::wcslen(start)) == 0;
}

}  // namespace

std::size_t utf8_of(const wchar_t* name, std::span<char> out) {
    std::size_t used = 0;
    for (; *name != L'\0'; ++name) {
        std::uint32_t code = static_cast<std::uint16_t>(*name);
        if (is_high_surrogate(code) && is_low_surrogate(static_cast<std::uint16_t>(name[1])))
            code = 0x10000 + ((code - 0xD800) << 10) + (static_cast<std::uint16_t>(*++name) - 0xDC00);
        if (used + 4 >= out.size()) break;
        used += put_utf8(code, out.data() + used);
    }
    out[used] = '\0';
    return used;
}

bool whole_path(const wchar_t* path, WidePath& whole) {
    if (begins_with(path, L"\\\\?\\")) {
        if (path != whole) std::wcscpy(whole, path);
        return true;
    }
    static WidePath full;
    const DWORD length = ::GetFullPathNameW(path, WidePathRoom, full, nullptr);
    const bool unc = begins_with(full, L"\\\\");
    const wchar_t* const prefix = unc ? L"\\\\?\\UNC" : L"\\\\?\\";
    const std::size_t prefix_length = std::wcslen(prefix);
    if (length == 0 || length + prefix_length >= WidePathRoom) return false;
    std::wcscpy(whole, prefix);
    std::wcscpy(whole + prefix_length, unc ? full + 1 : full);
    return true;
}

bool wide_path(std::string_view name, WidePath& path) {
    const int length = put_utf16(name, path);
    if (length < 0) return false;
    // Past MAX_PATH a path is taken only whole and with the \\?\ prefix, which
    // turns off the system's own reading of it: made whole first, it reads the same.
    if (length < MAX_PATH - 12 || begins_with(path, L"\\\\.\\")) return true;
    return whole_path(path, path);
}

void wide_path_or_fail(std::string_view name, WidePath& path, const File& file) {
    if (!wide_path(name, path)) fail(ERROR_FILENAME_EXCED_RANGE, file, FileOp::Open);
}

}  // namespace win32

std::span<const std::string_view> arguments(char** argv, std::span<std::string_view> room) {
    int count = 0;
    // Split as the C runtime splits; it lives for the whole run.
    wchar_t** const wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr) return arguments_as_given(argv, room);
    static char bytes[3 * win32::CommandLineUnits];  // each unit becomes three bytes at most
    std::size_t used = 0;
    const std::size_t taken = std::min(count > 1 ? static_cast<std::size_t>(count - 1) : 0, room.size());
    for (std::size_t i = 0; i < taken; ++i) {
        const std::size_t length = win32::utf8_of(wide[i + 1], {bytes + used, sizeof bytes - used});
        room[i] = {bytes + used, length};
        used += length + 1;
    }
    return room.first(taken);
}

}  // namespace host
