// The user file's chunks: mapped where that costs less than reading them.
//
// Windows start at multiples of their own size, a whole number of the host's
// pages of about 2 MiB, so that the kernel maps the page cache's large pieces
// whole. They are cut from one mapping of 32 at a time, each given back to the
// kernel when released, which keeps both the calls and the memory small.
// Whether the next chunks are mapped or read is judged run by run from the
// page faults that mapping cost (mapping_judgement.h); a chunk that is read
// is read 256 KiB at a time.
//
// A mapped page that the file no longer holds (cut short under the scan) or
// that the disk cannot read arrives as SIGBUS: zero pages take the rest of the
// chunk so that the scan finishes it harmlessly, and release_chunk() finds
// out which it was.
//
// The file's holes, where the filesystem tells them (SEEK_DATA), are neither
// mapped nor read: they are given to the scan as zeros from the process's own
// memory. A mapped hole would be given pages of its own (on tmpfs for good, as
// part of the file), so that reading a sparse user file would take memory and
// space for what the file never held.
//
// Once the scan is done the mapping stays until the file is closed: the
// records read again to fill the ranks are copied from it (read_mapped()),
// each a copy rather than a call.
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
#include <cstring>

#include "platform/posix/mapping_judgement.h"
#include "platform/posix/posix_host.h"

namespace host {
namespace {

std::size_t page_size = 4096;
std::size_t chunk_length = posix::chunk_size(4096);

// The chunk mapped now, where the bus-error handler can reach it.
volatile std::uintptr_t mapped_start = 0;
volatile std::size_t mapped_length = 0;
volatile std::sig_atomic_t mapped_faulted = 0;
volatile std::size_t mapped_fault_offset = 0;  // where in the chunk the first fault was

struct Scan {
    int fd = -1;
    std::uint64_t size = 0;    // where the file ends, as far as the scan is concerned
    std::uint64_t offset = 0;  // of the next chunk
    // The file's data from the offset on: a hole up to data_start, then data
    // up to data_end; found again once the offset reaches data_end.
    std::uint64_t data_start = 0;
    std::uint64_t data_end = 0;
    bool can_map = true;       // false once the file would not map: it is read to the end
    bool cut = false;          // the file turned out shorter than at open
    posix::MappingJudgement judgement;
    // The run of mapping being judged, and the run of reading after one that cost too much.
    std::uint64_t run_start = 0;
    std::uint64_t run_end = 0;   // where the present run ends; none is under way where it is 0
    long run_faults_before = 0;
    bool run_was_cached = true;
    // The page faults counted as the last judged run of mapping ended, and
    // where: a run that begins right there starts from that count.
    long faults_at_run_end = 0;
    std::uint64_t run_ended_at = 0;
    bool run_end_counted = false;
    bool reading = false;
    bool chunk_in_memory = false;  // the chunk last given was read, or mapped from a run judged to fault little
    bool large_pieces = false;     // the last run judged faulted no more than the page cache's pieces of 2 MiB do
    bool read_buffer_used = false;  // its pages are the process's until given back
    bool holes = false;            // the filesystem told of a hole before the file's end
    // The file's blocks held its size at open: no part of it can be a hole,
    // and the filesystem is not asked where its data lies.
    bool allocated_whole = false;
    // The mapping that chunks are cut from: many chunks at once, each given
    // back to the kernel when released, so that mapping costs one call for them all.
    unsigned char* region = nullptr;
    std::size_t region_length = 0;
    std::uint64_t region_offset = 0;
    std::uint64_t released_to = 0;  // the region's pages before it are given back
};

Scan scan;

constexpr std::size_t ChunksPerRegion = 32;

void unmap_region() {
    if (scan.region != nullptr) ::munmap(scan.region, scan.region_length);
    scan.region = nullptr;
    scan.region_length = 0;
}

// The region that holds the next chunk, mapped if need be; false where the
// file cannot be mapped. It starts at a chunk boundary, where data after a
// hole may not.
bool map_region(int fd, std::uint64_t size) {
    if (scan.region != nullptr && scan.offset < scan.region_offset + scan.region_length) return true;
    unmap_region();
    const std::uint64_t start = scan.offset / chunk_length * chunk_length;
    const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(ChunksPerRegion * chunk_length, size - start));
    void* const mapped = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, static_cast<off_t>(start));
    if (mapped == MAP_FAILED) return false;
    scan.region = static_cast<unsigned char*>(mapped);
    scan.region_length = length;
    scan.region_offset = start;
    scan.released_to = start;
    return true;
}

