#include "bulletins/bulletin_writer.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "common/cp437_utf8.h"
#include "bulletins/header_text.h"
#include "common/ascii_case.h"
#include "platform/error_stop.h"
#include "platform/host.h"
#include "host_sizes.h"  // the host's own, from its folder

namespace {

constexpr std::string_view LineEnd = "\r\n";
constexpr std::size_t HeaderNameWidth = 79;  // characters of a header's name that count
constexpr std::size_t TotalWidth = 8;
constexpr std::size_t MonthWidth = 13;
constexpr std::string_view Blanks = "                         ";  // enough for the widest pad

// The first `count` of Blanks, cut by hand: substr() would bring in the C++
// library for its bounds check alone.
constexpr std::string_view blanks(std::size_t count) { return {Blanks.data(), count}; }

// "00" to "99", two characters each.
constexpr struct DigitPairs {
    char chars[200];
    constexpr DigitPairs() : chars{} {
        for (int i = 0; i < 100; ++i) {
            chars[2 * i] = static_cast<char>('0' + i / 10);
            chars[2 * i + 1] = static_cast<char>('0' + i % 10);
        }
    }
} digit_pairs;

// `count` in decimal, a "-" before it when negative, written backwards so
// that it ends just before `end`; returns where it begins. Two digits a
// step: a row is built with no call but its copies. The least count's
// magnitude fits 32 bits unsigned.
char* put_count_before(char* end, std::int32_t count) {
    std::uint32_t rest = count < 0 ? 0u - static_cast<std::uint32_t>(count) : static_cast<std::uint32_t>(count);
    // Each pair moved by hand: a freestanding build calls memcpy() for any copy.
    const auto put_pair = [&](std::uint32_t pair) {
        end -= 2;
        end[0] = digit_pairs.chars[2 * pair];
        end[1] = digit_pairs.chars[2 * pair + 1];
    };
    for (; rest >= 100; rest /= 100) put_pair(rest % 100);
    if (rest >= 10) {
        put_pair(rest);
    } else {
        *--end = static_cast<char>('0' + rest);
    }
    if (count < 0) *--end = '-';
    return end;
}

// The counts that take no more than the total's field: all but the largest
// and the most negative.
constexpr bool fits_total_field(std::int32_t count) { return count >= -9'999'999 && count <= 99'999'999; }
static_assert(TotalWidth == 8, "fits_total_field() knows the total's width");
// The month's calls, the last field, fit theirs whatever they are: "-2147483648" is 11 characters.
static_assert(MonthWidth >= 11);

constexpr std::size_t row_frame_size(const BulletinLayout& layout) {
    return 1 + layout.row_lead.size() + NameWidth + layout.separator.size() + LocationWidth +
           layout.count_lead.size() + TotalWidth + MonthWidth + LineEnd.size();
}
constexpr std::size_t RowFrameRoom = 128;
static_assert(row_frame_size(colour_layout) <= RowFrameRoom && row_frame_size(plain_layout) <= RowFrameRoom);

// What every row of a bulletin shares: the blank, the row lead, blanks where
// the name goes, the separator, blanks where the location goes, the count
// lead, blanks where the counts go, and the line end. A row is this with its
// name and location copied over their blanks, and its counts written over
// theirs from their last digit.
class RowFrame {
public:
    explicit RowFrame(const BulletinLayout& layout) {
        char* at = bytes_;
        const auto put = [&](std::string_view part) {
            std::memcpy(at, part.data(), part.size());
            at += part.size();
        };
        put(" ");
        put(layout.row_lead);
        name_at_ = static_cast<std::size_t>(at - bytes_);
        put(blanks(NameWidth));
        put(layout.separator);
        location_at_ = static_cast<std::size_t>(at - bytes_);
        put(blanks(LocationWidth));
        put(layout.count_lead);
        total_at_ = static_cast<std::size_t>(at - bytes_);
        put(blanks(TotalWidth));
        put(blanks(MonthWidth));
        put(LineEnd);
        size_ = static_cast<std::size_t>(at - bytes_);
    }

