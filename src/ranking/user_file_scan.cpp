#include "ranking/user_file_scan.h"

#include <algorithm>
#include <cstring>

#include "common/error_stop.h"
#include "platform/host.h"

namespace {

constexpr int MaxScans = 3;

// A record that straddles two windows is put together here; a ranked record read again, too.
unsigned char record_bytes[UserRecordSize];

[[noreturn]] void refuse_as_too_large(const host::File& users) {
    error_stop(GeneralFailureCode, FileSite{users.id, FileOp::Read, users.name, "more than 4294967296 records"});
}

// One pass over the open user file. Returns whether it ended after a whole
// record: false for an empty file or a part-record at its end.
bool offer_every_record(RankTable& table, const host::File& users) {
    bool any = false;
    std::uint64_t number = 0;  // of the next record
    std::size_t carried = 0;   // bytes of the straddling record so far
    for (;;) {
        const std::span<const unsigned char> window = host::next_window(users);
        if (window.empty()) break;
        any = true;
        // Record numbers must fit the table's 32 bits, if the file grew under the scan too.
        if (number + (carried + window.size()) / UserRecordSize > MaxRankedRecords) refuse_as_too_large(users);
        std::span<const unsigned char> bytes = window;
        if (carried > 0) {
            const std::size_t taken = std::min(UserRecordSize - carried, bytes.size());
            std::memcpy(record_bytes + carried, bytes.data(), taken);
            carried += taken;
            bytes = bytes.subspan(taken);
            if (carried == UserRecordSize) {
                table.offer(record_bytes, static_cast<std::uint32_t>(number++));
                carried = 0;
            }
        }
        const std::size_t whole = bytes.size() - bytes.size() % UserRecordSize;
        table.offer(bytes.first(whole), static_cast<std::uint32_t>(number));
        number += whole / UserRecordSize;
        std::memcpy(record_bytes + carried, bytes.data() + whole, bytes.size() - whole);
        carried += bytes.size() - whole;

        host::release_window(users, window);
    }
    return carried == 0 && any;
}

enum class Filling { Complete, Changed, TooManyExcluded };

// Reads the records the table kept again, whole, in rank order, and fills
// the first `ranks` ranks from them.
Filling fill_ranks(RankTable& table, const host::File& users, int ranks) {
    for (int candidate = 0; candidate < table.kept() && table.filled() < ranks; ++candidate) {
        const std::uint64_t offset = std::uint64_t{table.record_number(candidate)} * UserRecordSize;
        const std::size_t got = host::read_at(users, offset, {reinterpret_cast<char*>(record_bytes), UserRecordSize});
        if (got < UserRecordSize || table.take(candidate, UserRecord{record_bytes}) == RankTable::Taken::Changed)
            return Filling::Changed;
    }
    return table.ranking_complete(ranks) ? Filling::Complete : Filling::TooManyExcluded;
}

}  // namespace

void scan_user_file(RankTable& table, int ranks) {
    for (int scan = 1;;) {
        // At least one window is asked for before the end is known, so an empty
        // file stops as a trailing part-record does.
        const host::File users = host::open_for_reading(FileId::UserFile, "USERS.DAT");
        if (host::size_at_open(users) / UserRecordSize > MaxRankedRecords) refuse_as_too_large(users);
        const bool whole_records = offer_every_record(table, users);
        table.order_ranks();
        const Filling filling = fill_ranks(table, users, ranks);
        const bool changed = filling == Filling::Changed || host::changed_since_open(users);
        host::close(users);

        if (!changed && filling == Filling::TooManyExcluded) {
            // Not a change: the same reading again, the excluded known as they come.
            table.reset();
            table.read_excluded_on_entry();
            continue;
        }
        if (!changed && whole_records) return;
        if (scan == MaxScans) {
            if (!changed) error_stop(ShortRecordCode, FileSite{users.id, FileOp::Read, users.name});
            error_stop(GeneralFailureCode, FileSite{users.id, FileOp::Read, users.name, "changed while it was read"});
        }
        if (!changed) {
            // Empty, or ending in a part-record: a board caught appending a user
            // or rewriting the file shows it so for an instant. Else it is damaged.
            if (!host::written_lately(users)) error_stop(ShortRecordCode, FileSite{users.id, FileOp::Read, users.name});
            host::sleep_a_moment();
        }
        table.reset();
        ++scan;
    }
}
