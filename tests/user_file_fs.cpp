// A filesystem with one file, USERS.DAT, whose bytes come from a real file:
// from a chosen offset on, its pages can be made unreadable (the disk's bad
// sectors, made on demand, for the tests that need a read fault for real), and
// every read of it can be written down (for the tests that ask how a run read
// the file).
//
//   user_file_fs SOURCE MOUNTPOINT [bad-from=OFFSET] [read-log=FILE] [FUSE options]
//
// A read log has a line for each read, "OFFSET LENGTH"; with one, no read is
// served from the page cache, so each of the reader's reaches the log.
// Runs in the foreground until the mount point is unmounted (fusermount3 -u).
#define FUSE_USE_VERSION 31
#include <fuse.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::string contents;
std::size_t bad_from = std::numeric_limits<std::size_t>::max();
std::FILE* read_log = nullptr;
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
    if (read_log != nullptr) info->direct_io = 1;
    return 0;
}

int read_file(const char* path, char* buffer, size_t size, off_t offset, fuse_file_info*) {
    if (std::strcmp(path, FileName) != 0) return -ENOENT;
    if (read_log != nullptr) {
        std::fprintf(read_log, "%lld %zu\n", static_cast<long long>(offset), size);
        std::fflush(read_log);
    }
    const auto at = static_cast<std::size_t>(offset);
    if (at >= contents.size()) return 0;
    size = std::min(size, contents.size() - at);
    if (at + size > bad_from) return -EIO;
    std::memcpy(buffer, contents.data() + at, size);
    return static_cast<int>(size);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    std::ifstream source(argv[1], std::ios::binary);
    contents.assign(std::istreambuf_iterator<char>(source), std::istreambuf_iterator<char>());

    std::vector<char*> fuse_arguments = {argv[0], const_cast<char*>("-f"), const_cast<char*>("-s"), argv[2]};
    for (int i = 3; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument.starts_with("bad-from=")) {
            bad_from = std::strtoull(argv[i] + argument.find('=') + 1, nullptr, 10);
        } else if (argument.starts_with("read-log=")) {
            read_log = std::fopen(argv[i] + argument.find('=') + 1, "w");
            if (read_log == nullptr) return 2;
        } else {
            fuse_arguments.push_back(argv[i]);
        }
    }

    fuse_operations operations{};
    operations.getattr = get_attributes;
    operations.readdir = read_directory;
    operations.open = open_file;
    operations.read = read_file;
    return fuse_main(static_cast<int>(fuse_arguments.size()), fuse_arguments.data(), &operations, nullptr);
}
