// The filesystems boards live on besides the native ones, through the FUSE
// drivers Debian has: FAT, exFAT and NTFS, on a disk image of their own. None
// keeps modes or owners as a Unix filesystem does, and all ignore case.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>

#include "fuse_server.h"
#include "posix_scratch.h"

namespace {

namespace fs = std::filesystem;

struct Kind {
    const char* name;
    const char* make;   // makes the filesystem on the image at $0
    const char* mount;  // mounts the device or image at $0 on $1, read-only where $2 is "ro"
    bool needs_loop;    // mounted from a block device
};

constexpr Kind kinds[] = {
    {"FAT (fusefat)", "mkfs.vfat \"$0\"", "fusefat -o \"$([ \"$2\" = ro ] && echo ro || echo rw+)\" \"$0\" \"$1\"", false},
    {"exFAT (exfat-fuse)", "mkfs.exfat \"$0\"", "mount.exfat-fuse -o \"$2\" \"$0\" \"$1\"", true},
    {"NTFS (ntfs-3g)", "mkntfs -F -Q \"$0\"", "ntfs-3g -o \"$2\" \"$0\" \"$1\"", true},
};

int shell(const std::string& script, const std::vector<std::string>& words) {
    std::string command = "sh -c '" + script + "'";
    for (const std::string& word : words) command += " '" + word + "'";
    return std::system((command + " >/dev/null 2>&1").c_str());
}

// A disk of `kind` mounted over a scratch directory for as long as it lives.
class Disk {
public:
    Disk(const Kind& kind, bool read_only, const std::function<void(const fs::path&)>& fill = {}) {
        const std::string image = (images_ / "disk.img").string();
        if (shell("truncate -s 16M \"$0\" && " + std::string(kind.make), {image}) != 0) return;
        device_ = image;
        if (kind.needs_loop) {
            char line[64] = {};
            FILE* const losetup = ::popen(("losetup -f --show '" + image + "' 2>/dev/null").c_str(), "r");
            if (losetup == nullptr) return;
            const bool got = std::fgets(line, sizeof line, losetup) != nullptr;
            ::pclose(losetup);
            if (!got) return;
            device_ = std::string(line, std::strcspn(line, "\n"));
            loop_ = true;
        }
        // Filled while writable, then mounted as the test wants it.
        mounted_ = shell(kind.mount, {device_, dir_.path().string(), "rw"}) == 0 && is_mounted();
        if (!mounted_ || (!fill && !read_only)) return;
        if (fill) fill(dir_.path());
        unmount();
        mounted_ = shell(kind.mount, {device_, dir_.path().string(), read_only ? "ro" : "rw"}) == 0 && is_mounted();
    }
    ~Disk() {
        unmount();
        if (loop_) (void)shell("losetup -d \"$0\"", {device_});
    }
    Disk(const Disk&) = delete;
    Disk& operator=(const Disk&) = delete;

    [[nodiscard]] bool mounted() const { return mounted_; }
    [[nodiscard]] const ScratchDir& dir() const { return dir_; }

private:
    [[nodiscard]] bool is_mounted() const {
        return shell("mountpoint -q \"$0\"", {dir_.path().string()}) == 0;
    }
    void unmount() {
        if (mounted_) (void)shell("fusermount3 -u \"$0\" || umount \"$0\"", {dir_.path().string()});
        mounted_ = false;
    }

    ScratchDir images_;
    ScratchDir dir_;
    std::string device_;
    bool loop_ = false;
    bool mounted_ = false;
};

// Copied by plain writes: these filesystems refuse the modes a copy would set.
void put(const fs::path& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())) << path;
    ::close(fd);
}

void copy_sample_board(const fs::path& to) {
    for (const char* name : {"USERS.DAT", "header.ans", "header.asc"})
        put(to / name, read_file(fs::path(MERVOLT_EXAMPLES) / name));
}

