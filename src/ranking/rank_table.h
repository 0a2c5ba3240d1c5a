// The users with the most calls in total (or this month), in rank order: at
// most 200 of them.
//
// A record enters at the first rank whose count is strictly less than its own,
// so ties keep the order of the user file; a count of 0 or less, or a record
// marked excluded, never enters. What falls off rank 200 is gone. "Total"
// below is the count ranked by.
//
// While the file is scanned, the table keeps of each record that may rank
// only a key: its total and its record number. The excluded flag lies in
// another part of the record, which most records need never bring in: the
// scan keeps the best 256 by total alone, and once it is over they are read
// again whole, in rank order, and the ones not excluded fill the ranks the
// bulletins show from that one reading. They are read in the order they
// stand in the file, so that a disk seeks only forward (on FAT a seek back
// walks the file's chain of clusters from its start). Only where so many of those 256 are
// excluded that the ranks cannot be filled, and better records may have been
// let go for them, is the file scanned again with the flag read as records
// enter.
//
// A host that keeps candidates' bytes (KeepsCandidateBytes: DOS, where each
// read and seek costs a call into DOS) reads the flag as records enter from
// the start, and as each enters the host keeps the bytes the ranks show of
// it, under the place its key took, the candidate's slot: the slot rides in
// the key's low bits, so that the bytes are found again however selections
// move the keys. The ranks are filled from those bytes, and the file is read
// once. Where the host finds no room for them, the records are read again.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

#include "common/short_string.h"
#include "host_sizes.h"  // the host's own, from its folder
#include "ranking/user_record.h"

inline constexpr int MaxRanks = 200;

/// The count the users are ranked by: their calls in total, or this month's.
enum class RankedBy { TotalCalls, MonthCalls };

/// Record numbers are 32 bits: a user file of more records is not ranked.
inline constexpr std::uint64_t MaxRankedRecords = std::uint64_t{1} << 32;

