/*
 * Writes the given bytes to a file in one scratch directory and starts a FUSE server that shows
 * them under the same name in a second one, for as long as the object lives.
 */
#include "served_user_file.h"

#include <unistd.h>

#include "fuse_server.h"

ServedUserFile::ServedUserFile(std::string_view bytes, const std::vector<std::string>& options) {
#ifdef USER_FILE_FS
    if (::geteuid() != 0 || ::access("/dev/fuse", R_OK | W_OK) != 0) return;
    source_.write("USERS.DAT", bytes);
    std::vector<std::string> words = {USER_FILE_FS, (source_ / "USERS.DAT").string(), disk_.path().string()};
    words.insert(words.end(), options.begin(), options.end());
    server_ = start_fuse_server(words, path(), mounted_);
#else
    (void)bytes;
    (void)options;
#endif
}

ServedUserFile::~ServedUserFile() {
    // Still -1 where the constructor started no server, and then there is nothing to stop.
    if (server_ >= 0) stop_fuse_server(server_, disk_.path());
}

std::string ServedUserFile::why_not_mounted() const {
#ifdef USER_FILE_FS
    constexpr bool built = true;
#else
    constexpr bool built = false;
#endif
    return why_fuse_server_is_not_mounted("user_file_fs", built, true);
}
