// The host layer for Linux and other POSIX systems.
//
// The console is standard error, written unbuffered. Files are found ignoring
// case, as DOS found them. Host errors become DOS codes by meaning in
// dos_code(). A bulletin is replaced atomically: temporary file, fsync, rename.
#include "platform/host.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace host {
namespace {

// ---- Keyboard break and termination ------------------------------------------------------

volatile std::sig_atomic_t break_pending = 0;

// A replacement's temporary file, kept where a termination signal can reach it.
char temporary_path[PATH_MAX];
volatile std::sig_atomic_t temporary_exists = 0;

extern "C" void on_break(int) { break_pending = 1; }

// Killed mid-bulletin: take the temporary file along, then die of the signal as usual.
extern "C" void on_termination(int signal_number) {
    if (temporary_exists) ::unlink(temporary_path);
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

void write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;  // the console is gone: nothing to tell anyone
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

[[noreturn]] void take_break() {
    abandon_replacement();
    if (::isatty(STDIN_FILENO)) {
        ::signal(SIGTTOU, SIG_IGN);  // flushing a terminal we run in the background of
        ::tcflush(STDIN_FILENO, TCIFLUSH);
    }
    write_all(STDERR_FILENO, "^C\r\n");
    exit_process(255);
}

// ---- The user file's windows -------------------------------------------------------------

// The window mapped now, where the bus-error handler can reach it.
volatile std::uintptr_t window_start = 0;
volatile std::size_t window_length = 0;
volatile std::sig_atomic_t window_faulted = 0;
volatile std::size_t window_fault_offset = 0;  // where in the window the first fault was
std::size_t page_size = 4096;

// A mapped page that cannot be had (the file was cut short under us, or the
// disk could not read it) arrives as SIGBUS. Zero pages take the rest of the
// window so that the scan can finish it harmlessly (a total of 0 never ranks);
// release_window() then finds out which it was and stops the run if need be.
extern "C" void on_bus_error(int signal_number, siginfo_t* info, void*) {
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    const std::uintptr_t start = window_start;
    const std::uintptr_t end = start + window_length;
    if (address >= start && address < end) {
        const std::uintptr_t page = address & ~static_cast<std::uintptr_t>(page_size - 1);
        if (::mmap(reinterpret_cast<void*>(page), end - page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1,
                   0) != MAP_FAILED) {
            if (!window_faulted || page - start < window_fault_offset) window_fault_offset = page - start;
            window_faulted = 1;
            return;
        }
    }
    // Not ours, or not to be mended: the fault stands, as it would without us.
    ::signal(signal_number, SIG_DFL);
}

// A slow operation came back interrupted: a break ends the run here, anything else retries.
void interrupted() {
    if (break_pending) take_break();
}

// ---- Host errors to DOS codes ------------------------------------------------------------

bool directory_exists(const char* path) {
    struct stat status;
    return ::stat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

// The directory part of `path` ("." when it has none), in `out`.
const char* directory_of(const char* path, char (&out)[PATH_MAX]) {
    const char* slash = std::strrchr(path, '/');
    if (slash == nullptr) return ".";
    const std::size_t length = slash == path ? 1 : static_cast<std::size_t>(slash - path);
    std::memcpy(out, path, length);
    out[length] = '\0';
    return out;
}

const char* last_component(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash == nullptr ? path : slash + 1;
}

// Follows `path` through symbolic links to the file they finally name, into `out`.
// Returns 0 or the errno that stopped it.
int follow_links(const char* path, char (&out)[PATH_MAX]) {
    std::strcpy(out, path);
    for (int hops = 0;; ++hops) {
        struct stat status;
        if (::lstat(out, &status) != 0 || !S_ISLNK(status.st_mode)) return 0;
        if (hops == 40) return ELOOP;
        char link[PATH_MAX];
        const ssize_t length = ::readlink(out, link, sizeof link - 1);
        if (length < 0) return errno;
        link[length] = '\0';
        if (link[0] == '/') {
            std::strcpy(out, link);
            continue;
        }
        // A relative link is read from the directory the link stands in.
        const char* slash = std::strrchr(out, '/');
        const std::size_t prefix = slash == nullptr ? 0 : static_cast<std::size_t>(slash - out) + 1;
        if (prefix + static_cast<std::size_t>(length) >= PATH_MAX) return ENAMETOOLONG;
        std::memcpy(out + prefix, link, static_cast<std::size_t>(length) + 1);
    }
}

int dos_code(int error, FileOp op, const char* path) {
    switch (error) {
    case ENOENT: {
        // The file is missing (2) or a directory on the way to it is, through links too (3).
        char target[PATH_MAX];
        char directory[PATH_MAX];
        return follow_links(path, target) == 0 && directory_exists(directory_of(target, directory)) ? 2 : 3;
    }
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return 3;
    case EMFILE:
    case ENFILE: return 4;
    case EACCES:
    case EPERM:
    case EISDIR: return 5;
    case ENOSPC:
    case EDQUOT:  // no free directory entry when creating; a full disk when writing
        return op == FileOp::Open || op == FileOp::Replace ? 5 : DiskFullCode;
    case EFBIG: return op == FileOp::Write ? DiskFullCode : 162;
    case EROFS: return 150;
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM: return 152;
    case EIO: return device_error_code(op);
    default: return 162;
    }
}

[[noreturn]] void fail(int error, const File& file, FileOp op, const char* path) {
    error_stop(dos_code(error, op, path), FileSite{file.id, op, file.name});
}

[[noreturn]] void fail(int error, const File& file, FileOp op) {
    fail(error, file, op, file.name.data());
}

int descriptor(const File& file) { return static_cast<int>(file.handle); }

// ---- Names found ignoring case -----------------------------------------------------------

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

bool entry_exists(const char* path) {
    struct stat status;
    return ::lstat(path, &status) == 0;
}

// Replaces the last `name.size()` bytes of `path` (the name as spelled, inside
// `directory`) with the first directory entry that matches it ignoring case.
bool match_in_directory(const char* directory, char* name_in_path, std::size_t name_length) {
    const int fd = ::open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    alignas(dirent64) static char entries[8192];
    const std::string_view wanted{name_in_path, name_length};
    bool found = false;
    for (ssize_t got; !found && (got = ::getdents64(fd, entries, sizeof entries)) > 0;) {
        for (ssize_t at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
            if (equal_ignoring_case(entry->d_name, wanted)) {
                std::memcpy(name_in_path, entry->d_name, name_length);
                found = true;
                break;
            }
            at += entry->d_reclen;
        }
    }
    ::close(fd);
    return found;
}

// Copies `name` into `out`, each part of it that does not exist as spelled
// replaced by the first entry of its directory that matches ignoring case.
// Stops matching at the first part that is found neither way.
const char* find_ignoring_case(std::string_view name, char (&out)[PATH_MAX]) {
    if (name.size() >= PATH_MAX) name = name.substr(0, PATH_MAX - 1);
    std::memcpy(out, name.data(), name.size());
    out[name.size()] = '\0';

    for (std::size_t start = 0; start < name.size();) {
        std::size_t end = name.find('/', start);
        if (end == std::string_view::npos) end = name.size();
        const std::string_view part = name.substr(start, end - start);
        if (!part.empty() && part != "." && part != "..") {
            const char saved = out[end];
            out[end] = '\0';
            if (!entry_exists(out)) {
                char directory_path[PATH_MAX];
                const char* directory = ".";
                if (start > 0) {
                    std::memcpy(directory_path, out, start);
                    directory_path[start] = '\0';
                    directory = directory_path;
                }
                if (!match_in_directory(directory, out + start, part.size())) {
                    out[end] = saved;
                    break;
                }
            }
            out[end] = saved;
        }
        start = end + 1;
    }
    return out;
}

// One buffer a file, so that every File's name lives for the whole run.
char found_names[5][PATH_MAX];

// Each file's size when it was opened, or -1 when it is not a regular file.
off_t sizes_at_open[5];

// The user file's scan: mapped while it can be, read otherwise.
struct Scan {
    int fd = -1;
    off_t size = -1;         // where the file ends, as far as the scan is concerned
    std::uint64_t offset = 0;  // of the next window
    bool mapping = true;
};

Scan user_scan;
alignas(4096) unsigned char window_buffer[MaxWindowSize];  // for what can only be read

// ---- The replacement in progress ---------------------------------------------------------

struct Replacement {
    int fd = -1;
    char target[PATH_MAX];  // the file renamed over: the bulletin, or what its link points to
    bool target_exists = false;
    dev_t target_device = 0;
    ino_t target_inode = 0;
    dev_t directory_device = 0;
    ino_t directory_inode = 0;
};

Replacement replacement;

mode_t new_file_mode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace

// ---- The process and the console ---------------------------------------------------------

void start() {
    struct sigaction action{};
    action.sa_handler = on_break;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a break must reach a read that waits on a pipe
    ::sigaction(SIGINT, &action, nullptr);

    action.sa_handler = on_termination;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGHUP, &action, nullptr);

    ::signal(SIGPIPE, SIG_IGN);

    struct sigaction bus_error{};
    bus_error.sa_sigaction = on_bus_error;
    sigemptyset(&bus_error.sa_mask);
    bus_error.sa_flags = SA_SIGINFO;
    ::sigaction(SIGBUS, &bus_error, nullptr);
    page_size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

void console_write(std::string_view text) {
    if (break_pending) take_break();
    write_all(STDERR_FILENO, text);
}

void failure_write(std::string_view text) { write_all(STDOUT_FILENO, text); }

void ignore_breaks() {
    ::signal(SIGINT, SIG_IGN);
    break_pending = 0;
}

void exit_process(int status) { std::exit(status); }

// ---- Files -------------------------------------------------------------------------------

File open_for_reading(FileId id, std::string_view name) {
    File file{-1, id, find_ignoring_case(name, found_names[static_cast<int>(id)])};
    int fd;
    while ((fd = ::open(file.name.data(), O_RDONLY | O_CLOEXEC | O_NOCTTY)) < 0 && errno == EINTR)
        interrupted();
    if (fd < 0) fail(errno, file, FileOp::Open);
    file.handle = fd;

    struct stat status;
    if (::fstat(fd, &status) != 0) fail(errno, file, FileOp::Open);
    if (S_ISDIR(status.st_mode)) fail(EISDIR, file, FileOp::Open);
    sizes_at_open[static_cast<int>(id)] = S_ISREG(status.st_mode) ? status.st_size : -1;
    return file;
}

std::size_t read(const File& file, std::span<char> into) {
    std::size_t filled = 0;
    while (filled < into.size()) {
        const ssize_t got = ::read(descriptor(file), into.data() + filled, into.size() - filled);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) {
                interrupted();
                continue;
            }
            fail(errno, file, FileOp::Read);
        }
        filled += static_cast<std::size_t>(got);
    }
    return filled;
}

std::span<const unsigned char> next_window(const File& file, std::size_t length) {
    Scan& scan = user_scan;
    if (scan.fd != descriptor(file)) scan = {descriptor(file), sizes_at_open[static_cast<int>(file.id)], 0, true};
    if (scan.size < 0) scan.mapping = false;

    if (scan.mapping) {
        const std::size_t left = static_cast<std::size_t>(std::min<std::uint64_t>(
            length, static_cast<std::uint64_t>(scan.size) - std::min<std::uint64_t>(scan.offset, scan.size)));
        if (left == 0) return {};
        void* const mapped = ::mmap(nullptr, left, PROT_READ, MAP_PRIVATE, scan.fd,
                                    static_cast<off_t>(scan.offset));
        if (mapped != MAP_FAILED) {
            window_faulted = 0;
            window_length = left;
            window_start = reinterpret_cast<std::uintptr_t>(mapped);
            scan.offset += left;
            return {static_cast<const unsigned char*>(mapped), left};
        }
        // Mapping only makes it faster: a file that cannot be mapped is read from here on.
        scan.mapping = false;
        if (::lseek(scan.fd, static_cast<off_t>(scan.offset), SEEK_SET) < 0) fail(errno, file, FileOp::Read);
    }
    const std::size_t got = read(file, {reinterpret_cast<char*>(window_buffer), std::min(length, MaxWindowSize)});
    scan.offset += got;
    return {window_buffer, got};
}

std::size_t release_window(const File& file, std::span<const unsigned char> window) {
    Scan& scan = user_scan;
    if (window.empty() || window.data() == window_buffer) return window.size();

    window_start = 0;
    window_length = 0;
    ::munmap(const_cast<unsigned char*>(window.data()), window.size());
    if (!window_faulted) return window.size();

    // The page at the fault lies past the file's end now: the file was cut short.
    const std::uint64_t window_offset = scan.offset - window.size();
    struct stat status;
    if (::fstat(scan.fd, &status) != 0) fail(errno, file, FileOp::Read);
    const auto now = static_cast<std::uint64_t>(status.st_size);
    if (now > window_offset + window_fault_offset) error_stop(161, FileSite{file.id, FileOp::Read, file.name});
    scan.size = static_cast<off_t>(now);
    return static_cast<std::size_t>(std::min<std::uint64_t>(now - std::min(now, window_offset), window.size()));
}

void close(const File& file) {
    // After EINTR the descriptor is closed all the same on Linux: nothing to retry.
    if (::close(descriptor(file)) != 0 && errno != EINTR) fail(errno, file, FileOp::Close);
}

// ---- Replacing a bulletin ----------------------------------------------------------------

File begin_replacement(FileId id, std::string_view name) {
    File file{-1, id, find_ignoring_case(name, found_names[static_cast<int>(id)])};
    Replacement& r = replacement;

    if (const int error = follow_links(file.name.data(), r.target)) fail(error, file, FileOp::Open);

    // Read-only as DOS saw it: the owner may not write it, whoever runs us (root too).
    mode_t mode = new_file_mode();
    struct stat status;
    r.target_exists = ::stat(r.target, &status) == 0;
    if (r.target_exists) {
        if (!S_ISREG(status.st_mode)) fail(EISDIR, file, FileOp::Open);
        if ((status.st_mode & S_IWUSR) == 0) fail(EACCES, file, FileOp::Open);
        if (::faccessat(AT_FDCWD, r.target, W_OK, AT_EACCESS) != 0) fail(errno, file, FileOp::Open);
        mode = status.st_mode & 07777;
        r.target_device = status.st_dev;
        r.target_inode = status.st_ino;
    } else if (errno != ENOENT) {
        fail(errno, file, FileOp::Open, r.target);
    }

    char directory[PATH_MAX];
    const char* directory_path = directory_of(r.target, directory);
    struct stat directory_status;
    if (::stat(directory_path, &directory_status) != 0) fail(errno, file, FileOp::Open, r.target);
    r.directory_device = directory_status.st_dev;
    r.directory_inode = directory_status.st_ino;

    // The temporary file sits beside its target so that the rename cannot cross filesystems.
    const int needed = std::snprintf(temporary_path, sizeof temporary_path, "%s/.%s.XXXXXX", directory_path,
                                     last_component(r.target));
    if (needed < 0 || needed >= PATH_MAX) fail(ENAMETOOLONG, file, FileOp::Open);
    int fd;
    while ((fd = ::mkostemp(temporary_path, O_CLOEXEC)) < 0 && errno == EINTR) interrupted();
    if (fd < 0) fail(errno, file, FileOp::Open, temporary_path);
    r.fd = fd;
    temporary_exists = 1;
    file.handle = fd;

    if (::fchmod(fd, mode) != 0) fail(errno, file, FileOp::Open);
    return file;
}

void write(const File& file, std::span<const char> bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(descriptor(file), bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                interrupted();
                continue;
            }
            fail(errno, file, FileOp::Write);
        }
        if (written == 0) error_stop(DiskFullCode, FileSite{file.id, FileOp::Write, file.name});
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
}

