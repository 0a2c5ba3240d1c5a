// Files opened for reading on DOS: the user file and the headers.
//
// DOS matches names ignoring case itself. The user file is read in chunks of
// whole records. Whether it changed under the scan is judged by its directory
// entry, which a program writing it brings up to date as it closes or commits
// it: the size and the time of the last write, to DOS's two seconds.
#include <algorithm>
#include <cstring>

#include "platform/dos/dos_host.h"
#include "host_sizes.h"  // the host's own, from its folder
#include "ranking/user_record.h"

namespace host {
namespace dos {
namespace {


// The user file is read 64 records at a time into the memory above the
// program's segment, where DOS gives a .COM program all it has: a read costs
// DOS a call, and the larger it is the fewer. The scan reads a record's
// totals and its excluded flag and nothing more, so a chunk it is given is
// up to eight records in the program's own segment with those bytes copied
// into them at their offsets; the rest of their bytes are stale. A piece that
// begins or ends a record cut by a read comes whole.
//
// Past the far buffer, the candidates' bytes: as a record enters the ranking
// table, the bytes the ranks show of it (its first 56, the name and the
// location with their length bytes, then its two totals) are copied from the
// far buffer, or from the whole record the scan was given, into its slot's
// 64, and the ranks are filled from there. With too little memory for both
// the user file is read straight into the chunk, eight records at a time,
// and the records that rank are read again.
// The chunk is in use only while the user file is read, before any bulletin
// is written: the linker lays the bulletins' buffers over it.
constexpr std::size_t ChunkSize = 8 * 1000;
[[gnu::section(".bss.user_file_chunk")]] unsigned char chunk[ChunkSize];

constexpr std::uint16_t FarParagraphs = (FarReadSize + 15) / 16;

constexpr std::uint32_t KeptNameAndLocation = 56;  // a record's first bytes: the name, then the location
constexpr std::uint32_t CandidateSize = 64;        // in a slot: those, then the total and the month's calls
static_assert(LocationOffset + 1 + LocationWidth <= KeptNameAndLocation && KeptNameAndLocation + 8 == CandidateSize);
constexpr std::uint16_t CandidateParagraphs = RankCandidates * CandidateSize / 16;

struct FarBuffer {
    std::uint16_t segment = 0;  // 0: too little memory, the chunk is read into and no candidate is kept
    std::uint16_t got = 0;      // bytes the last read brought
    std::uint16_t taken = 0;    // of them, given to the scan so far
    std::uint16_t cut = 0;      // bytes of the record under way given so far: 0 at a record's start
    std::uint16_t chunk_at = 0; // where the chunk's records lie in the far buffer, when `scanned`
    bool scanned = false;       // the chunk holds only the bytes the scan reads
    std::uint32_t at = 0;       // where the next read starts in the file
};
FarBuffer far_buffer;

}  // namespace

std::uint16_t far_segment() {
    std::uint16_t ours, end;
    asm("movw %%cs, %0" : "=r"(ours));
    asm volatile("movw 2, %0" : "=r"(end));  // the program segment prefix's end of memory
    const auto far = static_cast<std::uint16_t>(ours + 0x1000);
    return end > far && end - far >= FarParagraphs + CandidateParagraphs ? far : 0;
}

namespace {

// Reads up to `count` bytes of the open `handle` into the far buffer: false,
// with DOS's error number in `got`, if DOS fails the read.
bool read_far(std::uint16_t handle, std::uint16_t count, std::uint16_t segment, std::uint16_t& got) {
    bool failed;
    std::uint16_t ax = 0x3F00;
    dos_critical_error = NoCriticalError;
    asm volatile("pushw %%ds\n\tmovw %[segment], %%ds\n\tint $0x21\n\tpopw %%ds"
                 : "=@ccc"(failed), "+a"(ax)
                 : "b"(handle), "c"(count), "d"(0), [segment] "r"(segment)
                 : "memory");
    got = ax;
    return !failed;
}

// Copies `count` bytes from `from` in the far buffer to `to`, whole.
void copy_far(std::uint16_t segment, std::uint32_t from, unsigned char* to, std::uint32_t count) {
    asm volatile("movw %[segment], %%fs\n"
                 "1:\tmovb %%fs:(%%esi), %%al\n\tmovb %%al, (%%edi)\n\tincl %%esi\n\tincl %%edi\n\tdecl %%ecx\n\tjnz 1b"
                 : "+S"(from), "+D"(to), "+c"(count)
                 : [segment] "r"(segment)
                 : "eax", "memory");
}

// Copies what the scan reads of `count` whole records at `from` in the far
// buffer into the records at `to`, each at its own offset.
void copy_scanned(std::uint16_t segment, std::uint32_t from, unsigned char* to, std::uint32_t count) {
    asm volatile("movw %[segment], %%fs\n"
                 "1:\tmovl %%fs:%c[total](%%esi), %%eax\n\tmovl %%eax, %c[total](%%edi)\n"
                 "\tmovl %%fs:%c[month](%%esi), %%eax\n\tmovl %%eax, %c[month](%%edi)\n"
                 "\tmovb %%fs:%c[excluded](%%esi), %%al\n\tmovb %%al, %c[excluded](%%edi)\n"
                 "\taddl $%c[size], %%esi\n\taddl $%c[size], %%edi\n\tdecl %%ecx\n\tjnz 1b"
                 : "+S"(from), "+D"(to), "+c"(count)
                 : [segment] "r"(segment), [total] "i"(TotalCallsOffset), [month] "i"(MonthCallsOffset),
                   [excluded] "i"(ExcludedOffset), [size] "i"(UserRecordSize)
                 : "eax", "memory");
}

// Copies the bytes kept of the record at `from` in `segment` to the slot at
// `to` in the candidates' segment, four bytes a step.
void copy_candidate(std::uint16_t segment, std::uint32_t from, std::uint16_t candidates, std::uint32_t to) {
    asm volatile("pushw %%es\n\tmovw %[segment], %%fs\n\tmovw %[candidates], %%es\n\tmovl %[words], %%ecx\n"
                 "\trep movsl %%fs:(%%esi), %%es:(%%edi)\n"
                 "\tmovl %%fs:%c[total](%%esi), %%eax\n\tmovl %%eax, %%es:(%%edi)\n"
                 "\tmovl %%fs:%c[month](%%esi), %%eax\n\tmovl %%eax, %%es:4(%%edi)\n\tpopw %%es"
                 : "+S"(from), "+D"(to)
                 : [segment] "r"(segment), [candidates] "r"(candidates), [words] "i"(KeptNameAndLocation / 4),
                   [total] "i"(TotalCallsOffset - KeptNameAndLocation), [month] "i"(MonthCallsOffset - KeptNameAndLocation)
                 : "eax", "ecx", "memory");
}

// Copies the slot at `from` in the candidates' segment into the record at
// `to`, each byte kept at its own offset, four bytes a step.
void copy_kept(std::uint16_t candidates, std::uint32_t from, unsigned char* to) {
    asm volatile("movw %[candidates], %%gs\n\tmovl %[words], %%ecx\n"
                 "\trep movsl %%gs:(%%esi), %%es:(%%edi)\n"
                 "\tmovl %%gs:(%%esi), %%eax\n\tmovl %%eax, %c[total](%%edi)\n"
                 "\tmovl %%gs:4(%%esi), %%eax\n\tmovl %%eax, %c[month](%%edi)"
                 : "+S"(from), "+D"(to)
                 : [candidates] "r"(candidates), [words] "i"(KeptNameAndLocation / 4),
                   [total] "i"(TotalCallsOffset - KeptNameAndLocation), [month] "i"(MonthCallsOffset - KeptNameAndLocation)
                 : "eax", "ecx", "memory");
}

// What find-first (function 4Eh) leaves in the disk transfer area.
struct FoundEntry {
    std::uint8_t reserved[21];
    std::uint8_t attributes;
    std::uint16_t time;
    std::uint16_t date;
    std::uint32_t size;
    char name[13];
} __attribute__((packed));
static_assert(sizeof(FoundEntry) == 43);
FoundEntry found;

struct EntryState {
    std::uint32_t size = 0;
    std::uint16_t date = 0;
    std::uint16_t time = 0;
    bool operator==(const EntryState&) const = default;
};
EntryState user_file_at_open;

// The directory entry `name` has now, if it has one.
bool entry_state_of(const char* name, EntryState& state) {
    Registers transfer_area{.ax = 0x1A00, .dx = offset_of(&found)};
    (void)call_dos(transfer_area);
    Registers find{.ax = 0x4E00, .cx = Hidden | System, .dx = offset_of(name)};
    if (!call_dos(find)) return false;
    state = {found.size, found.date, found.time};
    return true;
}

}  // namespace

bool is_device(std::uint16_t handle) {
    Registers information{.ax = 0x4400, .bx = handle};
    return call_dos(information) && (information.dx & 0x80) != 0;
}

bool attributes_of(const char* name, std::uint16_t& attributes, std::uint16_t& error) {
    Registers r{.ax = 0x4300, .dx = offset_of(name)};
    if (!call_dos(r)) {
        error = r.ax;
        return false;
    }
    attributes = r.cx;
    return true;
}

}  // namespace dos

using dos::call_dos;
using dos::fail;
using dos::Registers;

File open_for_reading(FileId id, std::string_view name) {
    File file{-1, id, keep_name(id, name)};

    // DOS opens a directory's name for some callers; it is no file to read.
    std::uint16_t attributes = 0;
    std::uint16_t error = 0;
    if (!dos::attributes_of(file.name.data(), attributes, error)) fail(error, file, FileOp::Open);
    if (attributes & (dos::Directory | dos::VolumeLabel)) fail(dos::AccessDenied, file, FileOp::Open);

    Registers open{.ax = 0x3D00, .dx = dos::offset_of(file.name.data())};  // reading only: a failing run cannot harm it
    if (!call_dos(open)) fail(open.ax, file, FileOp::Open);
    file.handle = open.ax;

    // A device (CON, AUX, PRN) never ends: reading one would hold the board's nightly event.
    if (dos::is_device(open.ax))
        error_stop(AccessDeniedCode, FileSite{file.id, FileOp::Open, file.name, "not a regular file"});
    if (id == FileId::UserFile) {
        (void)dos::entry_state_of(file.name.data(), dos::user_file_at_open);
        dos::far_buffer = {.segment = dos::far_segment()};
    }
    return file;
}

std::size_t single::read(const File& file, std::span<char> into, std::uint64_t at) {
    if (at != Onward) {
        Registers seek{.ax = 0x4200,
                       .bx = static_cast<std::uint16_t>(file.handle),
                       .cx = static_cast<std::uint16_t>(at >> 16),
                       .dx = static_cast<std::uint16_t>(at)};
        if (!call_dos(seek)) fail(seek.ax, file, FileOp::Read);
    }
    Registers r{.ax = 0x3F00,
                .bx = static_cast<std::uint16_t>(file.handle),
                .cx = static_cast<std::uint16_t>(std::min<std::size_t>(into.size(), 0xFFF0)),
                .dx = dos::offset_of(into.data())};
    if (!call_dos(r)) fail(r.ax, file, FileOp::Read);
    return r.ax;
}

std::span<const unsigned char> next_chunk(const File& file) {
    dos::FarBuffer& far = dos::far_buffer;
    if (far.segment == 0) {
        const std::size_t got = read(file, {reinterpret_cast<char*>(dos::chunk), sizeof dos::chunk});
        return {dos::chunk, got};
    }
    if (far.taken == far.got) {
        far.taken = 0;
        // No further than the end the file had at open, while it lies ahead: a
        // read never asks DOS for what is not there, and the one at the end
        // finds whether the file grew.
        const std::uint32_t size = dos::user_file_at_open.size;
        const auto count = far.at < size ? static_cast<std::uint16_t>(std::min<std::uint32_t>(size - far.at, dos::FarReadSize))
                                         : dos::FarReadSize;
        if (!dos::read_far(static_cast<std::uint16_t>(file.handle), count, far.segment, far.got))
            fail(far.got, file, FileOp::Read);
        far.at += far.got;
        if (far.got == 0) return {};
    }
    const std::uint16_t left = far.got - far.taken;
    std::uint16_t size;
    if (far.cut != 0 || left < UserRecordSize) {
        // The rest of a record cut by the last read, or one this read cut: whole.
        size = std::min<std::uint16_t>(left, static_cast<std::uint16_t>(UserRecordSize - far.cut));
        dos::copy_far(far.segment, far.taken, dos::chunk, size);
        far.cut = static_cast<std::uint16_t>((far.cut + size) % UserRecordSize);
        far.scanned = false;
    } else {
        const auto records = static_cast<std::uint16_t>(std::min<std::size_t>(left / UserRecordSize, 8));
        dos::copy_scanned(far.segment, far.taken, dos::chunk, records);
        size = static_cast<std::uint16_t>(records * UserRecordSize);
        far.chunk_at = far.taken;
        far.scanned = true;
    }
    far.taken += size;
    return {dos::chunk, size};
}

void keep_candidate(unsigned slot, const unsigned char* record) {
    const dos::FarBuffer& far = dos::far_buffer;
    if (far.segment == 0) return;
    std::uint16_t segment;
    std::uint32_t from;
    if (far.scanned && record >= dos::chunk && record < dos::chunk + dos::ChunkSize) {
        segment = far.segment;  // the chunk has only what the scan reads: the rest is in the far buffer
        from = far.chunk_at + static_cast<std::uint32_t>(record - dos::chunk);
    } else {
        asm("movw %%ds, %0" : "=r"(segment));  // whole, in the segment
        from = dos::offset_of(record);
    }
    dos::copy_candidate(segment, from, far.segment + dos::FarParagraphs, slot * dos::CandidateSize);
}

bool kept_candidate(unsigned slot, unsigned char* into) {
    const dos::FarBuffer& far = dos::far_buffer;
    if (far.segment == 0) return false;
    dos::copy_kept(far.segment + dos::FarParagraphs, slot * dos::CandidateSize, into);
    into[ExcludedOffset] = 0;  // the excluded never entered
    return true;
}

void release_chunk(const File&, std::span<const unsigned char>) {}

bool chunk_in_memory(const File&) { return true; }  // read into the buffer

std::uint64_t size_at_open(const File&) { return dos::user_file_at_open.size; }

bool changed_since_open(const File& file) {
    if (file.id != FileId::UserFile) return false;
    dos::EntryState now;
    return !dos::entry_state_of(file.name.data(), now) || !(now == dos::user_file_at_open);
}

// The directory entry a board updates as it closes the file is what a change
// shows in, to DOS's two seconds: a write under way shows nothing sooner.
bool written_lately(const File&) { return false; }
bool settled_at_open(const File&) { return true; }
bool times_tell_changes(const File&) { return true; }

// DOS opens a device for any of its drivers' names (EMMXXXX0, say), whatever
// stands in the directory: an open of the name tells.
bool names_a_device(std::string_view base) {
    char name[BulletinBaseSize + 1];
    const std::size_t length = std::min(base.size(), BulletinBaseSize);
    std::memcpy(name, base.data(), length);
    name[length] = '\0';
    Registers open{.ax = 0x3D00, .dx = dos::offset_of(name)};
    if (!call_dos(open)) return false;
    const bool device = dos::is_device(open.ax);
    Registers close{.ax = 0x3E00, .bx = open.ax};
    (void)call_dos(close);
    return device;
}

void close(const File& file) {
    Registers r{.ax = 0x3E00, .bx = static_cast<std::uint16_t>(file.handle)};
    if (!call_dos(r)) fail(r.ax, file, FileOp::Close);
}

}  // namespace host
