// A new bulletin put in place of the old one on DOS, whole or not at all.
//
// DOS cannot rename over a file: the new bulletin is written beside the old
// one under a name of its own, committed to disk and closed, and then put in
// place by the steps of replacement_steps.h, which say what a power cut at
// each leaves. At no moment is the bulletin's name left without a whole
// bulletin but between the two renames.
//
// The new bulletin's bytes gather in the memory past the program's segment,
// where the user file was read, and go to the disk in one call as it is
// finished (or as those 64,000 bytes fill): DOS charges a call that moves a
// few bytes much as it does one that moves many more. Where DOS gave no such
// memory, each write is DOS's at once.
//
// Both names are fixed, so that what a power cut leaves is found and replaced
// by the next run. The bulletins and the user file have names of their own in
// one directory, and DOS has no links: no bulletin can be the user file.
#include <algorithm>
#include <cstring>

#include "platform/dos/dos_host.h"

namespace host {
namespace dos {
namespace {

constexpr std::uint16_t NoHandle = 0xFFFF;

std::uint16_t replacement = NoHandle;
bool temporary_exists = false;
OldBulletin old;
// Set as a replacement begins, once the user file is read: they lie over its chunk.
[[gnu::section(".bss.bulletin_writing")]] char temporary[NameBufferSize];  // the new bulletin until it is whole
[[gnu::section(".bss.bulletin_writing")]] char old_aside[NameBufferSize];  // the old bulletin while the new one takes its name
ReplacementNames names{nullptr, temporary, old_aside};

struct Gathered {
    std::uint16_t segment = 0;  // 0: none, each write goes to DOS
    std::uint16_t used = 0;
};
Gathered gathered;

// Copies `count` bytes at `from` to `to` in `segment`.
void copy_to_far(const char* from, std::uint16_t segment, std::uint32_t to, std::uint32_t count) {
    asm volatile("pushw %%es\n\tmovw %[segment], %%es\n\tpushl %%ecx\n\tshrl $2, %%ecx\n\trep movsl\n"
                 "\tpopl %%ecx\n\tandl $3, %%ecx\n\trep movsb\n\tpopw %%es"
                 : "+S"(from), "+D"(to), "+c"(count)
                 : [segment] "r"(segment)
                 : "memory");
}

// Writes what has gathered to the new bulletin. DOS writes fewer bytes than
// it is given only when the disk is full.
void write_gathered(const File& file) {
    if (gathered.used == 0) return;
    bool failed;
    std::uint16_t ax = 0x4000;
    dos_critical_error = NoCriticalError;
    asm volatile("pushw %%ds\n\tmovw %[segment], %%ds\n\tint $0x21\n\tpopw %%ds"
                 : "=@ccc"(failed), "+a"(ax)
                 : "b"(static_cast<std::uint16_t>(file.handle)), "c"(gathered.used), "d"(0),
                   [segment] "r"(gathered.segment)
                 : "memory");
    if (failed) fail(ax, file, FileOp::Write);
    if (ax != gathered.used) error_stop(DiskFullCode, FileSite{file.id, FileOp::Write, file.name});
    gathered.used = 0;
}

// `name` with its last character changed to `mark`.
void name_beside(char (&out)[NameBufferSize], std::string_view name, char mark) {
    std::memcpy(out, name.data(), name.size());
    out[name.size() - 1] = mark;
    out[name.size()] = '\0';
}

// The DOS calls the steps take, each giving the run's code for its failure.
struct Disk {
    static int code_after(bool done, const Registers& r) { return done ? 0 : code_of(r.ax); }

