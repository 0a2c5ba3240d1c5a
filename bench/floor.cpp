// The floor: the least work any correct scan of the user file does. It opens
// USERS.DAT, maps it whole, reads each record's 4-byte total and sums them,
// ranking nothing and writing nothing. mervolt is measured against it.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

int main() {
    const int fd = ::open("USERS.DAT", O_RDONLY);
    struct stat status;
    if (fd < 0 || ::fstat(fd, &status) != 0) return 1;
    const auto size = static_cast<std::size_t>(status.st_size);
    if (size == 0) return 0;
    void* const mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped == MAP_FAILED) return 1;
    const auto* bytes = static_cast<const unsigned char*>(mapped);
    std::int64_t sum = 0;
    for (std::size_t at = 215; at + 4 <= size; at += 1000) {
        std::int32_t total;
        std::memcpy(&total, bytes + at, 4);
        sum += total;
    }
    // Printed, so that the loop cannot be left out.
    std::printf("%lld\n", static_cast<long long>(sum));
    return 0;
}