void finish_replacement(const File& file) {
    Replacement& r = replacement;
    while (::fsync(r.fd) != 0) {
        if (errno != EINTR) fail(errno, file, FileOp::Flush);
        interrupted();
    }
    const int fd = r.fd;
    r.fd = -1;
    if (::close(fd) != 0 && errno != EINTR) fail(errno, file, FileOp::Close);
    if (::rename(temporary_path, r.target) != 0) fail(errno, file, FileOp::Replace, r.target);
    temporary_exists = 0;
}

bool is_being_replaced(std::string_view name) {
    const Replacement& r = replacement;
    char found[PATH_MAX];
    const char* path = find_ignoring_case(name, found);
    struct stat status;
    if (::stat(path, &status) == 0)
        return r.target_exists && status.st_dev == r.target_device && status.st_ino == r.target_inode;

    // Neither exists yet: the same name, ignoring case, in the same directory.
    char directory[PATH_MAX];
    struct stat directory_status;
    return !r.target_exists && ::stat(directory_of(path, directory), &directory_status) == 0 &&
           directory_status.st_dev == r.directory_device && directory_status.st_ino == r.directory_inode &&
           equal_ignoring_case(last_component(path), last_component(r.target));
}

void abandon_replacement() {
    if (!temporary_exists) return;
    if (replacement.fd >= 0) ::close(replacement.fd);
    replacement.fd = -1;
    ::unlink(temporary_path);
    temporary_exists = 0;
}

}  // namespace host
