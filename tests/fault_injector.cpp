// A fault injector for the end-to-end tests, loaded into mervolt with LD_PRELOAD.
//
// It stands in front of the file calls the program makes and, by environment:
//
//   FAULT_LOG=file       appends "function<TAB>path" for every call on a named
//                        file (descriptors are followed back to the path that
//                        opened them), so that a test can list the run's calls;
//   FAULT_FUNCTION=name  fails call number FAULT_NTH (from 1) of `name` whose
//   FAULT_PATH=text      path contains `text`, with FAULT_ERRNO, and creates
//   FAULT_NTH=n          the file FAULT_FIRED when it does, so that a test can
//   FAULT_ERRNO=e        tell a fault that never fired from one that did.
//   FAULT_FIRED=file
//   FAULT_ALWAYS=name    fails every call of `name`, with FAULT_ALWAYS_ERRNO;
//   FAULT_ALWAYS_ERRNO=e
//   FAULT_SHRINK_PATH=t  cuts the file whose path contains `t` down to
//   FAULT_SHRINK_TO=n    n bytes right after its mapping number FAULT_SHRINK_NTH,
//   FAULT_SHRINK_NTH=k   so that the program meets a file cut short for real;
//   FAULT_GROW_TO=n      then sets that file to n bytes right after the first
//                        madvise, or before the first munmap, as a board
//                        that appends to it again would;
//   FAULT_SHOWN_OWNER_PATH=t  makes fstat show the file whose path contains `t`
//   FAULT_SHOWN_OWNER=u  as account u's, as a share that shows one owner for all;
//   FAULT_REWRITE_PATH=t writes the bytes of the file FAULT_REWRITE_FROM in place
//   FAULT_REWRITE_FROM=f at the start of the file whose path contains `t`, at the
//                        first look-up of it that follows links (the check after
//                        a scan): the same size, a new record.
//
// A close is logged as "close-unwritten" for a descriptor nothing was written
// through. Calls relative to a directory are known by the name they are given. A new
// file is logged as "openat-create", an unnamed one (O_TMPFILE) as
// "openat-unnamed" under the name last looked up with fstatat, the bulletin
// it will replace; its descriptor keeps that name. A temporary file's name
// ("mervolt~...") says nothing of its bulletin, so a named one is known as
// "NAME (new BULLETIN)", the bulletin being the name last looked up too, and
// a link is logged as "FILE -> NAME", FILE being what its descriptor (or the
// /proc path of one) is known by.
//
// A failed call does nothing, except close, which closes all the same, as
// Linux does whatever close reports.
// The fortified wrappers of the C library would stand in front of the calls this file defines.
#undef _FORTIFY_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// A 32-bit program built for large files calls open64, mmap64 and the like; the
// headers give the definitions below those names, and the real calls are looked up by them.
#if defined(__USE_FILE_OFFSET64) && !defined(__LP64__)
#define LARGE_FILE_SUFFIX "64"
#else
#define LARGE_FILE_SUFFIX ""
#endif

