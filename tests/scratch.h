// Test helpers: a scratch directory of its own for each test, and runs of the real binary in it.
// One file a host runs the binary (scratch_posix.cpp, scratch_windows.cpp).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "user_table.h"

/// A fresh directory, removed with everything in it when the test ends.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    [[nodiscard]] std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

    void write(std::string_view name, std::string_view bytes) const;
    [[nodiscard]] std::string read(std::string_view name) const;
    [[nodiscard]] bool exists(std::string_view name) const;
    /// The names in the directory, sorted.
    [[nodiscard]] std::vector<std::string> names() const;

private:
    std::filesystem::path path_;
};

struct RunResult {
    int status = -1;  // the exit status, or 128 + the signal that ended it
    std::string out;  // standard output
    std::string err;  // standard error: the console
    long peak_kb = -1;  // the run's peak resident memory in KB, where the host tells it
};

/// Runs the real mervolt in `dir` with `arguments`, standard input empty.
/// `wrapper` (on POSIX, e.g. {"setpriv", "--reuid=nobody", ...}) goes before the binary, and after it the
/// words of MERVOLT_CHECKER when that is set (e.g. "valgrind -q --error-exitcode=99").
RunResult run_mervolt(const ScratchDir& dir, const std::vector<std::string>& arguments,
                      const std::vector<std::string>& wrapper = {});

/// Makes `name` in `dir` a symbolic link whose text is `text` (a relative
/// path, `/` between its parts), which may lead nowhere yet: the host's own
/// link, or under wine one of the machine's. False where none can be made.
bool make_link(const ScratchDir& dir, std::string_view name, std::string_view text);

/// The bytes of a file.
std::string read_file(const std::filesystem::path& path);

/// The user file for `table` (the builder's format).
std::string users(std::string_view table);
