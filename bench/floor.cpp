// The durable floor: the least work any correct run does. It reads each of
// USERS.DAT's records' 4-byte total and sums them, ranking nothing, then
// replaces two files of the bulletins' sizes as lastingly as mervolt replaces
// its bulletins: a temporary file beside each, written, flushed, renamed over
// the old one, and the directory flushed. mervolt is measured against it.
//
//   floor map|read ANS-BYTES ASC-BYTES
//
// "map" maps the user file whole; "read" reads it 256 KiB at a time. The
// benchmark takes the faster of the two in each state of the page cache.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

constexpr std::size_t TotalOffset = 215;
constexpr std::size_t RecordSize = 1000;

std::int64_t sum_mapped(int fd, std::size_t size) {
    if (size == 0) return 0;
    void* const mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped == MAP_FAILED) std::exit(1);
    const auto* bytes = static_cast<const unsigned char*>(mapped);
    std::int64_t sum = 0;
    for (std::size_t at = TotalOffset; at + 4 <= size; at += RecordSize) {
        std::int32_t total;
        std::memcpy(&total, bytes + at, 4);
        sum += total;
    }
    return sum;
}

std::int64_t sum_read(int fd) {
    // Whole records, so that none straddles two reads: the 262 that fit in 256 KiB.
    static unsigned char chunk[256 * 1024 / RecordSize * RecordSize];
    std::int64_t sum = 0;
    for (;;) {
        std::size_t filled = 0;
        while (filled < sizeof chunk) {
            const ssize_t got = ::read(fd, chunk + filled, sizeof chunk - filled);
            if (got < 0) std::exit(1);
            if (got == 0) break;
            filled += static_cast<std::size_t>(got);
        }
        for (std::size_t at = TotalOffset; at + 4 <= filled; at += RecordSize) {
            std::int32_t total;
            std::memcpy(&total, chunk + at, 4);
            sum += total;
        }
        if (filled < sizeof chunk) return sum;
    }
}

// Replaces `name` with `size` bytes, lastingly.
void replace(int directory, const char* name, std::size_t size) {
    char temporary[64];
    std::snprintf(temporary, sizeof temporary, "%s~floor", name);
    const int fd = ::openat(directory, temporary, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const std::vector<char> bytes(size, 'x');
    if (fd < 0 || ::write(fd, bytes.data(), size) != static_cast<ssize_t>(size) || ::fsync(fd) != 0 || ::close(fd) != 0 ||
        ::renameat(directory, temporary, directory, name) != 0 || ::fsync(directory) != 0)
        std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: floor map|read ANS-BYTES ASC-BYTES\n");
        return 2;
    }
    const bool map = std::string_view(argv[1]) == "map";
    const int fd = ::open("USERS.DAT", O_RDONLY);
    struct stat status;
    if (fd < 0 || ::fstat(fd, &status) != 0) return 1;
    const std::int64_t sum = map ? sum_mapped(fd, static_cast<std::size_t>(status.st_size)) : sum_read(fd);
    const int directory = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) return 1;
    replace(directory, "FLOOR.ANS", static_cast<std::size_t>(std::atol(argv[2])));
    replace(directory, "FLOOR.ASC", static_cast<std::size_t>(std::atol(argv[3])));
    // Printed, so that the loop cannot be left out.
    std::printf("%lld\n", static_cast<long long>(sum));
    return 0;
}
