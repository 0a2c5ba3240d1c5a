// Windows' error numbers to DOS codes, by what they mean.
#include "platform/windows/windows_host.h"

namespace host::windows {

int dos_code(DWORD error, FileOp op) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND: return 2;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_DIRECTORY: return 3;
    case ERROR_TOO_MANY_OPEN_FILES: return 4;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_CANNOT_MAKE:
    case ERROR_CANT_ACCESS_FILE: return 5;
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL:
        // No room for a new file is a refused create (no free directory entry); no room for its bytes a full disk.
        return op == FileOp::Open || op == FileOp::Replace ? 5 : DiskFullCode;
    case ERROR_WRITE_PROTECT: return 150;
    case ERROR_BAD_UNIT: return 151;
    case ERROR_NOT_READY:
    case ERROR_DEV_NOT_EXIST: return 152;
    case ERROR_BAD_COMMAND: return 153;
    case ERROR_CRC: return 154;
    case ERROR_BAD_LENGTH: return 155;
    case ERROR_SEEK: return 156;
    case ERROR_NOT_DOS_DISK: return 157;
    case ERROR_SECTOR_NOT_FOUND: return 158;
    case ERROR_OUT_OF_PAPER: return 159;
    case ERROR_WRITE_FAULT: return 160;
    case ERROR_READ_FAULT: return 161;
    case ERROR_IO_DEVICE: return device_error_code(op);
    default: return 162;
    }
}

void fail(DWORD error, const File& file, FileOp op) {
    error_stop(dos_code(error, op), FileSite{file.id, op, file.name});
}

}  // namespace host::windows
