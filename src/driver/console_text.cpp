/*
 * Writes whole lines to the host console; the banner and the usage text both go out through
 * console_line.
 */
#include "driver/console_text.h"

#include "platform/host.h"

void console_line(std::string_view text) {
    host::console_write(text);
    // A second write, so that no joined copy of the text is needed.
    host::console_write("\r\n");
}

void show_banner() {
    console_line("");
    for (const std::string_view line : banner) console_line(line);
}

void show_usage() {
    console_line("");
    for (const std::string_view line : usage) console_line(line);
    console_line("");
    console_line("-----------------------------------------------------------------------------");
}
