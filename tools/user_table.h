// The user-file builder: a readable table of users in, USERS.DAT records out.
//
// One user a line, five fields split by "|":
//
//     name | location | total calls | calls this month | excluded
//
// Blanks around a field are dropped. "\xHH" writes any byte (code-page letters,
// control bytes, a leading blank as \x20), "\|" a bar and "\\" a backslash.
// Empty lines and lines starting with "#" are skipped. Excluded is 0 to 255.
//
// Every byte of a record that the table does not set is filled with a pattern
// that is never zero, so that a reader looking past a field notices.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct UserRow {
    std::string name;      // up to 30 bytes
    std::string location;  // up to 183 bytes: it must end before the total calls
    std::int32_t total_calls = 0;
    std::int32_t month_calls = 0;
    std::uint8_t excluded = 0;
};

/// Parses a table; throws std::runtime_error naming the line of a bad row.
std::vector<UserRow> parse_user_table(std::string_view text);

/// Writes `value` as a signed 32-bit little-endian count at `out`.
void put_le32(unsigned char* out, std::int32_t value);

/// Writes `row` as record number `index` into `record` (1000 bytes).
void fill_user_record(const UserRow& row, std::size_t index, std::span<unsigned char, 1000> record);

/// The whole user file for `rows`.
std::string build_user_file(std::span<const UserRow> rows);
