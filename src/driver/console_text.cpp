/*
 * Builds the banner and usage screens from the header's tables, sending each line through
 * console_line().
 */
#include "driver/console_text.h"

#include "platform/host.h"

// Keep lines under the screen's width: on DOS an 80th character in 80 columns already wraps, and
// the line end then leaves an empty row.
void console_line(std::string_view text) {
    host::console_write(text);
    host::console_write("\r\n");
}

void show_banner() {
    console_line("");
    for (const std::string_view line : banner) console_line(line);
}

namespace {

void show_usage_lines(bool with_options) {
    console_line("");
    for (const std::string_view line : usage) console_line(line);
    console_line("");
    if (with_options) {
        for (const std::string_view line : option_lines) console_line(line);
        console_line("");
        // MERVOLT_VERSION must be a string literal, since it is joined to its neighbours at
        // compile time.
        console_line(" mervolt " MERVOLT_VERSION ": more in its manual, man mervolt");
        console_line("");
    }
    console_line("-----------------------------------------------------------------------------");
}

}  // namespace

void show_usage() { show_usage_lines(false); }

void show_help() { show_usage_lines(true); }
