/*
 * Runs a FUSE filesystem's program as a child process, ends it again, and words the reasons when
 * nothing got mounted. Starting returns the child's pid whether or not the mount appeared, with
 * the outcome in `mounted`. Stopping needs that pid, since it unmounts first and then kills and
 * reaps the child.
 */
#include "fuse_server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

// Where the build says nothing of why its FUSE servers are missing (tests/CMakeLists.txt does).
#ifndef FUSE_SERVERS_NOT_BUILT
#define FUSE_SERVERS_NOT_BUILT "the build was configured without FUSE's library (Debian packages pkg-config and libfuse3-dev)"
#endif

pid_t start_fuse_server(std::vector<std::string> words, const std::filesystem::path& shows_mounted, bool& mounted) {
    // The pointers borrow the buffers of `words`, which is a copy of its own and outlives the
    // exec. Built before the fork, so the child allocates nothing.
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const pid_t server = ::fork();
    if (server == 0) {
        const int quiet = ::open("/dev/null", O_WRONLY);
        ::dup2(quiet, 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    mounted = false;
    // 500 tries, 10 ms apart, make the 5 s.
    for (int tries = 0; tries < 500 && !mounted; ++tries, ::usleep(10'000)) mounted = std::filesystem::exists(shows_mounted);
    return server;
}

void stop_fuse_server(pid_t server, const std::filesystem::path& mount_point) {
    (void)!std::system(("fusermount3 -u -z '" + mount_point.string() + "' 2>/dev/null").c_str());
    ::kill(server, SIGKILL);
    ::waitpid(server, nullptr, 0);
}

std::string why_fuse_server_is_not_mounted(std::string_view server, bool built, bool root_only) {
    std::string reasons;
    const auto add = [&reasons](const std::string& reason) { reasons += (reasons.empty() ? "" : "; ") + reason; };
    const bool root = ::geteuid() == 0;
    if (!built) add(std::string(server) + " is not built: " + FUSE_SERVERS_NOT_BUILT);
    if (root_only && !root) add("needs root to mount " + std::string(server));
    // Existence is asked first, so that a missing device is not reported as a closed one.
    if (::access("/dev/fuse", F_OK) != 0)
        add("no /dev/fuse on this machine");
    else if (::access("/dev/fuse", R_OK | W_OK) != 0)
        add("/dev/fuse is closed to this account");
    if (!root && !root_only && std::system("command -v fusermount3 >/dev/null 2>&1") != 0)
        add("fusermount3 is not installed (Debian package fuse3)");
    return reasons.empty() ? std::string(server) + " did not mount here" : reasons;
}
