// The sysop's log of the runs, and the local time its lines begin with.
//
// The log is walked to as a bulletin is, with the same rights and the same
// rules for links, and appended to in one write: a line that could not be
// written whole is cut off again, so that the log never holds half of one.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/posix_host.h"

namespace host {

void append_to_log(std::string_view name, std::string_view line) {
    File file{-1, FileId::Log, name};
    posix::PathEnd end;
    char* const shown = name_buffer(FileId::Log).data();
    const int directory = posix::walk_to(name, file, posix::LastPart::AsStored, end, shown);
    file.name = shown;
    const int fd = ::openat(directory, end.leaf, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                            0666);
    if (fd < 0) posix::fail(errno, file, FileOp::Open);
    file.handle = fd;
    struct stat status;
    if (::fstat(fd, &status) != 0) posix::fail(errno, file, FileOp::Open);
    if (!S_ISREG(status.st_mode)) posix::fail_code(AccessDeniedCode, file, FileOp::Open, "not a regular file");
    // In a directory others may write, a second name or another account's
    // file is that account's way to have the run write where it chose.
    struct stat holder;
    if (posix::others_may_write(directory, holder, file) &&
        (status.st_nlink > 1 || (status.st_uid != 0 && status.st_uid != posix::effective_uid() && status.st_uid != holder.st_uid)))
        posix::fail_code(AccessDeniedCode, file, FileOp::Open, "another account's file in a directory others may write");
    posix::close_directory(directory);

    ssize_t written;
    do {
        written = ::write(fd, line.data(), line.size());
    } while (written < 0 && errno == EINTR);
    if (written != static_cast<ssize_t>(line.size())) {
        const int error = written < 0 ? errno : ENOSPC;
        // Cut off where this line began, unless another has been appended after it.
        const off_t end = written > 0 ? ::lseek(fd, 0, SEEK_CUR) : -1;
        if (end >= written && ::fstat(fd, &status) == 0 && status.st_size == end && ::ftruncate(fd, end - written) != 0) {
            // Nothing more to be done: the failure below says what went wrong first.
        }
        posix::fail(error, file, FileOp::Write);
    }
    if (::close(fd) != 0 && errno != EINTR) posix::fail(errno, file, FileOp::Close);
    posix::act_as_self();
}

LocalTime local_time() {
    const time_t now = ::time(nullptr);
    struct tm local{};
    struct tm utc{};
    if (::localtime_r(&now, &local) == nullptr || ::gmtime_r(&now, &utc) == nullptr)
        return {1970, 1, 1, 0, 0, 0, false, 0};
    // The offset from the two readings of one moment: they are at most a day apart.
    const int days = local.tm_year != utc.tm_year ? (local.tm_year > utc.tm_year ? 1 : -1) : local.tm_yday - utc.tm_yday;
    const int offset = days * 24 * 60 + (local.tm_hour - utc.tm_hour) * 60 + (local.tm_min - utc.tm_min);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, true,
            offset};
}

}  // namespace host
