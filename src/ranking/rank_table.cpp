#include "ranking/rank_table.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <type_traits>

#include "platform/host.h"

void RankTable::reset() {
    // Free: below all that rank. Every place, though a candidate's is written
    // before it is read, so that the table's pages are the process's before
    // the scan counts what its reading costs in page faults.
    if constexpr (host::KeepsCandidateBytes) {
        for (int place = 0; place < MaxCandidates; ++place) keys_[place] = static_cast<unsigned>(place);  // its slot
    } else {
        std::fill(keys_, keys_ + MaxCandidates, 0);
    }
    // And the totals gathered, where they are.
    gathered_.clear();
    blank_entries(0, MaxRanks);
    candidate_count_ = FirstCandidate;
    kept_rising_ = true;  // all free
    entered_rising_ = true;
    if constexpr (TakesFourAStep) gathers_ = true;  // the first records all enter
    lowest_kept_ = 0;
    kept_ = 0;
    filled_ = 0;
}

void RankTable::offer(std::span<const unsigned char> records, std::uint32_t first, bool in_memory) {
    if constexpr (TakesFourAStep) {
        if (in_memory) {
            if (excluded_on_entry_)
                offer_records<true, 4>(records, first);
            else
                offer_records<false, 4>(records, first);
            return;
        }
    }
    if (excluded_on_entry_)
        offer_records<true, 1>(records, first);
    else
        offer_records<false, 1>(records, first);
}

// How far ahead, in records, the loop over records in memory asks for their totals.
constexpr std::uint32_t PrefetchAhead = 64;
// It gathers a block's totals where at least one in this many of the
// records before entered.
constexpr std::uint32_t GatherWhenOneIn = 8;

// The loop's steps, each written once and taken in wherever it is used: the
// compiler would call a step used twice, and the call costs the loop nearly a fifth.
#if defined(__GNUC__)
#define MERVOLT_INLINE __attribute__((always_inline))
#else
#define MERVOLT_INLINE
#endif