    int attributes_of(const char* name, std::uint16_t& attributes) {
        std::uint16_t error = 0;
        return dos::attributes_of(name, attributes, error) ? 0 : code_of(error);
    }
    int set_attributes(const char* name, std::uint16_t attributes) {
        Registers r{.ax = 0x4301, .cx = attributes, .dx = offset_of(name)};
        return code_after(call_dos(r), r);
    }
    int rename(const char* from, const char* to) {
        Registers r{.ax = 0x5600, .dx = offset_of(from), .di = offset_of(to)};  // ES:DI: ES is our segment too
        return code_after(call_dos(r), r);
    }
    int remove(const char* name) {
        Registers r{.ax = 0x4100, .dx = offset_of(name)};
        return code_after(call_dos(r), r);
    }
};

// The full name DOS gives `name` (function 60h): drive, path and name in upper case.
bool true_name(const char* name, char (&out)[NameBufferSize]) {
    Registers r{.ax = 0x6000, .si = offset_of(name), .di = offset_of(out)};
    return call_dos(r);
}

}  // namespace
}  // namespace dos

using dos::call_dos;
using dos::fail;
using dos::Registers;

File begin_replacement(FileId id, std::string_view name) {
    File file{-1, id, keep_name(id, name)};
    dos::names.bulletin = file.name.data();
    dos::name_beside(dos::temporary, file.name, '$');
    dos::name_beside(dos::old_aside, file.name, '~');

    dos::Disk disk;
    if (const int code = dos::prepare_replacement(disk, dos::names, dos::old))
        error_stop(code, FileSite{file.id, FileOp::Open, file.name});

    // Created, or truncated where a power cut left one.
    Registers create{.ax = 0x3C00, .cx = 0, .dx = dos::offset_of(dos::temporary)};
    if (!call_dos(create)) fail(create.ax, file, FileOp::Open);
    dos::replacement = create.ax;
    dos::temporary_exists = true;
    file.handle = create.ax;
    dos::gathered = {.segment = dos::far_segment()};  // the user file is read and closed
    return file;
}

std::size_t single::write(const File& file, std::span<const char> bytes) {
    dos::Gathered& gathered = dos::gathered;
    if (gathered.segment != 0 && static_cast<std::uint16_t>(file.handle) == dos::replacement) {
        if (gathered.used == dos::FarReadSize) dos::write_gathered(file);
        const auto taken = static_cast<std::uint16_t>(std::min<std::size_t>(bytes.size(), dos::FarReadSize - gathered.used));
        dos::copy_to_far(bytes.data(), gathered.segment, gathered.used, taken);
        gathered.used = static_cast<std::uint16_t>(gathered.used + taken);
        return taken;
    }
    // Never asked for no bytes, which would cut the file at its position instead.
    const auto chunk = static_cast<std::uint16_t>(std::min<std::size_t>(bytes.size(), 0xFFF0));
    Registers r{.ax = 0x4000, .bx = static_cast<std::uint16_t>(file.handle), .cx = chunk,
                .dx = dos::offset_of(bytes.data())};
    if (!call_dos(r)) fail(r.ax, file, FileOp::Write);
    return r.ax;
}

void finish_replacement(const File& file) {
    dos::write_gathered(file);
    Registers commit{.ax = 0x6800, .bx = dos::replacement};  // DOS 3.3 and later
    if (!call_dos(commit)) fail(commit.ax, file, FileOp::Flush);
    Registers close{.ax = 0x3E00, .bx = dos::replacement};
    dos::replacement = dos::NoHandle;
    if (!call_dos(close)) fail(close.ax, file, FileOp::Close);

    dos::Disk disk;
    if (const int code = dos::put_in_place(disk, dos::names, dos::old)) {
        // The steps put the old bulletin back; the new one goes as the run stops.
        error_stop(code, FileSite{file.id, FileOp::Replace, file.name});
    }
    dos::temporary_exists = false;

    // Every buffer DOS (and a disk cache) still holds goes to the disk: the directory with the renames.
    Registers reset{.ax = 0x0D00};
    (void)call_dos(reset);
}

namespace {

bool is_being_replaced(std::string_view name) {
    if (!dos::temporary_exists) return false;
    char header[NameBufferSize];
    const std::size_t length = std::min(name.size(), NameBufferSize - 1);
    std::memcpy(header, name.data(), length);
    header[length] = '\0';
    char header_true[NameBufferSize];
    char target_true[NameBufferSize];
    return dos::true_name(header, header_true) && dos::true_name(dos::names.bulletin, target_true) &&
           std::string_view{header_true} == std::string_view{target_true};
}

}  // namespace

std::optional<File> open_header(std::string_view name) {
    if (is_being_replaced(name)) return std::nullopt;
    return open_for_reading(FileId::Header, name);
}

void abandon_replacement() {
    if (!dos::temporary_exists) return;
    dos::temporary_exists = false;
    if (dos::replacement != dos::NoHandle) {
        Registers close{.ax = 0x3E00, .bx = dos::replacement};
        (void)call_dos(close);
        dos::replacement = dos::NoHandle;
    }
    Registers remove{.ax = 0x4100, .dx = dos::offset_of(dos::temporary)};
    (void)call_dos(remove);
}

}  // namespace host