// Where the data at or after the scan's offset lies. A filesystem that
// cannot tell has no holes to skip: all of it is data.
void find_data(int fd) {
    scan.data_start = scan.offset;
    scan.data_end = scan.size;
    if (scan.allocated_whole) return;
#ifdef SEEK_DATA
    const off_t data = ::lseek(fd, static_cast<off_t>(scan.offset), SEEK_DATA);
    if (data < 0) {
        if (errno != ENXIO) return;
        // No data past the offset: a hole to the end, or the file was cut short.
        struct stat status;
        if (::fstat(fd, &status) == 0 && static_cast<std::uint64_t>(status.st_size) < scan.size)
            scan.cut = true;
        else
            scan.data_start = scan.size;
        return;
    }
    scan.data_start = std::clamp(static_cast<std::uint64_t>(data), scan.offset, scan.size);
    // A hole comes after the data; any other answer leaves the rest as data.
    const off_t hole = ::lseek(fd, data, SEEK_HOLE);
    if (hole >= 0 && static_cast<std::uint64_t>(hole) > scan.data_start)
        scan.data_end = std::min(static_cast<std::uint64_t>(hole), scan.size);
    scan.holes = scan.holes || scan.data_start > scan.offset || scan.data_end < scan.size;
#else
    (void)fd;
#endif
}

// What a hole is given to the scan as. Never written: its pages stay the
// kernel's one page of zeros.
alignas(4096) unsigned char zeros[256 * 1024];

// What is read, 256 KiB at a time: larger reads save calls but cost their
// first touches each time the buffer is given back, when mapping takes over.
alignas(4096) unsigned char read_buffer[256 * 1024];

long page_faults_so_far() {
    struct rusage usage;
    return ::getrusage(RUSAGE_SELF, &usage) == 0 ? usage.ru_minflt : 0;
}

// Whether the page at `at` is in the page cache; the one page is enough to
// tell a run the disk is still reading ahead for.
bool in_page_cache(const unsigned char* at) {
    unsigned char resident = 1;
    const auto page = reinterpret_cast<std::uintptr_t>(at) / page_size * page_size;
    return ::mincore(reinterpret_cast<void*>(page), 1, &resident) != 0 || (resident & 1) != 0;
}

// Where a run of `chunks` chunks from the scan's offset ends: at the
// chunk boundary that many boundaries on, or, for none, a probe's length on.
std::uint64_t run_end_after(int chunks) {
    const std::uint64_t end = chunks == 0 ? scan.offset + posix::ProbeLength
                                           : (scan.offset / chunk_length + chunks) * chunk_length;
    return std::min(end, scan.size);
}

// A run of mapping begins at `chunk`: where it ends, and what it has cost so far.
void begin_mapped_run(const unsigned char* chunk) {
    scan.run_start = scan.offset;
    // A run ends where a hole begins, so that it is judged by the data alone.
    scan.run_end = std::min(run_end_after(scan.judgement.next_mapped_run()), scan.data_end);
    // A run that takes the file to its end is not judged: no chunk is left
    // for a judgement to choose for, and its questions are not asked.
    if (scan.run_end >= scan.size) return;
    // Whether the disk is still to read it: its last byte is in the page
    // cache, or the region's, whichever comes first.
    const std::uint64_t last = std::min(scan.run_end, scan.region_offset + scan.region_length) - 1;
    scan.run_was_cached = in_page_cache(chunk + (last - scan.offset));
    // Nothing between the end of one run and the start of the next touches
    // a page: the count at the end serves as this one's start.
    scan.run_faults_before =
        scan.run_end_counted && scan.run_ended_at == scan.offset ? scan.faults_at_run_end : page_faults_so_far();
    scan.run_end_counted = false;
}

