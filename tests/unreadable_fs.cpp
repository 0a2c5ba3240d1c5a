// A filesystem with one file, USERS.DAT, whose bytes come from a real file but
// whose pages from a chosen offset on cannot be read: the disk's bad sectors,
// made on demand, for the tests that need a read fault for real.
//
//   unreadable_fs SOURCE BAD_FROM MOUNTPOINT [FUSE options]
//
// Runs in the foreground until the mount point is unmounted (fusermount3 -u).
#define FUSE_USE_VERSION 31
#include <fuse.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::string contents;
std::size_t bad_from = 0;
constexpr const char* FileName = "/USERS.DAT";

int get_attributes(const char* path, struct stat* status, fuse_file_info*) {
    std::memset(status, 0, sizeof *status);
    if (std::strcmp(path, "/") == 0) {
        status->st_mode = S_IFDIR | 0755;
        status->st_nlink = 2;
        return 0;
    }
    if (std::strcmp(path, FileName) != 0) return -ENOENT;
    status->st_mode = S_IFREG | 0444;
    status->st_nlink = 1;
    status->st_size = static_cast<off_t>(contents.size());
    return 0;
}

int read_directory(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
    if (std::strcmp(path, "/") != 0) return -ENOENT;
    fill(buffer, ".", nullptr, 0, fuse_fill_dir_flags{});
    fill(buffer, "..", nullptr, 0, fuse_fill_dir_flags{});
    fill(buffer, FileName + 1, nullptr, 0, fuse_fill_dir_flags{});
    return 0;
}

int open_file(const char* path, fuse_file_info* info) {
    if (std::strcmp(path, FileName) != 0) return -ENOENT;
    if ((info->flags & O_ACCMODE) != O_RDONLY) return -EACCES;
    return 0;
}

int read_file(const char* path, char* buffer, size_t size, off_t offset, fuse_file_info*) {
    if (std::strcmp(path, FileName) != 0) return -ENOENT;
    const auto at = static_cast<std::size_t>(offset);
    if (at >= contents.size()) return 0;
    size = std::min(size, contents.size() - at);
    if (at + size > bad_from) return -EIO;
    std::memcpy(buffer, contents.data() + at, size);
    return static_cast<int>(size);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    std::ifstream source(argv[1], std::ios::binary);
    contents.assign(std::istreambuf_iterator<char>(source), std::istreambuf_iterator<char>());
    bad_from = std::strtoull(argv[2], nullptr, 10);

    fuse_operations operations{};
    operations.getattr = get_attributes;
    operations.readdir = read_directory;
    operations.open = open_file;
    operations.read = read_file;

    std::vector<char*> fuse_arguments = {argv[0], const_cast<char*>("-f"), const_cast<char*>("-s")};
    for (int i = 3; i < argc; ++i) fuse_arguments.push_back(argv[i]);
    return fuse_main(static_cast<int>(fuse_arguments.size()), fuse_arguments.data(), &operations, nullptr);
}
