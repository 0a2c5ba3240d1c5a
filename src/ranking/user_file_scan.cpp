#include "ranking/user_file_scan.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "platform/error_stop.h"
#include "platform/host.h"
#include "host_sizes.h"  // the host's own, from its folder

namespace {

constexpr int MaxReadings = 3;  // of a file the board may be writing, before the run gives up

// A record that straddles two chunks is put together here; a ranked record read again, too.
unsigned char record_bytes[UserRecordSize];

[[noreturn]] void refuse_as_too_large(const host::File& users) {
    error_stop(GeneralFailureCode, FileSite{users.id, FileOp::Read, users.name, "more than 4294967296 records"});
}

// All the bytes a reading read, as one number (FNV-1a, a byte at a time, so
// that where the chunks fall does not matter): two readings of the same
// bytes give the same digest, and two of different bytes all but never do.
class Digest {
public:
    void add(std::span<const unsigned char> bytes) {
        for (const unsigned char byte : bytes) value_ = (value_ ^ byte) * 0x100000001B3u;
    }
    [[nodiscard]] std::uint64_t value() const { return value_; }

private:
    std::uint64_t value_ = 0xCBF29CE484222325u;
};

// One pass over the open user file, its bytes added to `digest` where one is
// given. Returns whether it ended after a whole record: false for an empty
// file or a part-record at its end.
bool offer_every_record(RankTable& table, const host::File& users, Digest* digest) {
    bool any = false;
    std::uint64_t number = 0;  // of the next record
    std::size_t carried = 0;   // bytes of the straddling record so far
    for (;;) {
        const std::span<const unsigned char> chunk = host::next_chunk(users);
        if (chunk.empty()) break;
        any = true;
        if constexpr (host::TimesMayMislead) {
            if (digest != nullptr) digest->add(chunk);
        }
        // Record numbers must fit the table's 32 bits, if the file grew under the scan too.
        if (number + (carried + chunk.size()) / UserRecordSize > MaxRankedRecords) refuse_as_too_large(users);
        std::span<const unsigned char> bytes = chunk;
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
        table.offer(bytes.first(whole), static_cast<std::uint32_t>(number),
                    RankTable::TakesFourAStep && host::chunk_in_memory(users));
        number += whole / UserRecordSize;
        std::memcpy(record_bytes + carried, bytes.data() + whole, bytes.size() - whole);
        carried += bytes.size() - whole;

        host::release_chunk(users, chunk);
    }
    return carried == 0 && any;
}

enum class Filling { Complete, Changed, TooManyExcluded };

// Reads the records the table kept again, whole, as many as the first
// `ranks` ranks need, each choice of them in file order, and fills the ranks.
// Where the host kept their bytes as they entered, those fill them, and no
// record is read again.
Filling fill_ranks(RankTable& table, const host::File& users, int ranks) {
    for (int chosen; (chosen = table.choose_records_to_read(ranks)) > 0;) {
        for (int i = 0; i < chosen; ++i) {
            bool got_whole;
            if constexpr (host::KeepsCandidateBytes) got_whole = host::kept_candidate(table.chosen_slot(i), record_bytes);
            else got_whole = false;
            if (!got_whole) {
                const std::uint64_t offset = std::uint64_t{table.chosen_record(i)} * UserRecordSize;
                const std::span<char> into{reinterpret_cast<char*>(record_bytes), UserRecordSize};
                got_whole = host::read_at(users, offset, into) == UserRecordSize;
            }
            if (!got_whole || table.fill_rank(i, UserRecord{record_bytes}) == RankTable::Reading::Changed)
                return Filling::Changed;
        }
    }
    return table.ranking_complete(ranks) ? Filling::Complete : Filling::TooManyExcluded;
}

// What one reading of the user file found.
struct Reading {
    host::File users;    // closed, but still known by its times at open
    bool changed;        // the file changed under it
    bool whole_records;  // it ended after a whole record
    Filling filling;
    bool by_bytes;       // its times cannot tell every change: only the bytes can
    std::uint64_t digest;
};

Reading reading;  // the last one

// One reading: scans every record, fills the ranks from the best, and
// confirms that the file did not change under it.
void read_once(RankTable& table, int ranks) {
    table.reset();
    // At least one chunk is asked for before the end is known, so an empty
    // file stops as a trailing part-record does.
    const host::File users = host::open_for_reading(FileId::UserFile, "USERS.DAT");
    reading.users = users;
    if (host::size_at_open(users) / UserRecordSize > MaxRankedRecords) refuse_as_too_large(users);
    reading.by_bytes = host::TimesMayMislead && !host::times_tell_changes(users);
    Digest digest;
    reading.whole_records = offer_every_record(table, users, reading.by_bytes ? &digest : nullptr);
    table.order_ranks();
    reading.filling = fill_ranks(table, users, ranks);
    reading.changed = reading.filling == Filling::Changed || host::changed_since_open(users);
    reading.digest = digest.value();
    host::close(users);
}

[[noreturn]] void stop_reading(int code, std::string_view reason = {}) {
    error_stop(code, FileSite{reading.users.id, FileOp::Read, reading.users.name, reason});
}

// Where a file's times cannot tell every change, each reading begins this
// long after the one before it began: a board's update in two writes, this
// far apart or less, is never read twice alike.
constexpr std::uint64_t ReadingsApart = 2000;  // milliseconds

}  // namespace

