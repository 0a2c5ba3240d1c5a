// The fuzzer's reference for the ranking table: the plain ranking, a stable
// sort of the rankable records by total calls, falling, cut at 200.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "ranking/rank_table.h"

inline constexpr std::size_t NameLength = 6;  // "r" and the record's number in five digits

/// What the table should hold of one record.
struct Ranked {
    std::int32_t total;
    std::int32_t month;
    char name[NameLength];
    std::uint8_t location_length;
    bool excluded;
};

/// Writes the fields the table reads of record `index`, from `total` and
/// `noise`, one in eleven excluded or, with `many_excluded`, one in two; the
/// bytes between them stay as they were.
Ranked write_record(unsigned char* record, std::uint32_t index, std::int32_t total, std::uint32_t noise,
                    bool many_excluded);

class PlainRanking {
public:
    /// Nothing ranked: the start of an input. The vectors keep their room.
    void reset() { ranked_.clear(); }
    void offer_block(std::span<const Ranked> block);
    /// Whether the table, in rank order, holds the same ranks.
    [[nodiscard]] bool same_as(const RankTable& table) const;

private:
    std::vector<Ranked> ranked_;
    std::vector<Ranked> entering_;
    std::vector<Ranked> merged_;
};
