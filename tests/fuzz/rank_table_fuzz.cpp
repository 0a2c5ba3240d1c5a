// Fuzzes record decoding and the ranking table. After every offer the table
// must be a stable sort of the rankable records offered so far, by total
// calls falling, its first 200 kept, and blank ranks after the filled ones.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ranking/rank_table.h"

namespace {

RankTable table;

struct Offered {
    std::string name;
    std::string location;
    std::int32_t total;
    std::int32_t month;
};

void put_le32(unsigned char* at, std::int32_t value) {
    const auto bits = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(bits >> (8 * i));
}

}  // namespace

// Each 8 bytes make a record: a total from a narrow range (so that ties are
// common) or a wide one, a month count, a length byte for the name and location, and the excluded byte.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    table.reset();
    std::vector<Offered> ranked;  // the reference: every rankable record, in rank order
    unsigned char record[UserRecordSize];

    for (std::size_t at = 0, index = 0; at + 8 <= size; at += 8, ++index) {
        const std::uint8_t* in = data + at;
        std::int32_t total;
        if (in[0] & 0x80) std::memcpy(&total, in + 1, 4);
        else total = static_cast<std::int32_t>(in[1] % 16) - 3;
        const std::uint32_t raw_month = in[4] | in[5] << 8 | static_cast<std::uint32_t>(in[6]) << 16;
        const std::int32_t month = static_cast<std::int32_t>(raw_month << 8) >> 8;  // 24 bits, signed

        // The name says which record it is, and its length byte may claim more than the field holds.
        std::memset(record, 0xA5, sizeof record);
        const std::string label = "r" + std::to_string(index);
        std::memcpy(record + NameOffset + 1, label.data(), label.size());
        record[NameOffset] = in[7] & 0x40 ? 255 : static_cast<unsigned char>(label.size());
        record[LocationOffset] = static_cast<unsigned char>(in[7] & 0x3F);
        put_le32(record + TotalCallsOffset, total);
        put_le32(record + MonthCallsOffset, month);
        record[ExcludedOffset] = in[7] & 0x80 ? in[0] | 1 : 0;

        const UserRecord user{record};
        table.offer(record);
        if (!user.excluded() && total > 0) {
            const auto rank = std::upper_bound(ranked.begin(), ranked.end(), total,
                                               [](std::int32_t t, const Offered& o) { return t > o.total; });
            ranked.insert(rank, {std::string(user.name()), std::string(user.location()), total, month});
            if (ranked.size() > MaxRanks) ranked.pop_back();
        }

        table.order_ranks();
        std::int32_t above = INT32_MAX;
        for (int r = 1; r <= MaxRanks; ++r) {
            const RankEntry& entry = table.entry(r);
            if (entry.total_calls > above) std::abort();  // totals never rise down the ranks
            above = entry.total_calls;
            if (static_cast<std::size_t>(r) <= ranked.size()) {
                const Offered& expected = ranked[static_cast<std::size_t>(r - 1)];
                if (entry.name.view() != expected.name || entry.location.view() != expected.location ||
                    entry.total_calls != expected.total || entry.month_calls != expected.month)
                    std::abort();
            } else if (!entry.name.empty() || !entry.location.empty() || entry.total_calls != 0 ||
                       entry.month_calls != 0) {
                std::abort();  // a blank rank after the filled ones
            }
        }
    }
    return 0;
}
