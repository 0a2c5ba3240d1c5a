#include "platform/run_log.h"

#include <algorithm>
#include <cstring>

#include "platform/host.h"
#include "host_sizes.h"  // the host's own, from its folder

namespace {

std::string_view log_name;
bool logged = false;  // the line is written, or being written: a failure on the way logs nothing more

// "2026-12-25T04:10:01+00:00 mervolt status 255: ", the words, and the line end.
char line[48 + host::FailureWordsSize + 2];

[[gnu::noinline]] char* put(char* out, std::string_view text) {
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
}

// `value` as `digits` decimal digits, zeros in front. Out of line: the DOS image has little room.
[[gnu::noinline]] char* put_digits(char* out, int value, int digits) {
    for (int i = digits - 1; i >= 0; --i, value /= 10) out[i] = static_cast<char>('0' + value % 10);
    return out + digits;
}

char* put_time(char* out, const host::LocalTime& t) {
    out = put_digits(out, t.year, 4);
    *out++ = '-';
    out = put_digits(out, t.month, 2);
    *out++ = '-';
    out = put_digits(out, t.day, 2);
    *out++ = 'T';
    out = put_digits(out, t.hour, 2);
    *out++ = ':';
    out = put_digits(out, t.minute, 2);
    *out++ = ':';
    out = put_digits(out, t.second, 2);
    if (t.offset_known) {
        *out++ = t.offset_minutes < 0 ? '-' : '+';
        const int away = t.offset_minutes < 0 ? -t.offset_minutes : t.offset_minutes;
        out = put_digits(out, away / 60 % 100, 2);
        *out++ = ':';
        out = put_digits(out, away % 60, 2);
    }
    return out;
}

}  // namespace

void keep_run_log(std::string_view name) { log_name = name; }

void log_run_end(int status, std::string_view failure_words) {
    if (log_name.empty() || logged) return;
    logged = true;
    char* out = put_time(line, host::local_time());
    out = put(out, " mervolt status ");
    if (status >= 100) *out++ = static_cast<char>('0' + status / 100 % 10);
    if (status >= 10) *out++ = static_cast<char>('0' + status / 10 % 10);
    *out++ = static_cast<char>('0' + status % 10);
    if (!failure_words.empty()) {
        out = put(out, ": ");
        out = put(out, {failure_words.data(), std::min(failure_words.size(), host::FailureWordsSize)});
    }
    out = put(out, host::TextLineEnd);
    host::append_to_log(log_name, {line, static_cast<std::size_t>(out - line)});
}
