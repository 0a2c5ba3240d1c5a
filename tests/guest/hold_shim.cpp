// The share tests' shim, loaded into mervolt with LD_PRELOAD in a guest that
// share_clients_test.sh boots. It holds the run right after its colour
// bulletin is in place, with the board directory's lock held and the plain
// bulletin not yet written: the moment at which a second run that does not
// wait would leave the colour bulletin of one run beside the plain bulletin
// of the other.
//
// Once the rename over ZANDRIK.ANS has returned, it writes "mervolt-held" to
// MERVOLT_HOLD_LOG and waits until the file MERVOLT_HOLD_UNTIL exists; then
// the run goes on. A run held ten minutes ends with status 111, so that a
// test that never lets it go never hangs.
#include <dlfcn.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char* setting(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

bool names_colour_bulletin(const char* path) {
    const char* leaf = std::strrchr(path, '/');
    return std::strcmp(leaf != nullptr ? leaf + 1 : path, "ZANDRIK.ANS") == 0;
}

void hold() {
    static bool held = false;
    const char* until = setting("MERVOLT_HOLD_UNTIL");
    if (held || until == nullptr) return;
    held = true;
    if (const char* log = setting("MERVOLT_HOLD_LOG")) {
        const int fd = ::open(log, O_WRONLY | O_APPEND | O_CREAT | O_NOCTTY | O_CLOEXEC, 0644);
        if (fd >= 0) {
            static const char line[] = "mervolt-held\n";
            (void)!::write(fd, line, sizeof line - 1);
            ::close(fd);
        }
    }
    for (int tenths = 0; ::access(until, F_OK) != 0; ++tenths) {
        if (tenths == 10 * 60 * 10) ::_exit(111);
        struct timespec tenth{0, 100'000'000};
        ::nanosleep(&tenth, nullptr);
    }
}

}  // namespace

extern "C" int renameat(int from_directory, const char* from, int to_directory, const char* to) {
    using Renameat = int (*)(int, const char*, int, const char*);
    static const auto real = reinterpret_cast<Renameat>(::dlsym(RTLD_NEXT, "renameat"));
    const int result = real(from_directory, from, to_directory, to);
    if (result == 0 && names_colour_bulletin(to)) hold();
    return result;
}

extern "C" int rename(const char* from, const char* to) {
    using Rename = int (*)(const char*, const char*);
    static const auto real = reinterpret_cast<Rename>(::dlsym(RTLD_NEXT, "rename"));
    const int result = real(from, to);
    if (result == 0 && names_colour_bulletin(to)) hold();
    return result;
}