template <bool ExcludedOnEntry, int Step>
void RankTable::offer_records(std::span<const unsigned char> records, std::uint32_t first) {
    // The loop keeps what it changes in locals, so that a record that enters
    // costs one store, its key, and a comparison with the key before it.
    std::uint64_t* next = keys_ + candidate_count_;
    std::uint64_t* const full = keys_ + MaxCandidates;
    std::int32_t lowest = lowest_kept_;
    bool entered_rising = entered_rising_;
    std::uint32_t entered = 0;  // records, where they are taken four a step
    const std::size_t ranked = ranked_offset_;
    // Record numbers reversed, so that a key is the total and this: the one
    // past the last record's, plus the records left from this one to the end
    // (32 bits, so that the sum wraps where the last is record LastNumber).
    const auto count = static_cast<std::uint32_t>(records.size() / UserRecordSize);
    const std::uint32_t reversed_past_last = LastNumber - first - count;
    const auto offer_total = [&](std::int32_t total, const unsigned char* at, std::uint32_t left) MERVOLT_INLINE {
        if (total <= lowest || (ExcludedOnEntry && UserRecord{at}.excluded())) return;
        // The slot of the key this one replaces, where there are slots.
        const unsigned slot = slot_of(*next);
        const std::uint64_t key = static_cast<std::uint64_t>(total) << TotalShift |
                                  std::uint64_t{std::uint32_t{reversed_past_last + left}} << RankSlotBits | slot;
        *next = key;
        if constexpr (Step == 4) ++entered;
        if constexpr (host::KeepsCandidateBytes) host::keep_candidate(slot, at);
        if constexpr (MergesRisingCandidates) {
            if (key < next[-1]) [[unlikely]]
                entered_rising = false;
        }
        if (++next == full) {
            entered_rising_ = entered_rising;
            select_best(MaxCandidates);
            next = keys_ + FirstCandidate;
            lowest = lowest_kept_;
            entered_rising = true;
        }
    };
#if defined(MERVOLT_SCAN_PADDING) && (defined(__x86_64__) || defined(__i386__))
    // The benchmark's shifted build: the code before the loop grows by this many one-byte no-ops.
#define MERVOLT_TEXT(bytes) #bytes
#define MERVOLT_SKIP(bytes) ".skip " MERVOLT_TEXT(bytes) ", 0x90"
    asm volatile(MERVOLT_SKIP(MERVOLT_SCAN_PADDING));
#endif
    const unsigned char* at = records.data();
    std::uint32_t left = count;
    if constexpr (Step == 4) {
        // Records in memory wait only on the cache, and the totals some
        // records on are asked for ahead. Where many records enter, their
        // totals are gathered first, a block at a time, in a loop that does
        // little else, so that as many of their loads are in flight as the
        // memory can serve, and the block is then ranked from the gathered
        // totals, in the processor's own cache by then: a key stored for each
        // record that enters keeps fewer loads in flight. Where few enter, the
        // loop that only compares keeps as many without that, and a record is
        // taken once.
        //
        // Four records' totals, from the total at `from` on, into `into`:
        // four loads and four stores, no more. The compiler is kept from
        // seeing that the stores lie side by side, so that it does not put the
        // totals together in a vector register on their way, which costs more
        // instructions than it saves.
        const auto gather_four = [](const unsigned char* from, std::int32_t* into) MERVOLT_INLINE {
#if defined(__GNUC__)
#define MERVOLT_HIDE(pointer) asm("" : "+r"(pointer))
#else
#define MERVOLT_HIDE(pointer)
#endif
            into[0] = load_le32(from);
            MERVOLT_HIDE(into);
            into[1] = load_le32(from + UserRecordSize);
            MERVOLT_HIDE(into);
            into[2] = load_le32(from + 2 * UserRecordSize);
            MERVOLT_HIDE(into);
            into[3] = load_le32(from + 3 * UserRecordSize);
#undef MERVOLT_HIDE
        };
        std::int32_t* const gathered = gathered_.data();
        bool gathers = gathers_;
        while (gathers && left >= 4) {
            const std::uint32_t block = std::min<std::uint32_t>(left & ~std::uint32_t{3}, std::uint32_t{GatheredRecords});
            const unsigned char* from = at + ranked;
            std::uint32_t i = 0;
            for (const std::uint32_t asked = std::min(block, left - std::min(left, PrefetchAhead)); i + 4 <= asked;
                 i += 4, from += 4 * UserRecordSize) {
                const unsigned char* const ahead = from + PrefetchAhead * UserRecordSize;
                for (std::size_t r = 0; r < 4; ++r) __builtin_prefetch(ahead + r * UserRecordSize);
                gather_four(from, gathered + i);
            }
            for (; i < block; i += 4, from += 4 * UserRecordSize) gather_four(from, gathered + i);
            entered = 0;
            for (i = 0; i < block; ++i, at += UserRecordSize, --left) offer_total(gathered[i], at, left);
            gathers = entered * GatherWhenOneIn >= block;
        }
        // Once few enter, the rest of these records are taken as they come,
        // and the next records are gathered again where many of these entered.
        if (!gathers && left >= 4) {
            const std::uint32_t taken = left & ~std::uint32_t{3};
            entered = 0;
            const auto offer_four = [&]() MERVOLT_INLINE {
                offer_total(UserRecord{at}.calls_at(ranked), at, left);
                offer_total(UserRecord{at + UserRecordSize}.calls_at(ranked), at + UserRecordSize, left - 1);
                offer_total(UserRecord{at + 2 * UserRecordSize}.calls_at(ranked), at + 2 * UserRecordSize, left - 2);
                offer_total(UserRecord{at + 3 * UserRecordSize}.calls_at(ranked), at + 3 * UserRecordSize, left - 3);
            };
            for (; left >= PrefetchAhead + 4; at += 4 * UserRecordSize, left -= 4) {
                const unsigned char* const ahead = at + PrefetchAhead * UserRecordSize + ranked;
                for (std::size_t i = 0; i < 4; ++i) __builtin_prefetch(ahead + i * UserRecordSize);
                offer_four();
            }
            for (; left >= 4; at += 4 * UserRecordSize, left -= 4) offer_four();
            gathers = entered * GatherWhenOneIn >= taken;
        }
        gathers_ = gathers;
    }
    for (; left != 0; at += UserRecordSize, --left) offer_total(UserRecord{at}.calls_at(ranked), at, left);
    candidate_count_ = static_cast<int>(next - keys_);
    entered_rising_ = entered_rising;
}
#undef MERVOLT_INLINE

// The best candidates move to the front; the places of the others are free.
void RankTable::select_best(int count) {
    // Where each record entered above the one before (totals that rise along
    // the file), the best of those past the kept are their last, rising: they
    // meet the kept, once those are rising too, in one merge.
    if constexpr (MergesRisingCandidates) {
        const bool rising = entered_rising_;
        entered_rising_ = true;
        keys_[MaxKept] = 0;  // before the next first candidate, once this selection is done with the place
        if (rising && count >= 3 * MaxKept) {
            if (!kept_rising_) std::sort(keys_, keys_ + MaxKept);
            kept_rising_ = true;
            merge_best(keys_ + count - MaxKept);
            lowest_kept_ = total_of(keys_[0]);
            return;
        }
    }
    std::nth_element(keys_, keys_ + MaxKept - 1, keys_ + count, std::greater<>());
    kept_rising_ = false;
    lowest_kept_ = total_of(keys_[MaxKept - 1]);
    if constexpr (MergesRisingCandidates) keys_[MaxKept] = 0;
}

