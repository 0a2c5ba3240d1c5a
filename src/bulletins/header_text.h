// The text rules for copying a header file into a bulletin, over bytes alone.
//
// A line ends at CR, and an LF right after that CR belongs to the line end; an
// LF anywhere else is an ordinary character. The header ends at the first
// Ctrl-Z or at the physical end. A line keeps its first 255 characters and the
// rest of it is skipped. Every copied line gets CR LF, the last one too.
// Every other byte, escape sequences included, is copied as it is.
#pragma once

#include <cstddef>
#include <span>

inline constexpr std::size_t HeaderLineWidth = 255;

class HeaderText {
public:
    /// Copies the next piece of the header into `out`, which needs room for
    /// twice `in`; returns how many bytes of `out` were filled. Bytes after a
    /// Ctrl-Z are never looked at.
    std::size_t copy(std::span<const char> in, char* out);

    /// At the end of the header: the line end of a last line that had none.
    /// `out` needs room for 2 bytes; returns how many were filled.
    std::size_t finish(char* out);

    /// Whether a Ctrl-Z has ended the header: reading further is pointless.
    [[nodiscard]] bool ended() const { return ended_; }

    /// Whether an LF stood anywhere but after a CR: a header whose lines end
    /// in LF alone is one line to the board, drawn as a staircase.
    [[nodiscard]] bool had_bare_line_feed() const { return bare_line_feed_; }

private:
    std::size_t line_length_ = 0;  // characters of the current line copied so far
    bool in_line_ = false;         // the current line has begun and awaits its line end
    bool after_cr_ = false;        // the previous byte ended a line at a CR
    bool ended_ = false;
    bool bare_line_feed_ = false;
};
