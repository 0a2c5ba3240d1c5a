// Test helpers of a POSIX host: a run still going, a small tmpfs, a filesystem that holds a run, root's powers.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "scratch.h"

/// A run of mervolt still going.
class Running {
public:
    Running(const ScratchDir& dir, const std::vector<std::string>& arguments, const std::vector<std::string>& wrapper);
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

    void send(int signal_number) const;
    [[nodiscard]] pid_t pid() const { return pid_; }
    /// Whether the run has not ended yet.
    [[nodiscard]] bool still_running() const;
    /// Waits for the run to end and collects what it wrote.
    RunResult finish();

private:
    pid_t pid_;
    std::filesystem::path out_path_;
    std::filesystem::path err_path_;
};

/// A wrapper that runs the binary under the fault injector (fault_injector.cpp) with `settings`.
std::vector<std::string> under_fault_injector(const std::vector<std::string>& settings);

/// Whether a page of the user file that the file no longer holds reaches the
/// program's bus-error handler as the kernel gives it. Under qemu-user it does
/// not everywhere: on some machines (s390x among them) the handler gets a wrong
/// address, and with pages larger than the build machine's (QEMU_PAGESIZE) the
/// access past the file's end arrives as a segmentation fault.
bool bus_errors_arrive_as_they_are();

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
    /// For a test that skips: why it is not mounted.
    [[nodiscard]] static const char* why_not_mounted() {
        return running_as_root() ? "cannot mount a tmpfs here, even as root" : "needs root to mount a tmpfs";
    }
    void remount_read_only() const;

private:
    std::filesystem::path path_;
    bool mounted_;
};

/// The filesystem held_fs.cpp mounted over a scratch directory for as long as it lives, where FUSE is at hand:
/// its files OPEN and READ hold a run in that call until the run is signalled.
class HeldFs {
public:
    explicit HeldFs(uid_t owner = 0);
    ~HeldFs();
    HeldFs(const HeldFs&) = delete;
    HeldFs& operator=(const HeldFs&) = delete;

    [[nodiscard]] bool mounted() const { return mounted_; }
    /// For a test that skips: why it is not mounted, naming the package or the condition it needs.
    [[nodiscard]] std::string why_not_mounted() const;
    [[nodiscard]] std::filesystem::path operator/(std::string_view name) const { return dir_ / name; }
    /// Waits until a call waits in one of its files, up to 10 s.
    [[nodiscard]] bool wait_until_holding() const;

private:
    ScratchDir dir_;
    ScratchDir marker_dir_;
    pid_t server_ = -1;
    bool mounted_ = false;
};