// Fills what is left of the disk, the way a board's log does.
void fill_up(const fs::path& dir) {
    const int fd = ::open((dir / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    static char block[64 * 1024];
    while (fd >= 0 && ::write(fd, block, sizeof block) > 0) {
    }
    for (std::size_t size = 4096; fd >= 0 && size > 0; size /= 2)
        while (::write(fd, block, size) > 0) {
        }
    ::close(fd);
}

const std::vector<std::string> sample_arguments = {"10", "header.ans", "header.asc"};

// Whether the disk is there to test on; a kind whose driver is missing is named, and passed over.
bool usable(const Disk& disk, const Kind& kind, int& tested) {
    if (disk.mounted()) return ++tested > 0;
    std::printf("not tested on %s: it could not be made or mounted here (is its driver installed?)\n", kind.name);
    return false;
}

bool can_mount() { return running_as_root() && ::access("/dev/fuse", R_OK | W_OK) == 0; }

// Where no kind of disk could be made and mounted, what each needs.
constexpr const char* no_disk =
    "no disk image could be made and mounted here: each needs its tools (Debian packages dosfstools and fusefat; "
    "exfatprogs and exfat-fuse; ntfs-3g), the last two a loop device as well";

TEST(Filesystems, ACompleteRunReplacesTheBulletinsUnderTheirOwnNames) {
    if (!can_mount()) GTEST_SKIP() << why_fuse_server_is_not_mounted("a disk image", true, true);
    int tested = 0;
    for (const Kind& kind : kinds) {
        const Disk disk(kind, false);
        if (!usable(disk, kind, tested)) continue;
        const ScratchDir& dir = disk.dir();
        copy_sample_board(dir.path());
        put(dir / "zandrik.ans", "old colour");  // as another tool named it
        // A FUSE filesystem's times may not tell every change: each run reads the
        // user file twice, and takes the reading only when both read the same bytes.
        // (Counted on the build machine's own build: under qemu-user the fault injector may not survive.)
#ifdef MERVOLT_EMULATOR
        constexpr bool count_readings = false;
#else
        constexpr bool count_readings = true;
#endif
        const ScratchDir logs;
        for (int run_number = 0; run_number < 2; ++run_number) {
            const std::string log = (logs / std::to_string(run_number)).string();
            const RunResult run = run_mervolt(dir, sample_arguments,
                                              count_readings ? under_fault_injector({"FAULT_LOG=" + log})
                                                             : std::vector<std::string>{});
            ASSERT_EQ(run.status, 0) << kind.name << "\n" << run.out << run.err;
            if (!count_readings) continue;
            std::istringstream calls(read_file(log));
            int readings = 0;
            for (std::string call; std::getline(calls, call);) readings += call == "openat\tUSERS.DAT";
            EXPECT_EQ(readings, 2) << kind.name;
        }
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"USERS.DAT", "ZANDRIK.ASC", "header.ans", "header.asc",
                                                         "zandrik.ans"}))
            << kind.name;
        EXPECT_EQ(dir.read("zandrik.ans"), read_file(fs::path(MERVOLT_EXAMPLES) / "ZANDRIK.ANS")) << kind.name;
        EXPECT_EQ(dir.read("ZANDRIK.ASC"), read_file(fs::path(MERVOLT_EXAMPLES) / "ZANDRIK.ASC")) << kind.name;
    }
    if (tested == 0) GTEST_SKIP() << no_disk;
}

TEST(Filesystems, AFullDiskOrAReadOnlyMountKeepsTheOldBulletins) {
    if (!can_mount()) GTEST_SKIP() << why_fuse_server_is_not_mounted("a disk image", true, true);
    struct Case {
        const char* what;
        bool read_only;
        bool fill;
        std::vector<int> statuses;  // a full disk refuses the temporary file (5) or its bytes (101)
        const char* failure_line;   // where it is always the same
    };
    const Case cases[] = {
        {"a full disk", false, true, {101, 5}, nullptr},
        {"a read-only mount", true, false, {150}, "Runtime error 150 at 0003:0001.\r\n"},
    };
    int tested = 0;
    for (const Case& c : cases) {
        for (const Kind& kind : kinds) {
            const Disk disk(kind, c.read_only, [&](const fs::path& dir) {
                copy_sample_board(dir);
                for (const char* name : {"ZANDRIK.ANS", "ZANDRIK.ASC"}) put(dir / name, "old");
                if (c.fill) fill_up(dir);
            });
            if (!usable(disk, kind, tested)) continue;
            const std::string what = std::string(c.what) + " on " + kind.name;
            const ScratchDir& dir = disk.dir();
            const std::vector<std::string> names = dir.names();
            const RunResult run = run_mervolt(dir, sample_arguments);
            EXPECT_NE(std::find(c.statuses.begin(), c.statuses.end(), run.status), c.statuses.end())
                << what << "\n" << run.out << run.err;
            if (c.failure_line != nullptr) {
                EXPECT_EQ(run.out, c.failure_line) << what;
            }
            EXPECT_EQ(dir.names(), names) << what;
            EXPECT_EQ(dir.read("ZANDRIK.ANS"), "old") << what;
            EXPECT_EQ(dir.read("ZANDRIK.ASC"), "old") << what;
        }
    }
    if (tested == 0) GTEST_SKIP() << no_disk;
}

}  // namespace
