// The user file's windows: mapped where the file allows, read where it does not.
//
// Windows start at multiples of their own size, a whole number of the host's
// pages of about 2 MiB, so that the kernel maps the page cache's large pages
// whole. They are cut from one mapping of 32 at a time, each given back to the
// kernel when released, which keeps both the calls and the memory small.
//
// A mapped page that the file no longer holds (cut short under the scan) or
// that the disk cannot read arrives as SIGBUS: zero pages take the rest of the
// window so that the scan finishes it harmlessly, and release_window() finds
// out which it was.
//
// Mapping pays a page fault for each piece of the page cache it maps: a file
// read back whole sits in large pieces and maps in a fault or two a window
// (after its first few, which readahead brought in small), a file its board
// wrote a record at a time sits in small ones and takes dozens, and copying it
// then costs less. Its third and fourth windows tell which; where mapping
// costs more the rest of the file is read. A file that is not in the page
// cache at all reads ahead as well mapped as read, and stays mapped.
#ifndef _DEFAULT_SOURCE
#define _DEFAULT_SOURCE  // MAP_ANONYMOUS, MADV_DONTNEED and mincore(): not POSIX, but on every Unix
#endif
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "platform/posix/posix_host.h"


namespace host {
namespace {

std::size_t page_size = 4096;
std::size_t window_length = posix::window_size(4096);

// The window mapped now, where the bus-error handler can reach it.
volatile std::uintptr_t mapped_start = 0;
volatile std::size_t mapped_length = 0;
volatile std::sig_atomic_t mapped_faulted = 0;
volatile std::size_t mapped_fault_offset = 0;  // where in the window the first fault was

constexpr int FirstWindowJudged = 3;
constexpr int LastWindowJudged = 4;
constexpr long MostFaultsWorthMapping = 16;  // in a window of 2 MiB: large pieces take 2 to 10, small ones 32

struct Scan {
    int fd = -1;
    off_t size = -1;           // where the file ends, as far as the scan is concerned
    std::uint64_t offset = 0;  // of the next window
    bool mapping = true;
    bool cut = false;          // the file turned out shorter than at open
    int windows_mapped = 0;
    struct rusage before;      // at the window being judged
    bool judged_was_cached = true;  // the window being judged was in the page cache whole
    // The mapping that windows are cut from: many windows at once, each given
    // back to the kernel when released, so that mapping costs one call for them all.
    unsigned char* region = nullptr;
    std::size_t region_length = 0;
    std::uint64_t region_offset = 0;
};

Scan scan;

constexpr std::size_t WindowsPerRegion = 32;

void unmap_region() {
    if (scan.region != nullptr) ::munmap(scan.region, scan.region_length);
    scan.region = nullptr;
    scan.region_length = 0;
}

// The region that holds the next window, mapped if need be; false where the file cannot be mapped.
bool map_region(int fd, std::uint64_t size) {
    if (scan.region != nullptr && scan.offset < scan.region_offset + scan.region_length) return true;
    unmap_region();
    const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(WindowsPerRegion * window_length, size - scan.offset));
    void* const mapped = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, static_cast<off_t>(scan.offset));
    if (mapped == MAP_FAILED) return false;
    scan.region = static_cast<unsigned char*>(mapped);
    scan.region_length = length;
    scan.region_offset = scan.offset;
    return true;
}

// Whether the whole window is in the page cache, before it is touched.
bool in_page_cache(const unsigned char* window, std::size_t length) {
    static unsigned char resident[2 * 1024 * 1024 / 4096];
    const std::size_t pages = (length + page_size - 1) / page_size;
    if (pages > sizeof resident || ::mincore(const_cast<unsigned char*>(window), length, resident) != 0) return true;
    for (std::size_t page = 0; page < pages; ++page)
        if ((resident[page] & 1) == 0) return false;
    return true;
}

bool judged(const Scan& scan) {
    return scan.windows_mapped >= FirstWindowJudged && scan.windows_mapped <= LastWindowJudged;
}

// Whether the window just released cost more in page faults than reading it would.
bool mapping_costs_more(const struct rusage& before) {
    struct rusage now;
    return ::getrusage(RUSAGE_SELF, &now) == 0 &&
           now.ru_minflt - before.ru_minflt > MostFaultsWorthMapping;
}

alignas(64) unsigned char read_buffer[256 * 1024];  // for what is read: a size that stays in the cache

