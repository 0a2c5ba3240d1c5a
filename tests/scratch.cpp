#include "scratch.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <csignal>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <algorithm>

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::string binary_copy_directory;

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

ScratchDir::ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "mervolt-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    // Other users (the unprivileged runs) must be able to reach it.
    fs::permissions(path_, fs::perms::all);
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;
    // Tests take write and search rights away: give them back so everything can go.
    for (auto it = fs::recursive_directory_iterator(path_, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored))
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
}

void ScratchDir::write(std::string_view name, std::string_view bytes) const {
    std::ofstream out(path_ / name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + std::string(name));
}

std::string ScratchDir::read(std::string_view name) const { return slurp(path_ / name); }

bool ScratchDir::exists(std::string_view name) const {
    std::error_code ignored;
    return fs::exists(fs::symlink_status(path_ / name, ignored));
}

std::vector<std::string> ScratchDir::names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path_)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

Running::Running(const ScratchDir& dir, const std::vector<std::string>& arguments,
                 const std::vector<std::string>& wrapper)
    : out_path_(dir.path().parent_path() / (dir.path().filename().string() + ".out")),
      err_path_(dir.path().parent_path() / (dir.path().filename().string() + ".err")) {
    std::vector<std::string> command = wrapper;
    // A checker to run the binary under, such as valgrind, from the environment.
    if (const char* checker = std::getenv("MERVOLT_CHECKER")) {
        std::istringstream words(checker);
        for (std::string word; words >> word;) command.push_back(word);
    }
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

bool Running::wait_until_blocked_in_open() const {
    // /proc/PID/syscall starts with the number of the call the process sleeps in.
    const std::string syscall_path = "/proc/" + std::to_string(pid_) + "/syscall";
    for (int tries = 0; tries < 1000; ++tries) {
        std::ifstream in(syscall_path);
        long number = -1;
        if (in >> number && number == SYS_openat) return true;
        ::usleep(10'000);
    }
    return false;
}

void Running::send(int signal_number) const { ::kill(pid_, signal_number); }

RunResult Running::finish() {
    int wait_status = 0;
    ::waitpid(pid_, &wait_status, 0);
    RunResult result;
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
    result.out = slurp(out_path_);
    result.err = slurp(err_path_);
    fs::remove(out_path_);
    fs::remove(err_path_);
    return result;
}

RunResult run_mervolt(const ScratchDir& dir, const std::vector<std::string>& arguments,
                      const std::vector<std::string>& wrapper) {
    return Running(dir, arguments, wrapper).finish();
}

std::string users(std::string_view table) { return build_user_file(parse_user_table(table)); }

bool running_as_root() { return ::geteuid() == 0; }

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
