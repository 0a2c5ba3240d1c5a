// The ranking table's offer, record by record, for each order of totals, and
// its ranks filled from the records ranked; the records offered as a scan
// offers records that may still fault (one a step), and as it offers records
// in memory (four a step, their totals gathered first where many enter).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "ranking/rank_table.h"
#include "user_orders.h"

namespace {

constexpr std::int64_t Records = 50'000;
constexpr std::size_t ChunkSize = 1024 * UserRecordSize;

// A board of `Records` users in `order`, as the user file holds them.
const std::vector<unsigned char>& board(Order order) {
    static std::vector<unsigned char> boards[order_names.size()];
    std::vector<unsigned char>& records = boards[static_cast<int>(order)];
    if (records.empty()) {
        records.resize(Records * UserRecordSize);
        TotalsInOrder totals(order, Records);
        for (std::int64_t i = 0; i < Records; ++i)
            fill_user_record(generated_user(i, totals.next()), static_cast<std::size_t>(i),
                             std::span<unsigned char, UserRecordSize>{records.data() + i * UserRecordSize, UserRecordSize});
    }
    return records;
}

RankTable table;

void offer_every_record(benchmark::State& state) {
    const auto order = static_cast<Order>(state.range(0));
    const bool in_memory = state.range(1) != 0;
    const std::vector<unsigned char>& records = board(order);
    for (auto _ : state) {
        table.reset();
        // As the scan offers them: a chunk of 1024 records at a time.
        for (std::size_t at = 0; at < records.size(); at += ChunkSize)
            table.offer(std::span{records}.subspan(at, std::min(ChunkSize, records.size() - at)),
                        static_cast<std::uint32_t>(at / UserRecordSize), in_memory);
        table.order_ranks();
        // The ranked records read again, here from memory.
        for (int chosen; (chosen = table.choose_records_to_read(MaxRanks)) > 0;)
            for (int i = 0; i < chosen; ++i)
                benchmark::DoNotOptimize(table.fill_rank(
                    i, UserRecord{records.data() + std::size_t{table.chosen_record(i)} * UserRecordSize}));
        benchmark::DoNotOptimize(table.entry(1));
    }
    state.SetItemsProcessed(state.iterations() * Records);
    state.SetLabel(std::string(order_names[static_cast<std::size_t>(order)]) + (in_memory ? ", in memory" : ""));
}

BENCHMARK(offer_every_record)
    ->ArgsProduct({benchmark::CreateDenseRange(0, static_cast<int>(order_names.size()) - 1, 1), {0, 1}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