    // The most a row takes: a total of 11 characters widens its field by 3.
    [[nodiscard]] std::size_t row_room() const { return size_ + 3; }
    [[nodiscard]] std::size_t name_at() const { return name_at_; }
    [[nodiscard]] std::size_t location_at() const { return location_at_; }

    // Builds the row of `entry` at `at`; returns past its end.
    char* put_row(char* at, const RankEntry& entry) const {
        std::memcpy(at, bytes_, size_);
        std::memcpy(at + name_at_, entry.name.view().data(), entry.name.size());
        std::memcpy(at + location_at_, entry.location.view().data(), entry.location.size());
        char* month_end = at + size_ - LineEnd.size();
        if (fits_total_field(entry.total_calls)) [[likely]] {
            put_count_before(at + total_at_ + TotalWidth, entry.total_calls);
        } else {
            // Wider than its field, the total widens it, and the month's calls move on.
            char digits[11];
            char* const first = put_count_before(digits + sizeof digits, entry.total_calls);
            const auto wider = static_cast<std::size_t>(digits + sizeof digits - first) - TotalWidth;
            std::memcpy(at + total_at_, first, TotalWidth + wider);
            std::memcpy(at + total_at_ + TotalWidth + wider, bytes_ + total_at_ + TotalWidth, MonthWidth + LineEnd.size());
            month_end += wider;
        }
        put_count_before(month_end, entry.month_calls);
        return month_end + LineEnd.size();
    }

private:
    char bytes_[RowFrameRoom];
    std::size_t name_at_;
    std::size_t location_at_;
    std::size_t total_at_;
    std::size_t size_;
};

// The bulletin's bytes gather here and go to the disk a buffer at a time, or
// to standard output for a preview (in UTF-8 where the host's terminals want it).
class Output {
public:
    Output(const host::File& file, bool preview)
        : file_(file), preview_(preview), in_utf8_(preview && host::PreviewInUtf8) {}

    void put(std::string_view bytes) {
        if constexpr (host::PreviewInUtf8) {
            if (in_utf8_) {
                for (const char c : bytes) {
                    char letter[MaxUtf8Length];
                    append({letter, cp437_to_utf8(static_cast<unsigned char>(c), letter)});
                }
                return;
            }
        }
        append(bytes);
    }

    // A caller's name or location. In a preview its control bytes are shown
    // as the glyphs a DOS screen draws for them ("?" where the preview is in
    // the code page), so that nothing a caller typed acts on the sysop's
    // terminal; the bulletin keeps them as they are.
    void put_text(std::string_view text) {
        if (!preview_) {
            put(text);
            return;
        }
        for (const char c : text) {
            const auto byte = static_cast<unsigned char>(c);
            if (!is_control_byte(byte)) {
                put({&c, 1});
            } else if constexpr (host::PreviewInUtf8) {
                char glyph[MaxUtf8Length];
                append({glyph, control_glyph_utf8(byte, glyph)});
            } else {
                append("?");
            }
        }
    }

    void line(std::string_view text) {
        put(text);
        put(LineEnd);
    }

    void flush() {
        if (used_ > 0) host::write(file_, {buffer_, used_});
        used_ = 0;
    }

    // Room for `size` bytes at the buffer's end, for the caller to fill and
    // then hand back with filled_to().
    char* room(std::size_t size) {
        if (size > sizeof buffer_ - used_) flush();
        return buffer_ + used_;
    }
    void filled_to(const char* end) { used_ = static_cast<std::size_t>(end - buffer_); }

private:
    void append(std::string_view bytes) {
        if (bytes.size() > sizeof buffer_ - used_) flush();
        if (bytes.size() > sizeof buffer_) {
            host::write(file_, bytes);
            return;
        }
        std::memcpy(buffer_ + used_, bytes.data(), bytes.size());
        used_ += bytes.size();
    }

