// One of the test tree's FUSE filesystems, served by a process of its own for
// as long as a test wants it.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

/// Starts `words` (the filesystem's program, then its arguments), its errors
/// quiet, and waits up to 5 s for `shows_mounted` to appear, which tells
/// whether it mounted. Returns the server's process.
pid_t start_fuse_server(std::vector<std::string> words, const std::filesystem::path& shows_mounted, bool& mounted);

/// Unmounts `mount_point`, lazily should a call still be under way in it, and ends `server`.
void stop_fuse_server(pid_t server, const std::filesystem::path& mount_point);