namespace {

constexpr int MaxDescriptors = 1024;
constexpr int MaxPath = 4096;

char descriptor_paths[MaxDescriptors][MaxPath];

template <typename Function>
Function real(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

using write_function = ssize_t (*)(int, const void*, size_t);
using open_function = int (*)(const char*, int, ...);

const char* setting(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

void log_call(const char* function, const char* path) {
    static int log = -2;
    if (log == -2) {
        const char* name = setting("FAULT_LOG");
        log = name == nullptr ? -1 : real<open_function>("open" LARGE_FILE_SUFFIX)(name, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    }
    if (log < 0) return;
    char line[MaxPath + 64];
    const std::size_t function_length = std::strlen(function);
    const std::size_t path_length = std::strlen(path);
    std::memcpy(line, function, function_length);
    line[function_length] = '\t';
    std::memcpy(line + function_length + 1, path, path_length);
    line[function_length + 1 + path_length] = '\n';
    real<write_function>("write")(log, line, function_length + path_length + 2);
}

// Whether this call is the one to fail; sets errno when it is.
bool should_fail(const char* function, const char* path) {
    if (path == nullptr || *path == '\0') return false;
    log_call(function, path);

    if (const char* always = setting("FAULT_ALWAYS"); always != nullptr && std::strcmp(function, always) == 0) {
        errno = std::atoi(setting("FAULT_ALWAYS_ERRNO") ? setting("FAULT_ALWAYS_ERRNO") : "5");
        return true;
    }

    const char* wanted_function = setting("FAULT_FUNCTION");
    const char* wanted_path = setting("FAULT_PATH");
    if (wanted_function == nullptr || wanted_path == nullptr) return false;
    if (std::strcmp(function, wanted_function) != 0 || std::strstr(path, wanted_path) == nullptr) return false;

    static long calls = 0;
    if (++calls != std::atol(setting("FAULT_NTH") ? setting("FAULT_NTH") : "1")) return false;

    if (const char* fired = setting("FAULT_FIRED")) {
        const int fd = real<open_function>("open" LARGE_FILE_SUFFIX)(fired, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) real<int (*)(int)>("close")(fd);
    }
    errno = std::atoi(setting("FAULT_ERRNO") ? setting("FAULT_ERRNO") : "5");
    return true;
}

const char* path_of(int fd) { return fd >= 0 && fd < MaxDescriptors ? descriptor_paths[fd] : nullptr; }

void remember(int fd, const char* path) {
    if (fd < 0 || fd >= MaxDescriptors) return;
    std::snprintf(descriptor_paths[fd], MaxPath, "%.4000s", path);
}

char last_looked_up[MaxPath];
char shrunk_path[MaxPath];  // the file FAULT_SHRINK_PATH cut, until it grows again

bool written[MaxDescriptors];  // whether anything was written through the descriptor

void forget(int fd) {
    if (fd < 0 || fd >= MaxDescriptors) return;
    descriptor_paths[fd][0] = '\0';
    written[fd] = false;
}

// The mode that open and openat take after their flags, when they create.
mode_t creation_mode(int flags, va_list arguments) {
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(arguments, mode_t) : 0;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = creation_mode(flags, arguments);
    va_end(arguments);
    if (should_fail("open", path)) return -1;
    const int fd = real<open_function>("open" LARGE_FILE_SUFFIX)(path, flags, mode);
    remember(fd, path);
    return fd;
}

void* mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
    const char* path = path_of(fd);
    if (should_fail("mmap", path)) return MAP_FAILED;
    // Looked up once: the program's own bus-error handler maps through here too.
    static const auto next = real<void* (*)(void*, size_t, int, int, int, off_t)>("mmap" LARGE_FILE_SUFFIX);
    void* const mapped = next(address, length, protection, flags, fd, offset);
    const char* shrink_path = setting("FAULT_SHRINK_PATH");
    if (mapped != MAP_FAILED && path != nullptr && shrink_path != nullptr && std::strstr(path, shrink_path) != nullptr) {
        static long mappings = 0;
        if (++mappings == std::atol(setting("FAULT_SHRINK_NTH") ? setting("FAULT_SHRINK_NTH") : "1")) {
            (void)!::truncate(path, std::atol(setting("FAULT_SHRINK_TO") ? setting("FAULT_SHRINK_TO") : "0"));
            std::snprintf(shrunk_path, sizeof shrunk_path, "%s", path);
        }
    }
    return mapped;
}

// Grows the file FAULT_SHRINK_PATH cut to FAULT_GROW_TO bytes, once.
static void grow_shrunk_file() {
    if (const char* grow_to = setting("FAULT_GROW_TO"); grow_to != nullptr && shrunk_path[0] != '\0') {
        (void)!::truncate(shrunk_path, std::atol(grow_to));
        shrunk_path[0] = '\0';
    }
}

int madvise(void* address, size_t length, int advice) {
    const int result = real<int (*)(void*, size_t, int)>("madvise")(address, length, advice);
    grow_shrunk_file();
    return result;
}

// A run whose last stretch of the file gives its pages back with the mapping
// itself makes no madvise after the cut: the file grows before the mapping goes.
int munmap(void* address, size_t length) {
    grow_shrunk_file();
    return real<int (*)(void*, size_t)>("munmap")(address, length);
}

int openat(int directory, const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = creation_mode(flags, arguments);
    va_end(arguments);
    char unnamed[MaxPath];
    const char* name = path;
    const char* function = "openat";
    if ((flags & O_TMPFILE) == O_TMPFILE) {
        std::snprintf(unnamed, sizeof unnamed, "(unnamed %.4000s)", last_looked_up);
        name = unnamed;
        function = "openat-unnamed";
    } else if ((flags & O_CREAT) != 0) {
        function = "openat-create";
        if (std::strncmp(path, "mervolt~", 8) == 0) {
            std::snprintf(unnamed, sizeof unnamed, "%.2000s (new %.2000s)", path, last_looked_up);
            name = unnamed;
        }
    }
    if (should_fail(function, name)) return -1;
    const int fd = real<int (*)(int, const char*, int, ...)>("openat" LARGE_FILE_SUFFIX)(directory, path, flags, mode);
    remember(fd, name);
    return fd;
}

int fstatat(int directory, const char* path, struct stat* status, int flags) {
    std::snprintf(last_looked_up, sizeof last_looked_up, "%s", path);
    static bool rewritten = false;
    const char* rewrite_path = setting("FAULT_REWRITE_PATH");
    if (!rewritten && flags == 0 && rewrite_path != nullptr && std::strstr(path, rewrite_path) != nullptr) {
        rewritten = true;
        char bytes[4096];
        const auto open_real = real<int (*)(int, const char*, int, ...)>("openat" LARGE_FILE_SUFFIX);
        const int from = open_real(AT_FDCWD, setting("FAULT_REWRITE_FROM"), O_RDONLY | O_CLOEXEC);
        const int to = open_real(directory, path, O_WRONLY | O_CLOEXEC);
        const ssize_t length = real<ssize_t (*)(int, void*, size_t)>("read")(from, bytes, sizeof bytes);
        if (length > 0) (void)!real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite" LARGE_FILE_SUFFIX)(to, bytes, static_cast<size_t>(length), 0);
        real<int (*)(int)>("close")(from);
        real<int (*)(int)>("close")(to);
    }
    if (should_fail("fstatat", path)) return -1;
    return real<int (*)(int, const char*, struct stat*, int)>("fstatat" LARGE_FILE_SUFFIX)(directory, path, status, flags);
}

// A look-up of a name that asks for the file's flags too (statx(), a link not
// followed) is the same look-up as fstatat's: logged, remembered and failed as one.
int statx(int directory, const char* path, int flags, unsigned int mask, struct statx* status) {
    if (should_fail("statx", path)) return -1;
    if ((flags & AT_SYMLINK_NOFOLLOW) != 0 && (flags & AT_EMPTY_PATH) == 0) {
        std::snprintf(last_looked_up, sizeof last_looked_up, "%s", path);
        if (should_fail("fstatat", path)) return -1;
    }
    return real<int (*)(int, const char*, int, unsigned int, struct statx*)>("statx")(directory, path, flags, mask, status);
}

int linkat(int from_directory, const char* from, int to_directory, const char* to, int flags) {
    const char* file = nullptr;
    if (*from == '\0')
        file = path_of(from_directory);
    else if (std::strncmp(from, "/proc/self/fd/", 14) == 0)
        file = path_of(std::atoi(from + 14));
    char both[MaxPath];
    std::snprintf(both, sizeof both, "%.2000s -> %.2000s", file != nullptr && *file != '\0' ? file : from, to);
    if (should_fail("linkat", both)) return -1;
    return real<int (*)(int, const char*, int, const char*, int)>("linkat")(from_directory, from, to_directory, to,
                                                                          flags);
}

int renameat(int from_directory, const char* from, int to_directory, const char* to) {
    // The rename concerns both names: it counts once, under the name it is given to.
    char both[2 * MaxPath + 4];
    std::strncpy(both, from, MaxPath);
    both[MaxPath] = '\0';
    std::strcat(both, " -> ");
    std::strncat(both, to, MaxPath - 1);
    if (should_fail("renameat", both)) return -1;
    return real<int (*)(int, const char*, int, const char*)>("renameat")(from_directory, from, to_directory, to);
}

ssize_t read(int fd, void* buffer, size_t size) {
    if (should_fail("read", path_of(fd))) return -1;
    return real<ssize_t (*)(int, void*, size_t)>("read")(fd, buffer, size);
}

ssize_t pread(int fd, void* buffer, size_t size, off_t offset) {
    if (should_fail("pread", path_of(fd))) return -1;
    return real<ssize_t (*)(int, void*, size_t, off_t)>("pread" LARGE_FILE_SUFFIX)(fd, buffer, size, offset);
}

ssize_t write(int fd, const void* buffer, size_t size) {
    if (should_fail("write", path_of(fd))) return -1;
    if (fd >= 0 && fd < MaxDescriptors) written[fd] = true;
    return real<write_function>("write")(fd, buffer, size);
}

int close(int fd) {
    const bool fail = should_fail(fd >= 0 && fd < MaxDescriptors && written[fd] ? "close" : "close-unwritten", path_of(fd));
    const int saved = errno;
    forget(fd);
    const int result = real<int (*)(int)>("close")(fd);
    if (!fail) return result;
    errno = saved;
    return -1;
}

int fsync(int fd) {
    if (should_fail("fsync", path_of(fd))) return -1;
    return real<int (*)(int)>("fsync")(fd);
}

int fstat(int fd, struct stat* status) {
    if (should_fail("fstat", path_of(fd))) return -1;
    const int result = real<int (*)(int, struct stat*)>("fstat" LARGE_FILE_SUFFIX)(fd, status);
    // As a network filesystem that shows every file as one account's.
    const char* shown_path = setting("FAULT_SHOWN_OWNER_PATH");
    if (result == 0 && shown_path != nullptr && path_of(fd) != nullptr && std::strstr(path_of(fd), shown_path) != nullptr)
        status->st_uid = static_cast<uid_t>(std::atol(setting("FAULT_SHOWN_OWNER") ? setting("FAULT_SHOWN_OWNER") : "0"));
    return result;
}

int flock(int fd, int operation) {
    if (should_fail("flock", path_of(fd))) return -1;
    return real<int (*)(int, int)>("flock")(fd, operation);
}

int fchmod(int fd, mode_t mode) {
    if (should_fail("fchmod", path_of(fd))) return -1;
    return real<int (*)(int, mode_t)>("fchmod")(fd, mode);
}

int faccessat(int directory, const char* path, int mode, int flags) {
    if (should_fail("faccessat", path)) return -1;
    return real<int (*)(int, const char*, int, int)>("faccessat")(directory, path, mode, flags);
}

}  // extern "C"
