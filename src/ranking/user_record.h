// The layout of USERS.DAT: 1000-byte records, no file header, little-endian.
//
// Only five fields of a record are read; every other byte is passed over.
// Of the name at most 21 characters and of the location at most 24 are ever
// used, so no read goes past offset 21 or 55 whatever the length bytes say.
#pragma once

#include <cstddef>

#include "common/count32.h"

inline constexpr std::size_t UserRecordSize = 1000;

inline constexpr std::size_t NameWidth = 21;      // characters of a name that are ever used
inline constexpr std::size_t LocationWidth = 24;  // characters of a location that are ever used

inline constexpr std::size_t NameOffset = 0;         // length byte, then up to 30 characters
inline constexpr std::size_t LocationOffset = 31;    // length byte, then the characters
inline constexpr std::size_t TotalCallsOffset = 215; // signed 32-bit: calls in total, the ranking key
inline constexpr std::size_t MonthCallsOffset = 223; // signed 32-bit: calls this month
inline constexpr std::size_t ExcludedOffset = 403;   // 0: ranked; anything else: never listed

/// A text field as the record stores it: its length byte, then the
/// characters. The length may say more than the field's width; only the
/// characters that are ever used are read.
struct StoredText {
    const char* chars;
    std::size_t length;
};

/// A view of one record's bytes, decoding a field only when it is asked for:
/// the one way every part of mervolt reads a record.
class UserRecord {
public:
    explicit UserRecord(const unsigned char* bytes) : bytes_(bytes) {}

    /// The count at `offset`: TotalCallsOffset or MonthCallsOffset.
    [[nodiscard]] std::int32_t calls_at(std::size_t offset) const { return load_le32(bytes_ + offset); }
    [[nodiscard]] std::int32_t total_calls() const { return calls_at(TotalCallsOffset); }
    [[nodiscard]] std::int32_t month_calls() const { return calls_at(MonthCallsOffset); }
    [[nodiscard]] bool excluded() const { return bytes_[ExcludedOffset] != 0; }
    [[nodiscard]] StoredText name() const { return text_at(NameOffset); }
    [[nodiscard]] StoredText location() const { return text_at(LocationOffset); }

private:
    [[nodiscard]] StoredText text_at(std::size_t offset) const {
        return {reinterpret_cast<const char*>(bytes_ + offset + 1), bytes_[offset]};
    }

    const unsigned char* bytes_;
};
