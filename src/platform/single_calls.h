// The single calls each host makes for what all hosts share (shared_host.cpp):
// the read and write loops, and what a keyboard break does.
//
// Each call checks itself as host.h's do: a failure stops the run through
// error_stop(). Only the host folders implement these, and only they and
// shared_host.cpp include this header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "host_sizes.h"  // the host's own, from its folder
#include "platform/host.h"

namespace host::single {

/// Where a read starts: byte `at` of the file, or where the last one ended.
inline constexpr std::uint64_t Onward = ~std::uint64_t{0};

/// Reads once, at most `into.size()` bytes, from `at`; returns how many, 0 at the end of the file.
[[nodiscard]] std::size_t read(const File& file, std::span<char> into, std::uint64_t at);

/// Writes once, at most `bytes.size()` bytes (never none); returns how many, 0 when the disk has no room.
[[nodiscard]] std::size_t write(const File& file, std::span<const char> bytes);

/// Puts `text` on the console as well as it can: a console that is gone is nobody to tell.
void console_bytes(std::string_view text);

/// Whether a keyboard break waits to be acted on (none once breaks are ignored).
[[nodiscard]] bool break_pending();

/// Empties what was typed ahead of the break; returns whether "^C" is still
/// to be shown (a host whose system shows it for its own break says no).
[[nodiscard]] bool drop_typed_ahead();

}  // namespace host::single

namespace host {

/// A board shows a caller its bulletin from a file it holds open, for as long
/// as the caller reads; where the system then refuses to replace it, the run
/// waits for the reader to let go, up to half a minute, saying so once.
inline constexpr int TenthsWaitedForAReader = 30 * 10;
inline constexpr std::string_view WaitingForAReader = "held open by another program, waiting for it to let go...";

/// Room for the name of the file `id`, which lives for the whole run: a File's
/// name is kept there, as given or as found.
[[nodiscard]] std::span<char, NameBufferSize> name_buffer(FileId id);

/// `name` kept in its file's room, cut to fit, with an ending zero for the system.
[[nodiscard]] std::string_view keep_name(FileId id, std::string_view name);

/// The arguments after the program's name as `argv` has them, at most
/// `room.size()`. The list ends in a null on every host, which makes the
/// count of no use here.
[[nodiscard]] inline std::span<const std::string_view> arguments_as_given(char** argv,
                                                                          std::span<std::string_view> room) {
    std::size_t count = 0;
    for (char** argument = argv + 1; *argument != nullptr && count < room.size(); ++argument) room[count++] = *argument;
    return room.first(count);
}

/// A pending keyboard break ends the run here: the temporary file of an
/// unfinished bulletin goes, "^C" and a line end are shown, and the status is
/// 255. Hosts call it where a slow call comes back interrupted.
void act_on_pending_break();

}  // namespace host
