#include "ranking/user_file_scan.h"

#include <algorithm>
#include <cstring>

#include "common/error_stop.h"
#include "platform/host.h"

namespace {

constexpr int MaxScans = 3;

// A record that straddles two windows is put together here.
unsigned char straddling[UserRecordSize];

// One pass over the open user file. Returns whether it ended after a whole
// record: false for an empty file or a part-record at its end.
bool offer_every_record(RankTable& table, const host::File& users) {
    bool any = false;
    std::size_t carried = 0;  // bytes of the straddling record so far
    for (;;) {
        const std::span<const unsigned char> window = host::next_window(users);
        if (window.empty()) break;
        any = true;
        std::span<const unsigned char> bytes = window;
        if (carried > 0) {
            const std::size_t taken = std::min(UserRecordSize - carried, bytes.size());
            std::memcpy(straddling + carried, bytes.data(), taken);
            carried += taken;
            bytes = bytes.subspan(taken);
            if (carried == UserRecordSize) {
                table.offer(straddling);
                carried = 0;
            }
        }
        const std::size_t whole = bytes.size() - bytes.size() % UserRecordSize;
        table.offer(bytes.first(whole));
        std::memcpy(straddling + carried, bytes.data() + whole, bytes.size() - whole);
        carried += bytes.size() - whole;

        host::release_window(users, window);
    }
    return carried == 0 && any;
}

}  // namespace

void scan_user_file(RankTable& table) {
    for (int scan = 1;; ++scan) {
        // At least one window is asked for before the end is known, so an empty
        // file stops as a trailing part-record does.
        const host::File users = host::open_for_reading(FileId::UserFile, "USERS.DAT");
        const bool whole_records = offer_every_record(table, users);
        const bool changed = host::changed_since_open(users);
        host::close(users);

        if (!changed && whole_records) break;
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
    }
    table.order_ranks();
}