// The kept, rising, and the MaxKept rising at `best_entered`, past the first
// MaxKept places after the kept: the best MaxKept of both become the kept.
inline void RankTable::merge_best(const std::uint64_t* best_entered) {
    // Most often the kept above every entered one (the leaders) stay where
    // they are, at the top, and the best entered take all the places below.
    std::uint64_t* const kept_end = keys_ + MaxKept;
    const auto staying = static_cast<int>(kept_end - std::upper_bound(keys_, kept_end, best_entered[MaxKept - 1]));
    if (staying == MaxKept || best_entered[staying] > keys_[MaxKept - 1 - staying]) {
        std::copy(best_entered + staying, best_entered + MaxKept, keys_);
        return;
    }
    // Else from the best down, into the places after the kept: each step takes
    // the better of the two lists' next, and neither runs out in MaxKept steps.
    const std::uint64_t* kept = keys_ + MaxKept - 1;
    const std::uint64_t* entered = best_entered + MaxKept - 1;
    std::uint64_t* const merged = keys_ + MaxKept;
    for (int place = MaxKept - 1; place >= 0; --place) merged[place] = *kept > *entered ? *kept-- : *entered--;
    std::copy(merged, merged + MaxKept, keys_);
}

// A blank entry is all zeros: no name, no location, no calls.
void RankTable::blank_entries(int from, int to) {
    static_assert(std::is_trivially_copyable_v<RankEntry>);
    if (to > from)
        std::memset(static_cast<void*>(entries_ + from), 0, sizeof(RankEntry) * static_cast<std::size_t>(to - from));
}

// One sort for both orders, so that a small host holds its code once.
void RankTable::sort_falling(std::uint64_t* first, std::uint64_t* last) { std::sort(first, last, std::greater<>()); }

void RankTable::order_ranks() {
    if (candidate_count_ > FirstCandidate) select_best(candidate_count_);
    candidate_count_ = FirstCandidate;
    kept_rising_ = false;  // in rank order from here on
    sort_falling(keys_, keys_ + MaxKept);
    // Free places, total 0, sort last. (A loop: the library's find is unrolled fourfold, which a small host pays for.)
    for (kept_ = 0; kept_ < MaxKept && keys_[kept_] > SlotMask;) ++kept_;
    blank_entries(0, MaxRanks);
    chosen_ = 0;
    choice_size_ = 0;
    filled_ = 0;
}

int RankTable::choose_records_to_read(int ranks, bool in_file_order) {
    // The last choice's ranks close up over those its excluded records left
    // blank: a filled rank's count is above 0.
    const int first = filled_;
    const bool by_month = ranked_offset_ == MonthCallsOffset;
    for (int place = first; place < first + choice_size_; ++place) {
        if ((by_month ? entries_[place].month_calls : entries_[place].total_calls) <= 0) continue;
        entries_[filled_++] = entries_[place];
    }
    blank_entries(filled_, first + choice_size_);

    choice_size_ = std::max(0, std::min(kept_ - chosen_, std::min(ranks, MaxRanks) - filled_));
    // Numbers reversed fall as the file goes on: the sort of the ranks, best first, puts them in file order.
    // (Kept bytes are read in any order: there the choice stays in rank order.)
    std::uint64_t* const choice = keys_ + MaxKept;
    constexpr std::uint64_t below_total = (std::uint64_t{1} << TotalShift) - 1;
    for (int place = 0; place < choice_size_; ++place)
        choice[place] = (keys_[chosen_ + place] & below_total) << 8 | static_cast<unsigned>(place);
    if (in_file_order) sort_falling(choice, choice + choice_size_);
    chosen_ += choice_size_;
    return choice_size_;
}

RankTable::Reading RankTable::fill_rank(int i, const UserRecord& record) {
    const int place = static_cast<int>(keys_[MaxKept + i] & 0xFF);
    if (record.calls_at(ranked_offset_) != total_of(keys_[chosen_ - choice_size_ + place])) return Reading::Changed;
    if (record.excluded()) return excluded_on_entry_ ? Reading::Changed : Reading::Excluded;
    RankEntry& entry = entries_[filled_ + place];
    const StoredText name = record.name();
    const StoredText location = record.location();
    entry.name.assign_field(name.chars, name.length);
    entry.location.assign_field(location.chars, location.length);
    entry.total_calls = record.total_calls();
    entry.month_calls = record.month_calls();
    return Reading::Ranked;
}
