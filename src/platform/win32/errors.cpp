// Windows' error numbers to DOS codes, by what they mean.
#include "platform/win32/win32_host.h"

namespace host::win32 {

int dos_code(DWORD error, FileOp op) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND: return FileNotFoundCode;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_DIRECTORY: return PathNotFoundCode;
    case ERROR_TOO_MANY_OPEN_FILES: return TooManyOpenFilesCode;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_CANNOT_MAKE:
    case ERROR_CANT_ACCESS_FILE: return AccessDeniedCode;
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL:
        // No room for a new file is a refused create (no free directory entry); no room for its bytes a full disk.
        return op == FileOp::Open || op == FileOp::Replace ? AccessDeniedCode : DiskFullCode;
    case ERROR_WRITE_PROTECT: return WriteProtectedCode;
    case ERROR_BAD_UNIT: return UnknownUnitCode;
    case ERROR_NOT_READY:
    case ERROR_DEV_NOT_EXIST: return DriveNotReadyCode;
    case ERROR_BAD_COMMAND: return UnknownCommandCode;
    case ERROR_CRC: return DataErrorCode;
    case ERROR_BAD_LENGTH: return BadRequestCode;
    case ERROR_SEEK: return SeekErrorCode;
    case ERROR_NOT_DOS_DISK: return UnknownMediaCode;
    case ERROR_SECTOR_NOT_FOUND: return SectorNotFoundCode;
    case ERROR_OUT_OF_PAPER: return OutOfPaperCode;
    case ERROR_WRITE_FAULT: return WriteFaultCode;
    case ERROR_READ_FAULT: return ReadFaultCode;
    case ERROR_IO_DEVICE: return device_error_code(op);
    default: return GeneralFailureCode;
    }
}

void fail(DWORD error, const File& file, FileOp op) {
    error_stop(dos_code(error, op), FileSite{file.id, op, file.name});
}

}  // namespace host::win32
