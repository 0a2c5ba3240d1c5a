/*
 * Parses a text table into rows and lays rows out as 1000-byte records. Each line is trimmed,
 * split at bars, then unescaped and range-checked before its row is kept; the first bad line ends
 * the parse with an exception. The record writer checks no lengths itself, so rows must already
 * respect the capacities.
 */
#include "user_table.h"

#include <charconv>
#include <stdexcept>

namespace {

constexpr std::size_t NameCapacity = 30;
// The location's text starts at byte 32, and 32 + 183 = 215 is where the total calls begin.
constexpr std::size_t LocationCapacity = 183;

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// Splits a line at bars that are not escaped.
std::vector<std::string_view> split_fields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\\') {
            // Steps over the escaped byte, so a\|b stays one field and \\| still ends one.
            ++i;
        } else if (line[i] == '|') {
            fields.push_back(trim(line.substr(start, i - start)));
            start = i + 1;
        }
    }
    // The last field has no bar after it: four bars make five fields, and a line without bars
    // makes one.
    fields.push_back(trim(line.substr(start)));
    return fields;
}

// Runs after splitting and trimming, so a blank written as \x20 or a bar written as \| survives as
// data.
std::string unescape(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
        } else if (i + 3 < text.size() && text[i + 1] == 'x') {
            unsigned value = 0;
            const auto [end, error] = std::from_chars(text.data() + i + 2, text.data() + i + 4, value, 16);
            // Both digits must be consumed: \x4g stops after one and is refused.
            if (error != std::errc{} || end != text.data() + i + 4) throw std::runtime_error("bad \\x escape");
            out += static_cast<char>(value);
            i += 3;
        } else if (i + 1 < text.size()) {
            out += text[++i];
        } else {
            throw std::runtime_error("a lone backslash");
        }
    }
    return out;
}

template <typename Integer>
Integer number(std::string_view text, const char* what) {
    Integer value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Empty text, trailing characters and values out of the type's range all fail here; a minus
    // sign passes only for signed types.
    if (error != std::errc{} || end != text.data() + text.size()) throw std::runtime_error(std::string("bad ") + what);
    return value;
}

}  // namespace

void put_le32(unsigned char* out, std::int32_t value) {
    // Shifting the unsigned form gives the two's complement bytes: 258 becomes 2, 1, 0, 0 and -1
    // becomes four bytes of 255.
    const auto bits = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(bits >> (8 * i));
}

std::vector<UserRow> parse_user_table(std::string_view text) {
    std::vector<UserRow> rows;
    int line_number = 0;
    while (!text.empty()) {
        // Without a final newline find returns npos, and the minimum turns that into the rest of
        // the text.
        const std::size_t end = std::min(text.find('\n'), text.size());
        const std::string_view line = trim(text.substr(0, end));
        text.remove_prefix(std::min(end + 1, text.size()));
        ++line_number;
        if (line.empty() || line.front() == '#') continue;
        try {
            const std::vector<std::string_view> fields = split_fields(line);
            if (fields.size() != 5) throw std::runtime_error("expected 5 fields split by |");
            UserRow row;
            row.name = unescape(fields[0]);
            row.location = unescape(fields[1]);
            row.total_calls = number<std::int32_t>(fields[2], "total calls");
            row.month_calls = number<std::int32_t>(fields[3], "calls this month");
            row.excluded = static_cast<std::uint8_t>(number<unsigned>(fields[4], "excluded flag"));
            // The cast above keeps only the low byte, so 256 would pass as 0; the full value is
            // tested before the row is stored.
            if (number<unsigned>(fields[4], "excluded flag") > 255) throw std::runtime_error("excluded above 255");
            if (row.name.size() > NameCapacity) throw std::runtime_error("name longer than 30");
            if (row.location.size() > LocationCapacity) throw std::runtime_error("location longer than 183");
            rows.push_back(std::move(row));
        } catch (const std::runtime_error& error) {
            throw std::runtime_error("line " + std::to_string(line_number) + ": " + error.what());
        }
    }
    return rows;
}

void fill_user_record(const UserRow& row, std::size_t index, std::span<unsigned char, 1000> record) {
    // The remainder is 0 to 254, so adding 1 gives 1 to 255. The fields are written over the
    // pattern afterwards, and the bytes behind a short name keep it.
    for (std::size_t i = 0; i < record.size(); ++i)
        record[i] = static_cast<unsigned char>((i * 37 + index * 11) % 255 + 1);
    // A length byte comes before the text, with no terminator after it.
    record[0] = static_cast<unsigned char>(row.name.size());
    row.name.copy(reinterpret_cast<char*>(&record[1]), row.name.size());
    record[31] = static_cast<unsigned char>(row.location.size());
    row.location.copy(reinterpret_cast<char*>(&record[32]), row.location.size());
    put_le32(&record[215], row.total_calls);
    put_le32(&record[223], row.month_calls);
    record[403] = row.excluded;
}

std::string build_user_file(std::span<const UserRow> rows) {
    std::string file(rows.size() * 1000, '\0');
    for (std::size_t i = 0; i < rows.size(); ++i)
        fill_user_record(rows[i], i,
                         std::span<unsigned char, 1000>{reinterpret_cast<unsigned char*>(file.data() + i * 1000), 1000});
    return file;
}