/// Where the host keeps candidates' bytes, a key holds a slot too, and the
/// record numbers only as many bits as the host's files need: a DOS file of
/// under 4 GB holds at most 4,294,967 records, under 2^23.
inline constexpr int RankSlotBits = host::KeepsCandidateBytes ? 10 : 0;
inline constexpr int RankNumberBits = host::KeepsCandidateBytes ? 23 : 32;
static_assert(!host::KeepsCandidateBytes || (std::uint64_t{0xFFFF'FFFF} / UserRecordSize < (std::uint64_t{1} << RankNumberBits) &&
                                             host::RankCandidates <= (1 << RankSlotBits)),
              "a key holds the slot and the number of any record of a file the host can have");

struct RankEntry {
    ShortString<NameWidth> name;
    ShortString<LocationWidth> location;
    std::int32_t total_calls = 0;
    std::int32_t month_calls = 0;
};

class RankTable {
public:
    /// Makes all 200 ranks blank: empty name and location, both counts 0.
    void reset();

    /// For the whole run: ranks by `count` (the calls in total, unless told).
    void rank_by(RankedBy count) { ranked_offset_ = count == RankedBy::MonthCalls ? MonthCallsOffset : TotalCallsOffset; }

    /// For a scan that found too many of its best excluded: from here on, for
    /// the rest of the run, the flag is read as a record enters, and the
    /// excluded never do.
    void read_excluded_on_entry() { excluded_on_entry_ = true; }
    [[nodiscard]] bool reads_excluded_on_entry() const { return excluded_on_entry_; }

    /// Offers the whole records of `records`, in the file's order, the first
    /// of them record number `first`; the last must be below MaxRankedRecords.
    /// A record at or below the last kept one's total, as of the last
    /// selection, costs a comparison; one above it, a key. Records that are
    /// `in_memory` (touching them costs no page fault) are taken four a step
    /// where TakesFourAStep, and where many of them enter, their totals are
    /// gathered a block at a time before they are ranked: a loop of fewer
    /// instructions a record lets the processor keep more loads in flight.
    /// Elsewhere one a step, for a processor's prefetcher follows each load's
    /// stride, and faults come one at a time.
    void offer(std::span<const unsigned char> records, std::uint32_t first, bool in_memory = false);

    /// After the last offer: puts the records kept in rank order, and the
    /// ranks blank, for the records read again to fill.
    void order_ranks();

    /// How many records were kept.
    [[nodiscard]] int kept() const { return kept_; }

    /// Chooses the kept records to read again for the ranks still open, of
    /// the first `ranks`: as many as may fill them, best first, each chosen
    /// once, given in the order they stand in the file (unless not
    /// `in_file_order`: in rank order, for bytes the host kept). Returns how
    /// many: none once `ranks` are filled or every kept record was chosen.
    /// Each choice first closes the ranks the last one's records filled.
    [[nodiscard]] int choose_records_to_read(int ranks, bool in_file_order = true);

    /// The record number of the chosen record `i`, from 0, in file order (as chosen).
    [[nodiscard]] std::uint32_t chosen_record(int i) const { return number_of(keys_[MaxKept + i] >> 8); }

    /// The slot of the chosen record `i`, where the host kept its bytes (KeepsCandidateBytes).
    [[nodiscard]] unsigned chosen_slot(int i) const { return slot_of(keys_[MaxKept + i] >> 8); }

    enum class Reading { Ranked, Excluded, Changed };

    /// Fills the rank of the chosen record `i` with it, read again whole. An
    /// excluded record fills none. A record that no longer has the total it
    /// was kept by, or that is now excluded though the flag was read as it
    /// entered, fills none either: the file changed.
    [[nodiscard]] Reading fill_rank(int i, const UserRecord& record);

    /// How many ranks are filled, as of the last choice.
    [[nodiscard]] int filled() const { return filled_; }

    /// Whether the ranks filled are the ranking's first `ranks`: that many are
    /// filled, or every record that may rank was kept.
    [[nodiscard]] bool ranking_complete(int ranks) const {
        return filled_ >= std::min(ranks, MaxRanks) || lowest_kept_ <= 0;
    }

    /// The entry at `rank`, from 1 to MaxRanks: blank past filled().
    [[nodiscard]] const RankEntry& entry(int rank) const { return entries_[rank - 1]; }

private:
    // A key orders a record in one comparison: its total in the high bits,
    // then its record number reversed, so that of equal totals the one earlier
    // in the file has the larger key, then its slot where the host keeps
    // candidates' bytes. Totals that rank are above 0; a free place's key has
    // total and number 0. Where there are slots, the places' slots are each
    // slot once, however the keys move: a record that enters takes the slot
    // of the key it replaces, which no kept key has.
    static constexpr int TotalShift = RankNumberBits + RankSlotBits;
    static constexpr std::uint32_t LastNumber = RankNumberBits == 32 ? 0xFFFF'FFFF : (std::uint32_t{1} << RankNumberBits) - 1;
    static constexpr std::uint64_t SlotMask = (std::uint64_t{1} << RankSlotBits) - 1;
    static constexpr std::int32_t total_of(std::uint64_t key) { return static_cast<std::int32_t>(key >> TotalShift); }
    static constexpr std::uint32_t number_of(std::uint64_t key) {
        return LastNumber - (static_cast<std::uint32_t>(key >> RankSlotBits) & LastNumber);
    }
    static constexpr unsigned slot_of(std::uint64_t key) { return static_cast<unsigned>(key & SlotMask); }

    // The best kept at each selection: the 200 ranks, and room for the
    // excluded among them.
    static constexpr int MaxKept = 256;

    // When the candidates fill, a selection keeps the best MaxKept at the
    // front. However the records come, rising, falling or tied, each that
    // enters costs a key and a share of one selection. The host gives the
    // room: the more candidates past those kept, the rarer the selections.
    static constexpr int MaxCandidates = host::RankCandidates;
    static_assert(MaxCandidates > MaxKept, "a selection needs room for records past those kept");
    // Where the candidates past the kept are at least twice as many, those
    // that entered rising, each above the one before, are merged with the
    // kept in place of a selection: the best of them are their last. (A
    // table of few candidates, a small host's, selects among few already.)
    static constexpr bool MergesRisingCandidates = MaxCandidates >= 3 * MaxKept;
    // Where it merges, the place after the kept holds 0, below every key, and
    // the candidates follow it: each compares with the one before it, the
    // first of them too.
    static constexpr int FirstCandidate = MergesRisingCandidates ? MaxKept + 1 : MaxKept;
    // Once the kept are in rank order, the places past them hold the chosen
    // records in file order: each one's place in the choice in the low byte,
    // its record number reversed above it.
    static_assert(MaxCandidates >= MaxKept + MaxRanks && MaxRanks <= 256, "room for a choice of records to read");
    // A merge copies keys over others: their slots would be lost.
    static_assert(!(MergesRisingCandidates && host::KeepsCandidateBytes), "slots move only as selections move keys");

    template <bool ExcludedOnEntry, int Step>
    void offer_records(std::span<const unsigned char> records, std::uint32_t first);
    void select_best(int count);
    void merge_best(const std::uint64_t* best_entered);
    void blank_entries(int from, int to);
    [[gnu::noinline]] static void sort_falling(std::uint64_t* first, std::uint64_t* last);

    std::uint64_t keys_[MaxCandidates] = {};  // all free: a table is blank before any code runs
    // Where records in memory are taken four a step, their totals gathered
    // before they are ranked (a table's own, so that the scan touches no new
    // page of the stack while it counts what its reading costs in page faults).
    static constexpr int GatheredRecords = 512;
    struct Gathered {
        std::int32_t totals[GatheredRecords] = {};
        std::int32_t* data() { return totals; }
        void clear() { std::fill(totals, totals + GatheredRecords, 0); }
    };
    struct NothingGathered {
        std::int32_t* data() { return nullptr; }
        void clear() {}
    };
    [[no_unique_address]] std::conditional_t<MergesRisingCandidates, Gathered, NothingGathered> gathered_;
    int candidate_count_ = FirstCandidate;
    std::size_t ranked_offset_ = TotalCallsOffset;  // of the count ranked by, in a record
    std::int32_t lowest_kept_ = 0;  // the last kept one's count at the last selection
    bool kept_rising_ = true;       // the kept are in rising order, as a merge leaves them
    bool entered_rising_ = true;    // each candidate past the kept entered above the one before
    bool gathers_ = TakesFourAStep;  // records in memory have their totals gathered first: many entered lately
    bool excluded_on_entry_ = host::KeepsCandidateBytes;  // no record is read again to learn it
    int kept_ = 0;
    int chosen_ = 0;        // of the kept, in rank order, those chosen to be read so far
    int choice_size_ = 0;   // in the last choice
    int filled_ = 0;
    RankEntry entries_[MaxRanks];

public:
    /// Whether records in memory are taken four a step: on a host with room
    /// for both loops.
    static constexpr bool TakesFourAStep = MergesRisingCandidates;
};
