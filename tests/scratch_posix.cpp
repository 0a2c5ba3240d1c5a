#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "fuse_server.h"
#include "posix_scratch.h"

namespace fs = std::filesystem;

namespace {

std::string binary_copy_directory;
int runs = 0;  // each run's output files have names of their own, for runs at once in one directory

void remove_binary_copy() {
    std::error_code ignored;
    fs::remove_all(binary_copy_directory, ignored);
}

// The binary as any user may run and read it. The build tree may sit where only
// its owner can reach, and a run as nobody under a checker such as valgrind has
// to read the file as nobody: so the runs use a copy in a directory of its own.
const std::string& binary() {
    static const std::string path = [] {
        std::string directory = (fs::temp_directory_path() / "mervolt-binary-XXXXXX").string();
        if (::mkdtemp(directory.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        binary_copy_directory = directory;
        std::atexit(remove_binary_copy);
        const fs::path copy = fs::path(directory) / "mervolt";
        fs::copy_file(MERVOLT_BINARY, copy);
        const auto readable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec;
        fs::permissions(directory, readable);
        fs::permissions(copy, readable);
        return copy.string();
    }();
    return path;
}

}  // namespace

Running::Running(const ScratchDir& dir, const std::vector<std::string>& arguments,
                 const std::vector<std::string>& wrapper)
    : out_path_(dir.path().parent_path() / (dir.path().filename().string() + "." + std::to_string(++runs) + ".out")),
      err_path_(dir.path().parent_path() / (dir.path().filename().string() + "." + std::to_string(runs) + ".err")) {
    std::vector<std::string> command = wrapper;
    const auto add_words = [&](const char* text) {
        std::istringstream words(text);
        for (std::string word; words >> word;) command.push_back(word);
    };
#ifdef MERVOLT_EMULATOR
    add_words(MERVOLT_EMULATOR);  // a binary of another machine, cross-built
#endif
    // A checker to run the binary under, such as valgrind, from the environment.
    if (const char* checker = std::getenv("MERVOLT_CHECKER")) add_words(checker);
    command.push_back(binary());
    command.insert(command.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : command) argv.push_back(word.data());
    argv.push_back(nullptr);

    pid_ = ::fork();
    if (pid_ == 0) {
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0 || ::chdir(dir.path().c_str()) != 0) ::_exit(126);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::close_range(3, ~0U, 0);  // the run gets the standard three and nothing of ours
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
}

void Running::send(int signal_number) const { ::kill(pid_, signal_number); }

bool Running::still_running() const {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

RunResult Running::finish() {
    int wait_status = 0;
    struct rusage usage {};
    const bool waited = ::wait4(pid_, &wait_status, 0, &usage) == pid_;
    RunResult result;
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
    if (waited) result.peak_kb = usage.ru_maxrss;
    result.out = read_file(out_path_);
    result.err = read_file(err_path_);
    fs::remove(out_path_);
    fs::remove(err_path_);
    return result;
}

RunResult run_mervolt(const ScratchDir& dir, const std::vector<std::string>& arguments,
                      const std::vector<std::string>& wrapper) {
    return Running(dir, arguments, wrapper).finish();
}

bool make_link(const ScratchDir& dir, std::string_view name, std::string_view text) {
    return ::symlinkat(std::string(text).c_str(), AT_FDCWD, (dir / name).c_str()) == 0;
}

bool running_as_root() { return ::geteuid() == 0; }

bool bus_errors_arrive_as_they_are() {
#ifdef MERVOLT_EMULATOR
#ifndef __aarch64__
    return false;
#endif
    const char* page_size = std::getenv("QEMU_PAGESIZE");
    return page_size == nullptr || std::string_view(page_size) == "4096";
#else
    return true;
#endif
}

TmpfsMount::TmpfsMount(const ScratchDir& dir, std::string_view size)
    : path_(dir.path()),
      mounted_(running_as_root() &&
               ::mount("tmpfs", path_.c_str(), "tmpfs", 0, ("mode=0777,size=" + std::string(size)).c_str()) == 0) {}

TmpfsMount::~TmpfsMount() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
}

void TmpfsMount::remount_read_only() const {
    if (::mount(nullptr, path_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
        throw std::runtime_error("cannot remount read-only");
}

std::vector<std::string> under_fault_injector(const std::vector<std::string>& settings) {
    std::vector<std::string> wrapper = {"env", std::string("LD_PRELOAD=") + FAULT_INJECTOR};
    // The sanitizers' runtime wants to be loaded first; here it need not be.
    wrapper.emplace_back("ASAN_OPTIONS=verify_asan_link_order=0");
    wrapper.insert(wrapper.end(), settings.begin(), settings.end());
    return wrapper;
}

HeldFs::HeldFs(uid_t owner) {
#ifdef HELD_FS
    if (::access("/dev/fuse", R_OK | W_OK) != 0) return;
    // Open to every account: a root run may read it as the board's.
    fs::permissions(dir_.path(), fs::perms(0755));
    server_ = start_fuse_server({HELD_FS, (marker_dir_ / "held").string(), std::to_string(owner), dir_.path().string(),
                                 "-o", running_as_root() ? "allow_other" : "fsname=held"},
                                dir_ / "READ", mounted_);
#else
    (void)owner;
#endif
}

std::string HeldFs::why_not_mounted() const {
#ifdef HELD_FS
    constexpr bool built = true;
#else
    constexpr bool built = false;
#endif
    return why_fuse_server_is_not_mounted("held_fs", built, false);
}

HeldFs::~HeldFs() {
    if (server_ >= 0) stop_fuse_server(server_, dir_.path());
}

bool HeldFs::wait_until_holding() const {
    for (int tries = 0; tries < 1000; ++tries, ::usleep(10'000))
        if (marker_dir_.exists("held")) return true;
    return false;
}
