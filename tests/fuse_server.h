// One of the test tree's FUSE filesystems, served by a process of its own for
// as long as a test wants it.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

/// Starts `words` (the filesystem's program, then its arguments), its errors
/// quiet, and waits up to 5 s for `shows_mounted` to appear, which tells
/// whether it mounted. Returns the server's process.
pid_t start_fuse_server(std::vector<std::string> words, const std::filesystem::path& shows_mounted, bool& mounted);

/// Unmounts `mount_point`, lazily should a call still be under way in it, and ends `server`.
void stop_fuse_server(pid_t server, const std::filesystem::path& mount_point);

/// For a test that skips: why `server`'s filesystem is not mounted, naming
/// each cause that holds here, one after another: the server was not built
/// (`built` false: the build was configured without FUSE's library), only root
/// mounts it (`root_only`) and this is not root, /dev/fuse is missing or
/// closed to this account, or fusermount3, which mounts for any account but
/// root, is missing. With none of those, that it did not mount here.
std::string why_fuse_server_is_not_mounted(std::string_view server, bool built, bool root_only);
