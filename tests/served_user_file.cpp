#include "served_user_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

ServedUserFile::ServedUserFile(std::string_view bytes, const std::vector<std::string>& options) {
#ifdef USER_FILE_FS
    if (::geteuid() != 0 || ::access("/dev/fuse", R_OK | W_OK) != 0) return;
    source_.write("USERS.DAT", bytes);
    std::vector<std::string> words = {USER_FILE_FS, (source_ / "USERS.DAT").string(), disk_.path().string()};
    words.insert(words.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    server_ = ::fork();
    if (server_ == 0) {
        const int quiet = ::open("/dev/null", O_WRONLY);
        ::dup2(quiet, 2);
        ::execv(USER_FILE_FS, argv.data());
        ::_exit(127);
    }
    for (int tries = 0; tries < 500 && !mounted_; ++tries, ::usleep(10'000)) mounted_ = disk_.exists("USERS.DAT");
#else
    (void)bytes;
    (void)options;
#endif
}

ServedUserFile::~ServedUserFile() {
    if (server_ < 0) return;
    (void)!std::system(("fusermount3 -u -z '" + disk_.path().string() + "' 2>/dev/null").c_str());
    ::kill(server_, SIGKILL);
    ::waitpid(server_, nullptr, 0);
}
