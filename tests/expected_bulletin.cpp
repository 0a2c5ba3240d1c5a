/*
 * Builds the exact bytes of a colour or plain bulletin from fixed titles and footers and padded
 * rows. Both kinds share pad and counts, so their columns have equal widths. The header goes in as
 * given, and copied_header makes one from a raw file.
 */
#include "expected_bulletin.h"

#include <cstdio>

namespace {

std::string counts(const Row& row) {
    char text[64];
    std::snprintf(text, sizeof text, "%8ld%13ld\r\n", row.total, row.month);
    return text;
}

// Pads but never cuts: text longer than `width` pushes the later columns right.
std::string pad(std::string text, std::size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}

}  // namespace

std::string colour_row(const Row& row) {
    return " \x1b[0;1m\x1b[0;1m \x1b[0;32m    " + pad(row.name, 21) + "\x1b[0;33m" + pad(row.location, 24) +
           "\x1b[0;31m  " + counts(row);
}

std::string plain_row(const Row& row) { return "      " + pad(row.name, 21) + pad(row.location, 24) + "  " + counts(row); }

std::string colour_bulletin(const std::vector<Row>& rows, std::string_view header) {
    std::string file = "@CLS@\r\n" + std::string(header) + "\r\n" + std::string(colour_title) + "\r\n\r\n";
    for (const Row& row : rows) file += colour_row(row);
    return file + "\r\n" + std::string(colour_footer) + "\x01";
}

std::string plain_bulletin(const std::vector<Row>& rows, std::string_view header) {
    std::string file = "@CLS@\r\n" + std::string(header) + "\r\n" + std::string(plain_title) + "\r\n\r\n";
    for (const Row& row : rows) file += plain_row(row);
    return file + "\r\n" + std::string(plain_footer) + "\x01";
}

std::string copied_header(std::string_view file) {
    // Text ends at the first 0x1A, or at the file's end if there is none.
    file = file.substr(0, file.find('\x1a'));
    std::string copied;
    while (!file.empty()) {
        const std::size_t cr = file.find('\r');
        const std::string_view line = file.substr(0, cr);
        // Bytes past 255 in a line are dropped, not wrapped.
        copied.append(line.substr(0, 255)).append("\r\n");
        if (cr == std::string_view::npos) break;
        // Only CR ends a line; an LF right after it is skipped, any other stays: "a\nb\rc" gives
        // "a\nb\r\nc\r\n".
        file.remove_prefix(cr + 1);
        if (!file.empty() && file.front() == '\n') file.remove_prefix(1);
    }
    return copied;
}
