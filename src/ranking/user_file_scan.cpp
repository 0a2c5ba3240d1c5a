#include "ranking/user_file_scan.h"

#include <cstdint>

#include "platform/host.h"

namespace {

// A multiple of both the record size and the page size, in a buffer that starts on
// a page: the kernel copies into it fastest, and no record straddles two reads.
constexpr std::size_t BlockSize = 1024 * UserRecordSize;
alignas(4096) char block[BlockSize];

}  // namespace

void scan_user_file(RankTable& table) {
    const host::File users = host::open_for_reading(FileId::UserFile, "USERS.DAT");

    // At least one read comes before the first end-of-file test, so an empty file
    // stops as a trailing part-record does. A block that comes back short means the
    // file has ended: that is the end-of-file test, and it costs no call of its own.
    std::uint64_t position = 0;
    std::size_t got;
    do {
        got = host::read(users, block);
        const std::size_t whole = got - got % UserRecordSize;
        for (std::size_t at = 0; at < whole; at += UserRecordSize)
            table.offer(UserRecord{reinterpret_cast<const unsigned char*>(block + at)});
        position += got;
        if (whole != got || position == 0) error_stop(ShortRecordCode, FileSite{users.id, FileOp::Read, users.name});
    } while (got == BlockSize);

    host::close(users);
}