// A mapped chunk is done: at the end of its run, the run is judged.
void end_mapped_chunk() {
    if (scan.offset < scan.run_end) return;
    if (scan.run_end >= scan.size) {
        // The file's last run, which is not judged (begin_mapped_run()).
        scan.run_end = 0;
        scan.run_end_counted = false;
        return;
    }
    const long faults_now = page_faults_so_far();
    const long faults = faults_now - scan.run_faults_before;
    const std::uint64_t bytes = scan.offset - scan.run_start;
    scan.large_pieces = scan.run_was_cached && posix::faults_as_large_pieces(bytes, faults);
    const int chunks_to_read = scan.judgement.judge(bytes, faults, scan.run_was_cached);
    scan.reading = chunks_to_read > 0;
    scan.run_end = scan.reading ? run_end_after(chunks_to_read) : 0;
    scan.faults_at_run_end = faults_now;
    scan.run_ended_at = scan.offset;
    scan.run_end_counted = !scan.reading && !scan.read_buffer_used;
    if (!scan.reading && scan.read_buffer_used) {
        // Mapping pays again: the buffer's pages go, for whole chunks mapped
        // beside them would double what the process holds. A probe that does
        // not pay keeps them, to read on.
        ::madvise(read_buffer, sizeof read_buffer, MADV_DONTNEED);
        scan.read_buffer_used = false;
    }
}

void* map_zeros(void* at, std::size_t length) {
    return ::mmap(at, length, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
}

extern "C" void on_bus_error(int signal_number, siginfo_t* info, void*) {
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    const std::uintptr_t start = mapped_start;
    const std::uintptr_t end = start + mapped_length;
    if (address >= start && address < end) {
        // The region starts on a page, and so does the page at the fault; a chunk after a hole may not.
        const std::uintptr_t page = posix::page_start(address, page_size);
        const std::uintptr_t fault_offset = page > start ? page - start : 0;
        if (map_zeros(reinterpret_cast<void*>(page), end - page) != MAP_FAILED) {
            if (!mapped_faulted || fault_offset < mapped_fault_offset) mapped_fault_offset = fault_offset;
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
    chunk_length = chunk_size(page_size);
}

void end_scan(int fd) {
    if (scan.fd != fd) return;
    unmap_region();
    scan = Scan{};
}

bool scan_found_file_cut(int fd) { return scan.fd == fd && scan.cut; }

std::optional<std::size_t> read_mapped(int fd, std::uint64_t offset, std::span<char> into) {
    // Holes stay unmapped, and a file found cut short is asked by read().
    if (scan.fd != fd || scan.region == nullptr || scan.cut || scan.holes || offset < scan.region_offset ||
        offset - scan.region_offset > scan.region_length ||
        into.size() > scan.region_length - (offset - scan.region_offset))
        return std::nullopt;
    const unsigned char* const from = scan.region + (offset - scan.region_offset);
    mapped_faulted = 0;
    mapped_length = into.size();
    mapped_start = reinterpret_cast<std::uintptr_t>(from);
    std::memcpy(into.data(), from, into.size());
    mapped_start = 0;
    mapped_length = 0;
    if (!mapped_faulted) return into.size();
    // The file no longer holds those pages, or the disk cannot read them:
    // read() tells which, and the mapping, zeros from there on, serves no more.
    mapped_faulted = 0;
    unmap_region();
    return std::nullopt;
}

}  // namespace posix

std::span<const unsigned char> next_chunk(const File& file) {
    const int fd = static_cast<int>(file.handle);
    if (scan.fd != fd) {
        scan = Scan{};
        scan.fd = fd;
        scan.size = size_at_open(file);
        scan.allocated_whole = posix::allocated_whole_at_open(file);
    }

    const std::uint64_t size = scan.size;
    if (scan.cut || scan.offset >= size) return {};  // the file ended (early, if cut): this reading is over
    if (scan.offset >= scan.data_end) find_data(fd);
    if (scan.cut) return {};
    if (scan.offset < scan.data_start) {
        const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof zeros, scan.data_start - scan.offset));
        scan.offset += length;
        scan.chunk_in_memory = true;
        return {zeros, length};
    }
    if (scan.reading && scan.offset >= scan.run_end) {
        // A hole took the rest of a run of reading.
        scan.reading = false;
        scan.run_end = 0;
    }
    if (scan.can_map && !scan.reading) {
        if (map_region(fd, size)) {
            unsigned char* const chunk = scan.region + (scan.offset - scan.region_offset);
            if (scan.run_end == 0) begin_mapped_run(chunk);
            // To the next chunk boundary, or the run's end if that comes first.
            const std::uint64_t end = std::min((scan.offset / chunk_length + 1) * chunk_length, scan.run_end);
            const auto length = static_cast<std::size_t>(end - scan.offset);
            mapped_faulted = 0;
            mapped_length = length;
            mapped_start = reinterpret_cast<std::uintptr_t>(chunk);
            scan.offset += length;
            scan.chunk_in_memory = scan.large_pieces;
            return {chunk, length};
        }
        // Mapping only makes it faster: a file that cannot be mapped is read from here on.
        scan.can_map = false;
    }
    // Read where the last chunk ended, up to a hole; a run of reading ends at
    // a chunk boundary, where mapping takes over again.
    const std::uint64_t end = std::min(scan.can_map ? scan.run_end : size, scan.data_end);
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof read_buffer, end - scan.offset));
    const std::size_t got = read_at(file, scan.offset, {reinterpret_cast<char*>(read_buffer), wanted});
    scan.read_buffer_used = true;
    scan.chunk_in_memory = true;
    scan.offset += got;
    if (got < wanted) scan.cut = true;
    if (scan.offset >= scan.run_end) {
        scan.reading = false;
        scan.run_end = 0;
    }
    return {read_buffer, got};
}