    const host::File& file_;
    bool preview_;
    bool in_utf8_;
    std::size_t used_ = 0;
    static inline char buffer_[host::BulletinBufferSize];
};

void copy_header(std::string_view name, std::string_view bulletin_name, bool preview, Output& out) {
    // No file has an empty name, whatever the host would make of one (its directory, say).
    if (host::ArgumentsMayBeEmpty && name.empty())
        error_stop(FileNotFoundCode, FileSite{FileId::Header, FileOp::Open, "\"\""});
    // The bulletin is being made new: its old text is no header for itself,
    // and a preview shows what the run would write.
    if (preview && equal_ignoring_case(name, bulletin_name)) return;
    const std::optional<host::File> opened = host::open_header(name);
    if (!opened) return;
    const host::File& header = *opened;
    // Copied into itself, a header would grow until the disk is full.
    if (preview && host::is_standard_output(header))
        error_stop(AccessDeniedCode, FileSite{header.id, FileOp::Open, header.name, "the preview's own output"});
    static char in[host::HeaderReadSize];
    static char copied[2 * sizeof in];
    HeaderText text;
    for (std::size_t got = sizeof in; got == sizeof in && !text.ended();) {
        got = host::read(header, in);
        out.put({copied, text.copy({in, got}, copied)});
    }
    out.put({copied, text.finish(copied)});
    host::close(header);
    // A terminal turns each LF into a line end of its own, so the preview
    // looks right where a caller's screen would step every line further right.
    if (preview && text.had_bare_line_feed()) {
        host::console_write("mervolt: the header of ");
        host::console_write(bulletin_name);
        host::console_write(" ends its lines in LF alone, which a caller sees as a staircase: unix2dos mends it\r\n");
    }
}

// The header's name from the command line, or nothing when the layout's argument is not given.
std::optional<std::string_view> header_name(const BulletinLayout& layout,
                                            std::span<const std::string_view> arguments) {
    const auto count = static_cast<int>(arguments.size());
    const int argument = count >= layout.header_argument ? layout.header_argument
                         : layout.header_fallback > 0 && count >= layout.header_fallback ? layout.header_fallback
                                                                                         : 0;
    if (argument == 0) return std::nullopt;
    const std::string_view given = arguments[static_cast<std::size_t>(argument - 1)];
    return std::string_view{given.data(), std::min(given.size(), HeaderNameWidth)};
}

}  // namespace

void write_bulletin(const BulletinLayout& layout, std::string_view file_name, const RankTable& table, int howmany,
                    std::span<const std::string_view> arguments, Destination destination) {
    const bool preview = destination == Destination::Preview;
    const host::File bulletin = preview ? host::standard_output() : host::begin_replacement(layout.file, file_name);
    Output out{bulletin, preview};
    // What the board acts on and a terminal would show as text.
    const bool board_codes = !(preview && host::PreviewInUtf8);

    if (board_codes) out.line("@CLS@");
    if (const auto header = header_name(layout, arguments)) copy_header(*header, file_name, preview, out);
    out.line("");
    out.line(layout.title);
    out.line("");

    const RowFrame frame{layout};
    for (int rank = 1; rank <= std::min(howmany, MaxRanks); ++rank) {
        const RankEntry& entry = table.entry(rank);
        if (!preview) {
            // Built in place, in one piece: most of a bulletin's bytes are its rows.
            out.filled_to(frame.put_row(out.room(frame.row_room()), entry));
            continue;
        }
        // A preview shows what a caller typed as put_text() does.
        char row[RowFrameRoom + 3];
        const char* const end = frame.put_row(row, entry);
        const std::string_view name = entry.name.view();
        const std::string_view location = entry.location.view();
        const std::size_t name_end = frame.name_at() + name.size();
        const std::size_t location_end = frame.location_at() + location.size();
        out.put({row, frame.name_at()});
        out.put_text(name);
        out.put({row + name_end, frame.location_at() - name_end});
        out.put_text(location);
        out.put({row + location_end, static_cast<std::size_t>(end - row) - location_end});
    }

    out.line("");
    for (const std::string_view line : layout.footer) out.line(line);
    if (board_codes) out.put("\x01");
    out.flush();
    if (!preview) host::finish_replacement(bulletin);
}
