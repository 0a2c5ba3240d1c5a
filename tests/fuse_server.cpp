#include "fuse_server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

pid_t start_fuse_server(std::vector<std::string> words, const std::filesystem::path& shows_mounted, bool& mounted) {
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
    for (int tries = 0; tries < 500 && !mounted; ++tries, ::usleep(10'000)) mounted = std::filesystem::exists(shows_mounted);
    return server;
}

void stop_fuse_server(pid_t server, const std::filesystem::path& mount_point) {
    (void)!std::system(("fusermount3 -u -z '" + mount_point.string() + "' 2>/dev/null").c_str());
    ::kill(server, SIGKILL);
    ::waitpid(server, nullptr, 0);
}
