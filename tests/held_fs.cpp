// A filesystem that holds a run where a test wants it: two files, OPEN and
// READ, whose open or read waits until the call is interrupted (the run's
// signal) or the filesystem goes away. It writes the file MARKER when a call
// starts to wait, so that a test knows the run is held there.
//
//   held_fs MARKER OWNER MOUNTPOINT [FUSE options]
//
// Everything in it belongs to the account OWNER (a number). Runs in the
// foreground until it is unmounted or killed.
#define FUSE_USE_VERSION 31
#include <fcntl.h>
#include <fuse.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string marker;
uid_t owner = 0;

bool is_file(const char* path) { return std::strcmp(path, "/OPEN") == 0 || std::strcmp(path, "/READ") == 0; }

// Waits as a disk that never answers would, until the caller gives up.
int hold() {
    const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
    while (!fuse_interrupted()) ::usleep(5'000);
    return -EINTR;
}

int get_attributes(const char* path, struct stat* status, fuse_file_info*) {
    std::memset(status, 0, sizeof *status);
    status->st_uid = owner;
    status->st_gid = owner;
    if (std::strcmp(path, "/") == 0) {
        status->st_mode = S_IFDIR | 0755;
        status->st_nlink = 2;
        return 0;
    }
    if (!is_file(path)) return -ENOENT;
    status->st_mode = S_IFREG | 0644;
    status->st_nlink = 1;
    status->st_size = 4096;
    return 0;
}

int read_directory(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
    if (std::strcmp(path, "/") != 0) return -ENOENT;
    for (const char* name : {".", "..", "OPEN", "READ"}) fill(buffer, name, nullptr, 0, fuse_fill_dir_flags{});
    return 0;
}

int open_file(const char* path, fuse_file_info* info) {
    if (!is_file(path)) return -ENOENT;
    info->direct_io = 1;  // every read comes here, none is served from the page cache
    return std::strcmp(path, "/OPEN") == 0 ? hold() : 0;
}

int read_file(const char*, char*, size_t, off_t, fuse_file_info*) { return hold(); }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    marker = argv[1];
    owner = static_cast<uid_t>(std::strtoul(argv[2], nullptr, 10));

    fuse_operations operations{};
    operations.getattr = get_attributes;
    operations.readdir = read_directory;
    operations.open = open_file;
    operations.read = read_file;

    std::vector<char*> fuse_arguments = {argv[0], const_cast<char*>("-f")};
    for (int i = 3; i < argc; ++i) fuse_arguments.push_back(argv[i]);
    return fuse_main(static_cast<int>(fuse_arguments.size()), fuse_arguments.data(), &operations, nullptr);
}