void scan_user_file(RankTable& table, int ranks) {
    // A reading that found no change and ended after a whole record is final
    // once its file was settled when it was opened and, where the file's times
    // cannot tell every change, once the reading before it, begun two seconds
    // earlier, read the same bytes. There any reading may have caught the
    // board's update half done, whatever it found, so each begins two seconds
    // after the last began. Every reading is counted here, and only here, so
    // that a file that never settles stops the run.
    std::optional<std::uint64_t> last_digest;
    std::uint64_t began = 0;  // when the last reading began, where times may mislead
    int excluded_reading = 0;  // 1 once a reading found too many of its best excluded
    for (int readings = 1;; ++readings) {
        if constexpr (host::TimesMayMislead) {
            // A tenth of a second at a time, and never for more than two
            // seconds, whatever the steady clock says.
            const bool apart = readings > 1 && reading.by_bytes;
            for (int tenths = 0; apart && tenths < 20 && host::steady_milliseconds() - began < ReadingsApart; ++tenths)
                host::sleep_a_tenth_of_a_second();
            began = host::steady_milliseconds();
        }
        read_once(table, ranks);
        const bool unsettled = !reading.changed && reading.whole_records;  // or not yet read twice alike
        const bool final = unsettled && host::settled_at_open(reading.users) &&
                           (!reading.by_bytes || last_digest == reading.digest);
        // Any reading's bytes are a witness, whatever it found: times that
        // moved under it, where they cannot tell, say no more than the bytes.
        last_digest = reading.digest;
        if (!reading.changed && reading.filling == Filling::TooManyExcluded && !table.reads_excluded_on_entry()) {
            // Not a change: the same reading again, the excluded known as they come.
            table.read_excluded_on_entry();
            excluded_reading = 1;
            continue;
        }
        if (final) return;
        // That one reading again comes on top of the others.
        if (readings == MaxReadings + excluded_reading) {
            if (!reading.changed && !unsettled) stop_reading(ShortRecordCode);
            stop_reading(GeneralFailureCode, "changed while it was read");
        }
        // Where the times cannot tell, an empty file or a part-record at the
        // end is read again as any change is, two seconds on: a client may
        // have seen the file cut short under an earlier reading, or
        // another's rewrite of it half done.
        if (reading.by_bytes) continue;
        if (unsettled) {
            // Read again once the file has been quiet for two seconds, and
            // never later: a time ahead of the clock would keep it "lately" for good.
            for (int tenths = 0; tenths < 20 && host::written_lately(reading.users); ++tenths)
                host::sleep_a_tenth_of_a_second();
        } else if (!reading.changed) {
            // Empty, or ending in a part-record: a board caught appending a user
            // or rewriting the file shows it so for an instant. Else it is damaged.
            if (!host::written_lately(reading.users)) stop_reading(ShortRecordCode);
            host::sleep_a_tenth_of_a_second();
        }
    }
}