void* map_zeros(void* at, std::size_t length) {
    return ::mmap(at, length, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
}

extern "C" void on_bus_error(int signal_number, siginfo_t* info, void*) {
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    const std::uintptr_t start = mapped_start;
    const std::uintptr_t end = start + mapped_length;
    if (address >= start && address < end) {
        const std::uintptr_t page = start + posix::page_start(address - start, page_size);
        if (map_zeros(reinterpret_cast<void*>(page), end - page) != MAP_FAILED) {
            if (!mapped_faulted || page - start < mapped_fault_offset) mapped_fault_offset = page - start;
            mapped_faulted = 1;
            return;
        }
    }
    // Not ours, or not to be mended: the fault stands, as it would without us.
    ::signal(signal_number, SIG_DFL);
}

}  // namespace

namespace posix {

void arm_mapping_faults() {
    struct sigaction bus_error{};
    bus_error.sa_sigaction = on_bus_error;
    sigemptyset(&bus_error.sa_mask);
    bus_error.sa_flags = SA_SIGINFO;
    ::sigaction(SIGBUS, &bus_error, nullptr);
    const long reported = ::sysconf(_SC_PAGESIZE);
    if (reported > 0) page_size = static_cast<std::size_t>(reported);
    window_length = window_size(page_size);
}

void end_scan(int fd) {
    if (scan.fd != fd) return;
    unmap_region();
    scan = Scan{};
}

bool scan_found_file_cut(int fd) { return scan.fd == fd && scan.cut; }

}  // namespace posix

std::span<const unsigned char> next_window(const File& file) {
    const int fd = static_cast<int>(file.handle);
    if (scan.fd != fd) {
        scan = Scan{};
        scan.fd = fd;
        scan.size = posix::size_at_open(file);
    }

    if (scan.cut) return {};  // the file ended early: this reading is over
    if (scan.mapping) {
        const auto size = static_cast<std::uint64_t>(scan.size);
        const auto left = static_cast<std::size_t>(std::min<std::uint64_t>(window_length, size - std::min(scan.offset, size)));
        if (left == 0) return {};
        if (map_region(fd, size)) {
            unsigned char* const window = scan.region + (scan.offset - scan.region_offset);
            ++scan.windows_mapped;
            if (judged(scan)) {
                scan.judged_was_cached = in_page_cache(window, left);
                ::getrusage(RUSAGE_SELF, &scan.before);
            }
            mapped_faulted = 0;
            mapped_length = left;
            mapped_start = reinterpret_cast<std::uintptr_t>(window);
            scan.offset += left;
            return {window, left};
        }
        // Mapping only makes it faster: a file that cannot be mapped is read from here on.
        scan.mapping = false;
        if (::lseek(fd, static_cast<off_t>(scan.offset), SEEK_SET) < 0) posix::fail(errno, file, FileOp::Read);
    }
    const std::size_t got = read(file, {reinterpret_cast<char*>(read_buffer), sizeof read_buffer});
    scan.offset += got;
    if (got < sizeof read_buffer && scan.offset < static_cast<std::uint64_t>(scan.size))
        scan.cut = true;
    return {read_buffer, got};
}

void release_window(const File& file, std::span<const unsigned char> window) {
    if (window.empty() || window.data() == read_buffer) return;

    mapped_start = 0;
    mapped_length = 0;
    // Done with its pages: they leave the process, so that it stays small.
    ::madvise(const_cast<unsigned char*>(window.data()), window.size(), MADV_DONTNEED);
    if (judged(scan) && scan.judged_was_cached && mapping_costs_more(scan.before) &&
        ::lseek(scan.fd, static_cast<off_t>(scan.offset), SEEK_SET) >= 0) {
        scan.mapping = false;  // small pieces of page cache: reading them costs less from here on
        unmap_region();
    }
    if (!mapped_faulted) return;

    // The page at the fault lay past the file's end (the file changed under the
    // scan, though it may have grown back since), or the disk could not read it.
    const std::uint64_t window_offset = scan.offset - window.size();
    struct stat status;
    if (::fstat(scan.fd, &status) != 0) posix::fail(errno, file, FileOp::Read);
    const auto now = static_cast<std::uint64_t>(status.st_size);
    if (posix::as_at_open(file, status) && now > window_offset + mapped_fault_offset)
        posix::fail_code(ReadFaultCode, file, FileOp::Read);
    // The file changed: the scan ends at the fault, whatever the file's size is
    // now, for the mapping reaches no further than the size at open.
    scan.cut = true;
}

}  // namespace host
