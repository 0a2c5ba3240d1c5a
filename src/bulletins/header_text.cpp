/*
 * Rewrites a header's line ends piece by piece: copy() carries its state in members from one call
 * to the next, and finish() closes the last line.
 */
#include "bulletins/header_text.h"

namespace {
constexpr char CR = '\r';
constexpr char LF = '\n';
constexpr char CtrlZ = '\x1A';
}  // namespace

std::size_t HeaderText::copy(std::span<const char> in, char* out) {
    char* const start = out;
    for (const char byte : in) {
        if (ended_) break;
        if (after_cr_) {
            after_cr_ = false;
            // The CR already wrote both bytes, even when it was the last of the previous piece.
            if (byte == LF) continue;
        }
        if (byte == CtrlZ) {
            ended_ = true;
        } else if (byte == CR) {
            *out++ = CR;
            *out++ = LF;
            line_length_ = 0;
            in_line_ = false;
            after_cr_ = true;
        } else {
            if (byte == LF) bare_line_feed_ = true;
            in_line_ = true;
            if (line_length_ < HeaderLineWidth) {
                *out++ = byte;
                ++line_length_;
            }
        }
    }
    return static_cast<std::size_t>(out - start);
}

std::size_t HeaderText::finish(char* out) {
    // Nothing is open after a CR or in an empty header, so "A\r" gains no second line end.
    if (!in_line_) return 0;
    in_line_ = false;
    out[0] = CR;
    out[1] = LF;
    return 2;
}
