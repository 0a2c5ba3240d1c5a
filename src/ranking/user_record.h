// The layout of USERS.DAT: 1000-byte records, no file header, little-endian.
//
// Only five fields of a record are read; every other byte is passed over.
// Of the name at most 21 characters and of the location at most 24 are ever
// used, so no read goes past offset 21 or 55 whatever the length bytes say.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "common/count32.h"

inline constexpr std::size_t UserRecordSize = 1000;

inline constexpr std::size_t NameWidth = 21;      // characters of a name that are ever used
inline constexpr std::size_t LocationWidth = 24;  // characters of a location that are ever used

inline constexpr std::size_t NameOffset = 0;         // length byte, then up to 30 characters
inline constexpr std::size_t LocationOffset = 31;    // length byte, then the characters
inline constexpr std::size_t TotalCallsOffset = 215; // signed 32-bit: calls in total, the ranking key
inline constexpr std::size_t MonthCallsOffset = 223; // signed 32-bit: calls this month
inline constexpr std::size_t ExcludedOffset = 403;   // 0: ranked; anything else: never listed

/// A view of one record's bytes, decoding a field only when it is asked for.
class UserRecord {
public:
    explicit UserRecord(const unsigned char* bytes) : bytes_(bytes) {}

    [[nodiscard]] std::int32_t total_calls() const { return load_le32(bytes_ + TotalCallsOffset); }
    [[nodiscard]] std::int32_t month_calls() const { return load_le32(bytes_ + MonthCallsOffset); }
    /// The count at `offset`: TotalCallsOffset or MonthCallsOffset.
    [[nodiscard]] std::int32_t calls_at(std::size_t offset) const { return load_le32(bytes_ + offset); }
    [[nodiscard]] bool excluded() const { return bytes_[ExcludedOffset] != 0; }
    [[nodiscard]] std::string_view name() const { return text_at(NameOffset, NameWidth); }
    [[nodiscard]] std::string_view location() const { return text_at(LocationOffset, LocationWidth); }

    // The first characters of each field as stored, NameWidth and LocationWidth of them, whatever the lengths.
    [[nodiscard]] const char* name_field() const { return field_at(NameOffset); }
    [[nodiscard]] const char* location_field() const { return field_at(LocationOffset); }

private:
    // A length-prefixed text, cut to the characters that are ever used.
    [[nodiscard]] std::string_view text_at(std::size_t offset, std::size_t width) const {
        const std::size_t length = std::min<std::size_t>(bytes_[offset], width);
        return {reinterpret_cast<const char*>(bytes_ + offset + 1), length};
    }

    [[nodiscard]] const char* field_at(std::size_t offset) const {
        return reinterpret_cast<const char*>(bytes_ + offset + 1);
    }

    const unsigned char* bytes_;
};
