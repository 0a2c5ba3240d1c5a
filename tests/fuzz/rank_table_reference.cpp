// The fuzzer's reference and record maker, built without the fuzzer's
// coverage and the sanitizers: the fuzzer explores the table, not these, and
// they would cost it most of its speed.
#include "rank_table_reference.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "user_table.h"

namespace {

// Of equal totals, the record offered earlier ranks higher: a stable order by total.
constexpr auto ranks_above = [](const Ranked& a, const Ranked& b) { return a.total > b.total; };

}  // namespace

Ranked write_record(unsigned char* record, std::uint32_t index, std::int32_t total, std::uint32_t noise,
                    bool many_excluded) {
    Ranked written{total, static_cast<std::int32_t>(noise >> 4) - (1 << 23), {'r'}, static_cast<std::uint8_t>(noise & 0x3F),
                   noise % (many_excluded ? 2 : 11) == 0};
    for (std::size_t i = NameLength - 1, left = index; i > 0; --i, left /= 10) written.name[i] = static_cast<char>('0' + left % 10);
    std::memcpy(record + NameOffset + 1, written.name, NameLength);
    record[NameOffset] = noise & 0x40 ? 255 : NameLength;  // may claim more than the field holds
    record[LocationOffset] = written.location_length;
    put_le32(record + TotalCallsOffset, total);
    put_le32(record + MonthCallsOffset, written.month);
    record[ExcludedOffset] = written.excluded ? static_cast<unsigned char>(noise >> 8 | 1) : 0;
    return written;
}

void PlainRanking::offer_block(std::span<const Ranked> block) {
    // Only what beats rank 200 as the block begins can stand in it when the block ends.
    entering_.clear();
    for (const Ranked& record : block) {
        const bool beats = ranked_.size() < MaxRanks ? record.total > 0 : record.total > ranked_.back().total;
        if (!record.excluded && beats) entering_.push_back(record);
    }
    std::stable_sort(entering_.begin(), entering_.end(), ranks_above);
    merged_.clear();
    std::merge(ranked_.begin(), ranked_.end(), entering_.begin(), entering_.end(), std::back_inserter(merged_), ranks_above);
    if (merged_.size() > MaxRanks) merged_.resize(MaxRanks);
    ranked_.swap(merged_);
}

bool PlainRanking::same_as(const RankTable& table) const {
    for (int rank = 1; rank <= MaxRanks; ++rank) {
        const RankEntry& entry = table.entry(rank);
        if (static_cast<std::size_t>(rank) > ranked_.size()) {
            if (!entry.name.empty() || !entry.location.empty() || entry.total_calls != 0 || entry.month_calls != 0)
                return false;  // a blank rank after the filled ones
            continue;
        }
        const Ranked& expected = ranked_[static_cast<std::size_t>(rank - 1)];
        const std::size_t location = std::min<std::size_t>(expected.location_length, LocationWidth);
        if (entry.total_calls != expected.total || entry.month_calls != expected.month ||
            entry.name.view().substr(0, NameLength) != std::string_view(expected.name, NameLength) ||
            entry.location.size() != location)
            return false;
    }
    return true;
}
