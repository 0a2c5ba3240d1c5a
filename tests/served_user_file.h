// A user file served by user_file_fs.cpp (FUSE) from bytes a test gives, for
// as long as the object lives: the tests that need a real disk's read faults,
// or an account of how a run read the file.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "scratch.h"

class ServedUserFile {
public:
    /// Serves `bytes` as USERS.DAT, with user_file_fs's `options` (bad-from=, read-log=), where root may
    /// mount a FUSE filesystem; mounted() tells whether it did.
    ServedUserFile(std::string_view bytes, const std::vector<std::string>& options);
    ~ServedUserFile();
    ServedUserFile(const ServedUserFile&) = delete;
    ServedUserFile& operator=(const ServedUserFile&) = delete;

    [[nodiscard]] bool mounted() const { return mounted_; }
    /// For a test that skips: why it is not mounted, naming the package or the condition it needs.
    [[nodiscard]] std::string why_not_mounted() const;
    [[nodiscard]] std::filesystem::path path() const { return disk_ / "USERS.DAT"; }

private:
    ScratchDir source_;
    ScratchDir disk_;
    pid_t server_ = -1;
    bool mounted_ = false;
};
