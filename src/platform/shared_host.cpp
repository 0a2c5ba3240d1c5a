// What every host shares, over the single calls each makes (single_calls.h):
// the loops that read until full and write until done, and the keyboard break.
#include "platform/single_calls.h"

#include <algorithm>
#include <cstring>

#include "platform/run_log.h"

namespace host {
namespace {

constexpr int BreakStatus = 255;

char name_buffers[FileIdCount][NameBufferSize];

}  // namespace

std::span<char, NameBufferSize> name_buffer(FileId id) { return name_buffers[static_cast<int>(id)]; }

std::string_view keep_name(FileId id, std::string_view name) {
    const std::span<char, NameBufferSize> room = name_buffer(id);
    const std::size_t length = std::min(name.size(), NameBufferSize - 1);
    std::memcpy(room.data(), name.data(), length);
    room[length] = '\0';
    return {room.data(), length};
}

void act_on_pending_break() {
    if (!single::break_pending()) return;
    abandon_replacement();
    if (single::drop_typed_ahead()) single::console_bytes("^C\r\n");
    log_run_end(BreakStatus, "stopped by a keyboard break");
    exit_process(BreakStatus);
}

void console_write(std::string_view text) {
    act_on_pending_break();
    single::console_bytes(text);
}

namespace {

// Reads from `at` (or onward) until `into` is full or the file ends.
std::size_t read_until_full(const File& file, std::span<char> into, std::uint64_t at) {
    std::size_t filled = 0;
    while (filled < into.size()) {
        const std::size_t got = single::read(file, into.subspan(filled), at == single::Onward ? at : at + filled);
        if (got == 0) break;
        filled += got;
    }
    return filled;
}

}  // namespace

std::size_t read(const File& file, std::span<char> into) { return read_until_full(file, into, single::Onward); }

std::size_t read_at(const File& file, std::uint64_t offset, std::span<char> into) {
    return read_until_full(file, into, offset);
}

void write(const File& file, std::span<const char> bytes) {
    while (!bytes.empty()) {
        const std::size_t written = single::write(file, bytes);
        if (written == 0) error_stop(DiskFullCode, FileSite{file.id, FileOp::Write, file.name});
        bytes = bytes.subspan(written);
    }
}

}  // namespace host
