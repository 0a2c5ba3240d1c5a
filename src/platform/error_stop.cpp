// The stop: the failure line, its explanation in words, and the end of the process.
#include "platform/error_stop.h"

#include <array>
#include <cstddef>

#include "common/cp437_utf8.h"
#include "platform/host.h"
#include "platform/run_log.h"
#include "host_sizes.h"  // the host's own, from its folder

namespace {

// Turns a failure code and the place it arose into a fixed-format line on standard output and a
// readable one on the console, then ends the process with that code. error_stop() drops the
// unfinished replacement and silences breaks before it writes. It builds its line in a local
// buffer through put() and put_hex(), each returning the position just past what it wrote. The
// table and op_name() supply the console's words.
struct CodeText {
    int code;
    std::string_view meaning;
};

// DOS's own codes, mervolt's two, and DOS's critical errors as 150 + their number.
constexpr std::array code_texts{
    CodeText{FileNotFoundCode, "file not found"},
    CodeText{PathNotFoundCode, "path not found"},
    CodeText{TooManyOpenFilesCode, "too many open files"},
    CodeText{AccessDeniedCode, "access denied"},
    CodeText{InvalidHandleCode, "invalid handle"},
    CodeText{InvalidDriveCode, "invalid drive"},
    CodeText{SharingViolationCode, "sharing violation"},
    CodeText{LockViolationCode, "lock violation"},
    CodeText{ShortRecordCode, "record shorter than 1000 bytes"},
    CodeText{DiskFullCode, "disk full"},
    CodeText{WriteProtectedCode, "write-protected"},
    CodeText{UnknownUnitCode, "unknown unit"},
    CodeText{DriveNotReadyCode, "drive not ready"},
    CodeText{UnknownCommandCode, "unknown command"},
    CodeText{DataErrorCode, "data error"},
    CodeText{BadRequestCode, "bad request"},
    CodeText{SeekErrorCode, "seek error"},
    CodeText{UnknownMediaCode, "unknown media type"},
    CodeText{SectorNotFoundCode, "sector not found"},
    CodeText{OutOfPaperCode, "out of paper"},
    CodeText{WriteFaultCode, "write fault"},
    CodeText{ReadFaultCode, "read fault"},
    CodeText{GeneralFailureCode, "general failure"},
};

std::string_view op_name(const FileSite& site) {
    switch (site.op) {
    // begin_replacement() reports its failures as Open too, hence the other word for a bulletin.
    case FileOp::Open: return is_bulletin(site.file) ? "create" : "open";
    case FileOp::Read: return "read";
    case FileOp::Write: return "write";
    case FileOp::Close: return "close";
    case FileOp::Flush: return "flush to disk";
    case FileOp::Replace: return "replace";
    }
    return "operation";
}

// Appends `value` in hexadecimal, upper case, as exactly `digits` digits.
char* put_hex(char* out, unsigned value, int digits) {
    // Filled from the last digit back, so leading zeros come by themselves: 0x1A in 4 digits gives
    // 001A.
    for (int i = digits - 1; i >= 0; --i) {
        out[i] = "0123456789ABCDEF"[value & 0xF];
        value >>= 4;
    }
    return out + digits;
}

// The caller provides the room, and no ending zero is added.
char* put(char* out, std::string_view text) {
    for (const char c : text) *out++ = c;
    return out;
}

// What a code means, in words: "file not found", "disk full", ...
std::string_view code_meaning(int code) {
    for (const CodeText& text : code_texts)
        if (text.code == code) return text.meaning;
    // A code the table lacks still gets a sentence, such as "name: failed (read)".
    return "failed";
}

// The failure's words: "USERS.DAT: file not found (open)".
char words[host::FailureWordsSize];

// Puts a file's name as the sysop gave it, but for its control bytes: a CR or
// LF would break the line, an ESC reach the terminal. Each is shown as the
// glyph a DOS screen draws for it, or "?" where the console takes the code
// page. Returns the end; a name too long for the words is cut.
char* put_shown(char* out, std::string_view name) {
    char* const end = words + sizeof words - 96;  // room for what failed
    for (const char c : name) {
        if (end - out < static_cast<std::ptrdiff_t>(MaxUtf8Length)) break;
        const auto byte = static_cast<unsigned char>(c);
        if (!is_control_byte(byte))
            *out++ = c;
        else if constexpr (host::PreviewInUtf8)
            out += control_glyph_utf8(byte, out);
        else
            *out++ = '?';
    }
    return out;
}

}  // namespace

void error_stop(int code, const FileSite& site) {
    // A failure to write the log of a failed run ends it with the run's own
    // code and failure line: the log's words follow the run's on the console.
    static int first_code = 0;
    const bool first = first_code == 0;
    if (first) first_code = code;
    host::abandon_replacement();
    host::ignore_breaks();
    host::begin_failure_report();

    char line[64];
    char* out = put(line, "Runtime error ");
    *out++ = static_cast<char>('0' + code / 100 % 10);
    *out++ = static_cast<char>('0' + code / 10 % 10);
    *out++ = static_cast<char>('0' + code % 10);
    out = put(out, " at ");
    out = put_hex(out, static_cast<unsigned>(site.file), 4);
    *out++ = ':';
    out = put_hex(out, static_cast<unsigned>(site.op), 4);
    out = put(out, ".\r\n");
    if (first) host::output_write({line, static_cast<std::size_t>(out - line)});

    char* said = put_shown(words, site.name);
    said = put(said, ": ");
    if (!site.reason.empty()) {
        said = put(said, site.reason);
    } else {
        said = put(said, code_meaning(code));
        said = put(said, " (");
        said = put(said, op_name(site));
        said = put(said, ")");
    }
    const std::string_view failure{words, static_cast<std::size_t>(said - words)};
    host::console_write(failure);
    host::console_write("\r\n");
    log_run_end(first_code, failure);
    host::exit_process(first_code);
}
