// Host errors to DOS codes, by what they mean.
#include <cerrno>

#include "platform/posix/posix_host.h"

namespace host::posix {

int dos_code(int error, FileOp op) {
    switch (error) {
    case ENOENT: return FileNotFoundCode;  // a directory missing on the way is found out where the path is walked
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return PathNotFoundCode;
    case EMFILE:
    case ENFILE: return TooManyOpenFilesCode;
    case EBADF: return InvalidHandleCode;  // a standard output the run was started without
    case EACCES:
    case EPERM:
    case EISDIR: return AccessDeniedCode;
    case ENOSPC:
    case EDQUOT:  // no free directory entry when creating; a full disk when writing
        return op == FileOp::Open || op == FileOp::Replace ? AccessDeniedCode : DiskFullCode;
    case EFBIG: return op == FileOp::Write ? DiskFullCode : GeneralFailureCode;
    case EROFS: return WriteProtectedCode;
    case EBUSY: return SharingViolationCode;  // a share's reader holds the file
    case ENXIO:
    case ENODEV:
#ifdef ENOMEDIUM
    case ENOMEDIUM:
#endif
        return DriveNotReadyCode;
    case EIO: return device_error_code(op);
    default: return GeneralFailureCode;
    }
}

void fail(int error, const File& file, FileOp op) { fail_code(dos_code(error, op), file, op); }

void fail_code(int code, const File& file, FileOp op, std::string_view reason) {
    act_as_self();  // the stop's last acts (removing the temporary file) are done with the run's own rights
    error_stop(code, FileSite{file.id, op, file.name, reason});
}

}  // namespace host::posix
