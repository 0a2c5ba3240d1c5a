// Test helpers: a scratch directory of its own for each test, and runs of the real binary in it.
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
};

/// A run of mervolt still going.
class Running {
public:
    Running(const ScratchDir& dir, const std::vector<std::string>& arguments, const std::vector<std::string>& wrapper);
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

    /// Waits until the run is blocked opening a file (a FIFO with no writer), up to 10 s.
    [[nodiscard]] bool wait_until_blocked_in_open() const;
    void send(int signal_number) const;
    /// Waits for the run to end and collects what it wrote.
    RunResult finish();

private:
    int pid_;
    std::filesystem::path out_path_;
    std::filesystem::path err_path_;
};

/// Runs the real mervolt in `dir` with `arguments`, standard input /dev/null.
/// `wrapper` (e.g. {"setpriv", "--reuid=nobody", ...}) goes before the binary, and after it the
/// words of MERVOLT_CHECKER when that is set (e.g. "valgrind -q --error-exitcode=99").
RunResult run_mervolt(const ScratchDir& dir, const std::vector<std::string>& arguments,
                      const std::vector<std::string>& wrapper = {});

/// The user file for `table` (the builder's format).
std::string users(std::string_view table);

/// Whether this process may do what only root may (bypass permissions, mount).
bool running_as_root();

/// A small tmpfs mounted over a scratch directory for as long as it lives, where mounting is allowed.
class TmpfsMount {
public:
    TmpfsMount(const ScratchDir& dir, std::string_view size);
    ~TmpfsMount();
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;

    [[nodiscard]] bool mounted() const { return mounted_; }
    void remount_read_only() const;

private:
    std::filesystem::path path_;
    bool mounted_;
};
