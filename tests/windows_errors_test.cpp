// Windows' error numbers to the run's codes, by meaning: each one the host
// names, for each operation where the answer depends on it.
#include <gtest/gtest.h>

#include "platform/win32/win32_host.h"

namespace {

struct Mapping {
    DWORD error;
    FileOp op;
    int code;
};

constexpr Mapping mappings[] = {
    {ERROR_FILE_NOT_FOUND, FileOp::Open, 2},
    {ERROR_PATH_NOT_FOUND, FileOp::Open, 3},
    {ERROR_INVALID_DRIVE, FileOp::Open, 3},
    {ERROR_INVALID_NAME, FileOp::Open, 3},
    {ERROR_BAD_PATHNAME, FileOp::Open, 3},
    {ERROR_FILENAME_EXCED_RANGE, FileOp::Open, 3},
    {ERROR_DIRECTORY, FileOp::Open, 3},
    {ERROR_TOO_MANY_OPEN_FILES, FileOp::Open, 4},
    {ERROR_ACCESS_DENIED, FileOp::Replace, 5},
    {ERROR_SHARING_VIOLATION, FileOp::Open, 5},
    {ERROR_LOCK_VIOLATION, FileOp::Read, 5},
    {ERROR_CANNOT_MAKE, FileOp::Open, 5},
    {ERROR_CANT_ACCESS_FILE, FileOp::Open, 5},
    // No room for a new file is a refused create; no room for its bytes a full disk.
    {ERROR_DISK_FULL, FileOp::Open, 5},
    {ERROR_DISK_FULL, FileOp::Replace, 5},
    {ERROR_DISK_FULL, FileOp::Write, 101},
    {ERROR_HANDLE_DISK_FULL, FileOp::Write, 101},
    {ERROR_HANDLE_DISK_FULL, FileOp::Flush, 101},
    {ERROR_WRITE_PROTECT, FileOp::Write, 150},
    {ERROR_BAD_UNIT, FileOp::Open, 151},
    {ERROR_NOT_READY, FileOp::Open, 152},
    {ERROR_DEV_NOT_EXIST, FileOp::Read, 152},
    {ERROR_BAD_COMMAND, FileOp::Read, 153},
    {ERROR_CRC, FileOp::Read, 154},
    {ERROR_BAD_LENGTH, FileOp::Read, 155},
    {ERROR_SEEK, FileOp::Read, 156},
    {ERROR_NOT_DOS_DISK, FileOp::Open, 157},
    {ERROR_SECTOR_NOT_FOUND, FileOp::Read, 158},
    {ERROR_OUT_OF_PAPER, FileOp::Write, 159},
    {ERROR_WRITE_FAULT, FileOp::Write, 160},
    {ERROR_READ_FAULT, FileOp::Read, 161},
    // A device's failure is the operation's fault.
    {ERROR_IO_DEVICE, FileOp::Read, 161},
    {ERROR_IO_DEVICE, FileOp::Write, 160},
    {ERROR_IO_DEVICE, FileOp::Flush, 160},
    {ERROR_IO_DEVICE, FileOp::Close, 160},
    {ERROR_IO_DEVICE, FileOp::Open, 162},
    {ERROR_IO_DEVICE, FileOp::Replace, 162},
    // Anything else is a general failure.
    {ERROR_INVALID_PARAMETER, FileOp::Open, 162},
    {ERROR_NOT_SUPPORTED, FileOp::Write, 162},
};

TEST(WindowsErrors, EachMapsToTheCodeOfItsMeaning) {
    for (const Mapping& mapping : mappings)
        EXPECT_EQ(host::win32::dos_code(mapping.error, mapping.op), mapping.code)
            << "error " << mapping.error << ", operation " << static_cast<int>(mapping.op);
}

}  // namespace