bool chunk_in_memory(const File& file) { return scan.fd == static_cast<int>(file.handle) && scan.chunk_in_memory; }

void release_chunk(const File& file, std::span<const unsigned char> chunk) {
    if (chunk.empty() || chunk.data() == read_buffer || chunk.data() == zeros) return;

    mapped_start = 0;
    mapped_length = 0;
    // Done with its pages: they leave the process, so that it stays small;
    // so do those of a hole before it, which the kernel maps around a page
    // the scan touched though the scan never reads them. Less than a chunk
    // (a probe) waits to leave with the next chunk of the region, one call
    // for both.
    const auto from = reinterpret_cast<std::uintptr_t>(scan.region + (scan.released_to - scan.region_offset));
    const std::uintptr_t page = posix::page_start(from, page_size);
    const auto end = reinterpret_cast<std::uintptr_t>(chunk.data() + chunk.size());
    if (end - page >= chunk_length || scan.offset >= scan.size ||
        scan.offset >= scan.region_offset + scan.region_length) {
        ::madvise(reinterpret_cast<void*>(page), end - page, MADV_DONTNEED);
        scan.released_to = scan.offset;
    }
    end_mapped_chunk();
    if (!mapped_faulted) return;

    // The page at the fault lay past the file's end (the file changed under the
    // scan, though it may have grown back since), or the disk could not read it.
    const std::uint64_t chunk_offset = scan.offset - chunk.size();
    struct stat status;
    if (::fstat(scan.fd, &status) != 0) posix::fail(errno, file, FileOp::Read);
    const auto now = static_cast<std::uint64_t>(status.st_size);
    if (posix::as_at_open(file, status) && now > chunk_offset + mapped_fault_offset)
        posix::fail_code(ReadFaultCode, file, FileOp::Read);
    // The file changed: the scan ends at the fault, whatever the file's size is
    // now, for the mapping reaches no further than the size at open.
    scan.cut = true;
}

}  // namespace host
