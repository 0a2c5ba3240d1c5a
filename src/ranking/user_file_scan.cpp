#include "ranking/user_file_scan.h"

#include <cstdint>

#include "platform/host.h"

namespace {

// A multiple of both the record size and the page size: no record straddles two
// windows, and each window starts on a page of the file.
constexpr std::size_t WindowSize = 1024 * UserRecordSize;
static_assert(WindowSize % 4096 == 0 && WindowSize <= host::MaxWindowSize);

}  // namespace

void scan_user_file(RankTable& table) {
    const host::File users = host::open_for_reading(FileId::UserFile, "USERS.DAT");

    // At least one window comes before the first end-of-file test, so an empty
    // file stops as a trailing part-record does. A window that comes back short
    // means the file has ended: that is the end-of-file test, and it costs no
    // call of its own.
    std::uint64_t position = 0;
    std::size_t held;
    do {
        const std::span<const unsigned char> window = host::next_window(users, WindowSize);
        const std::size_t whole = window.size() - window.size() % UserRecordSize;
        table.offer(window.first(whole));
        // Cut short under the scan, the file held fewer bytes than the window; the
        // records past its new end read as zeros and never ranked.
        held = host::release_window(users, window);
        position += held;
        if (held % UserRecordSize != 0 || position == 0)
            error_stop(ShortRecordCode, FileSite{users.id, FileOp::Read, users.name});
    } while (held == WindowSize);

    host::close(users);
    table.settle_ranks();
}
