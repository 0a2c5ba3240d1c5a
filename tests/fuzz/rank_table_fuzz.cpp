// Fuzzes record decoding and the ranking table as a scan drives it: records
// offered in blocks of any size, from one to a chunk's two thousand, and the
// ranks filled from the records kept. At every block's end the table must be
// the plain ranking of the rankable records so far (a stable sort by total
// calls, falling, cut at 200), with blank ranks after the filled.
//
// An input is a list of blocks of 4 bytes each: how many records (1 to 2048,
// most often up to a hundred or so), how their totals run (rising, falling, tied, or
// spread from a seed), and the seed, which also sets which records are
// excluded (one in eleven, or in a block of its highest bit, one in two) and
// what the lengths claim.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "rank_table_reference.h"
#include "ranks_from_memory.h"

namespace {

constexpr std::size_t MaxBlock = 2048;
// An input's blocks and records in all, so that each run stays quick.
constexpr std::size_t MaxBlocks = 4;
constexpr std::size_t MaxRecords = 2048;

RankTable table;
PlainRanking plain;
unsigned char records[MaxRecords * UserRecordSize];
Ranked written[MaxBlock];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    table = RankTable{};  // a table fresh from the start: an earlier input may have had it read the flag on entry
    table.reset();
    plain.reset();
    std::uint32_t index = 0;
    for (std::size_t at = 0; at + 4 <= size && at < 4 * MaxBlocks && index < MaxRecords; at += 4) {
        const std::uint8_t* in = data + at;
        // Mostly up to 128 records, on a scale that makes the small as likely as the
        // large; one block in sixteen up to 2048, as a scan's chunk of 2 MiB holds.
        const int scale = (in[1] & 0x0F) == 0x0F ? 11 : (in[1] & 0x0F) / 2;
        const std::size_t count = std::min<std::size_t>(1 + ((std::size_t{in[0]} << scale) >> 8), MaxRecords - index);
        const int shape = in[1] >> 4 & 3;
        std::uint32_t seed = in[2] | in[3] << 8 | (in[1] & 0xC0) << 10;
        const bool many_excluded = (in[3] & 0x80) != 0;
        unsigned char* const block = records + index * UserRecordSize;
        for (std::size_t i = 0; i < count; ++i, ++index) {
            seed = seed * 1664525u + 1013904223u;
            const std::int32_t total = shape == 0   ? static_cast<std::int32_t>(index) + 1           // rising
                                       : shape == 1 ? static_cast<std::int32_t>(MaxRecords - index)  // falling
                                       : shape == 2 ? static_cast<std::int32_t>(seed >> 30) + 1      // ties
                                                    : static_cast<std::int32_t>(seed >> 8) - 4096;   // spread
            written[i] = write_record(block + i * UserRecordSize, index, total, seed >> 3, many_excluded);
        }
        const bool in_memory = (in[2] & 1) != 0;  // taken four a step
        table.offer({block, count * UserRecordSize}, static_cast<std::uint32_t>(index - count), in_memory);
        plain.offer_block({written, count});
        (void)fill_ranks_from(table, {records, index * UserRecordSize});
        if (!plain.same_as(table)) std::abort();
    }
    return 0;
}
