// Names found ignoring case, as DOS found them, one directory at a time.
//
// A path is walked part by part from an open directory, so that the kernel,
// not this program, decides where each name and each link leads, and a root
// run can take the rights of each directory's owner in turn. A part that does
// not exist as spelled takes the entry of its directory that matches ignoring
// case; of several, the one that sorts first by bytes, whatever order the
// directory keeps them in.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/posix/posix_host.h"

namespace host::posix {
namespace {

// Puts in `out` the entry of `directory` that `part` names: itself when it
// exists as spelled, else the first by bytes that matches ignoring case, else
// `part` as spelled (opening it then fails as it should).
void match_in(int directory, std::string_view part, Name& out, const File& file) {
    std::memcpy(out, part.data(), part.size());
    out[part.size()] = '\0';
    struct stat status;
    if (::fstatat(directory, out, &status, AT_SYMLINK_NOFOLLOW) == 0) return;
    if (errno != ENOENT) fail(errno, file, FileOp::Open);

    const int listing = ::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return;
    DIR* const entries = ::fdopendir(listing);
    if (entries == nullptr) {
        ::close(listing);
        return;
    }
    bool found = false;
    while (const struct dirent* entry = ::readdir(entries)) {
        const std::string_view name = entry->d_name;
        if (!equal_ignoring_case(name, part)) continue;
        if (!found || std::memcmp(name.data(), out, name.size()) < 0) std::memcpy(out, name.data(), name.size());
        found = true;
    }
    ::closedir(entries);
}

}  // namespace

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

int open_parent(std::string_view path, const File& file, Name& leaf, char* shown) {
    // Views are cut by hand: substr() would bring in the C++ library for its bounds check alone.
    if (path.size() >= PATH_MAX) path = {path.data(), PATH_MAX - 1};
    std::memcpy(shown, path.data(), path.size());
    shown[path.size()] = '\0';

    int directory = ::open(path.starts_with('/') ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) fail(errno, file, FileOp::Open);
    for (std::size_t start = 0;;) {
        const std::size_t slash = path.find('/', start);
        std::string_view part{path.data() + start, (slash == std::string_view::npos ? path.size() : slash) - start};
        if (part.size() > NAME_MAX) fail(ENAMETOOLONG, file, FileOp::Open);

        if (slash == std::string_view::npos) {
            // The file itself; "dir/" names the directory, and opening that as a file is refused.
            if (part.empty() && !path.empty()) part = ".";
            const bool other = act_as_owner_of(directory, file);
            match_in(directory, part, leaf, file);
            if (other) act_as_self();
            if (part != ".") std::memcpy(shown + start, leaf, part.size());
            return directory;
        }
        start = slash + 1;
        if (part.empty() || part == ".") continue;

        Name name;
        const bool other = act_as_owner_of(directory, file);
        match_in(directory, part, name, file);
        const int next = ::openat(directory, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const int error = errno;
        if (other) act_as_self();
        ::close(directory);
        // A directory missing on the way, or a file standing in its place: the path is not found.
        if (next < 0) fail(error == ENOENT || error == ENOTDIR ? ENOTDIR : error, file, FileOp::Open);
        std::memcpy(shown + (start - 1 - part.size()), name, part.size());
        directory = next;
    }
}

}  // namespace host::posix
