// The power-cut tests' shim, loaded into mervolt with LD_PRELOAD in the
// guest that power_cut_test.sh boots. It counts the run's calls that make a
// bulletin last or put it in place (fsync, fdatasync, rename, renameat,
// renameat2, link, linkat) and writes one line for each, as soon as it has
// returned:
//
//   mervolt-call N FUNCTION WHAT = RESULT
//
// WHAT being "directory PATH" or "file PATH" for a flush (the path as
// /proc/self/fd tells it: an unnamed file's is "/DIR/#INODE (deleted)"), and
// "FROM -> TO" for a rename or a link (an unnamed file linked by its
// descriptor is "file PATH" there too). With MERVOLT_CUT_AFTER=N it cuts the
// power right after call N has returned: it writes "mervolt-cut after call N"
// and then "b" to /proc/sysrq-trigger, and the kernel restarts the machine at
// once, writing nothing more to any disk (qemu's -no-reboot then ends qemu).
//
//   MERVOLT_CUT_LOG=path    where the lines go (the guest's console); on a
//                           terminal each is waited for until it is sent
//   MERVOLT_CUT_AFTER=n     the call to cut after, from 1 (none without it)
//   MERVOLT_CUT_BOOT=id     the guest's /proc/sys/kernel/random/boot_id: the
//                           shim cuts only in the boot whose id this is, so
//                           that it never restarts a machine it was not meant for
//
// A cut that cannot be made ends the process with status 111, so that a run
// that goes on as if cut is never taken for one.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

template <typename Function>
Function real(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

const char* setting(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

int log_fd() {
    static int fd = -2;
    if (fd == -2) {
        const char* path = setting("MERVOLT_CUT_LOG");
        fd = path == nullptr ? -1 : ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOCTTY | O_CLOEXEC, 0644);
    }
    return fd;
}

// Writes a line, and on a terminal waits until it has left the machine: what
// is still in the serial port's buffer when the power goes is never seen.
void log_line(const char* format, ...) {
    const int fd = log_fd();
    if (fd < 0) return;
    char line[8192];
    va_list arguments;
    va_start(arguments, format);
    int length = std::vsnprintf(line, sizeof line - 1, format, arguments);
    va_end(arguments);
    if (length < 0) return;
    if (length > static_cast<int>(sizeof line) - 2) length = static_cast<int>(sizeof line) - 2;
    line[length++] = '\n';
    for (int at = 0; at < length;) {
        const ssize_t written = ::write(fd, line + at, static_cast<size_t>(length - at));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        at += static_cast<int>(written);
    }
    if (::isatty(fd)) ::tcdrain(fd);
}

// The file or directory a descriptor stands for, as the kernel names it.
void describe(int fd, char* text, std::size_t size) {
    struct stat status;
    const char* kind = ::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode) ? "directory" : "file";
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char path[4096];
    const ssize_t length = ::readlink(link, path, sizeof path - 1);
    path[length < 0 ? 0 : length] = '\0';
    std::snprintf(text, size, "%s %s", kind, length < 0 ? "?" : path);
}

// Counts the call that has just returned `result`, writes its line, and cuts after the chosen one.
void counted(const char* function, const char* what, int result, int error) {
    static long calls = 0;
    const long call = ++calls;
    if (result == 0)
        log_line("mervolt-call %ld %s %s = 0", call, function, what);
    else
        log_line("mervolt-call %ld %s %s = -1 (%s)", call, function, what, std::strerror(error));
    const char* after = setting("MERVOLT_CUT_AFTER");
    if (after == nullptr || std::atol(after) != call) return;

    // Only in the boot that asked for it.
    char boot[64] = {};
    const int id = ::open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
    const ssize_t length = id < 0 ? -1 : ::read(id, boot, sizeof boot - 1);
    if (id >= 0) ::close(id);
    if (length > 0 && boot[length - 1] == '\n') boot[length - 1] = '\0';
    const char* wanted = setting("MERVOLT_CUT_BOOT");
    if (length <= 0 || wanted == nullptr || std::strcmp(boot, wanted) != 0) {
        log_line("mervolt-cut refused: this is not the boot MERVOLT_CUT_BOOT names");
        ::_exit(111);
    }
    log_line("mervolt-cut after call %ld", call);
    const int trigger = ::open("/proc/sysrq-trigger", O_WRONLY | O_CLOEXEC);
    if (trigger >= 0) (void)!::write(trigger, "b", 1);
    // Still here: the kernel would not restart.
    log_line("mervolt-cut failed: %s", std::strerror(errno));
    ::_exit(111);
}

template <typename Call>
int flush(const char* function, int fd, Call call) {
    const int result = call();
    const int error = errno;
    char what[4200];
    describe(fd, what, sizeof what);
    counted(function, what, result, error);
    errno = error;
    return result;
}

template <typename Call>
int naming(const char* function, const char* from, const char* to, Call call) {
    const int result = call();
    const int error = errno;
    char what[8300];
    std::snprintf(what, sizeof what, "%s -> %s", from, to);
    counted(function, what, result, error);
    errno = error;
    return result;
}

}  // namespace

extern "C" {

int fsync(int fd) {
    return flush("fsync", fd, [&] { return real<int (*)(int)>("fsync")(fd); });
}

int fdatasync(int fd) {
    return flush("fdatasync", fd, [&] { return real<int (*)(int)>("fdatasync")(fd); });
}

int rename(const char* from, const char* to) {
    return naming("rename", from, to, [&] { return real<int (*)(const char*, const char*)>("rename")(from, to); });
}

int renameat(int from_directory, const char* from, int to_directory, const char* to) {
    return naming("renameat", from, to, [&] {
        return real<int (*)(int, const char*, int, const char*)>("renameat")(from_directory, from, to_directory, to);
    });
}

int renameat2(int from_directory, const char* from, int to_directory, const char* to, unsigned flags) {
    return naming("renameat2", from, to, [&] {
        return real<int (*)(int, const char*, int, const char*, unsigned)>("renameat2")(from_directory, from,
                                                                                       to_directory, to, flags);
    });
}

int link(const char* from, const char* to) {
    return naming("link", from, to, [&] { return real<int (*)(const char*, const char*)>("link")(from, to); });
}

int linkat(int from_directory, const char* from, int to_directory, const char* to, int flags) {
    // An unnamed file is linked by its descriptor (AT_EMPTY_PATH): it is told as its flush is.
    char unnamed[4200];
    if (*from == '\0') describe(from_directory, unnamed, sizeof unnamed);
    return naming("linkat", *from == '\0' ? unnamed : from, to, [&] {
        return real<int (*)(int, const char*, int, const char*, int)>("linkat")(from_directory, from, to_directory,
                                                                                to, flags);
    });
}

}  // extern "C"
