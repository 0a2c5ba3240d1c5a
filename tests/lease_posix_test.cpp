// A file under a lease, as Samba's oplocks and an NFS server's delegations
// hold one: the run waits for the holder to let go, as a plain open does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <csignal>

#include "bulletin_board.h"
#include "expected_bulletin.h"
#include "posix_scratch.h"

namespace {

namespace fs = std::filesystem;

int leased_fd = -1;

// The holder's answer to the kernel's "let go": after a while, it does.
void let_go(int) {
    ::usleep(300'000);
    (void)::fcntl(leased_fd, F_SETLEASE, F_UNLCK);
}

// A process that holds a write lease on `path` and gives it back 0.3 s after it is asked to.
class LeaseHolder {
public:
    explicit LeaseHolder(const fs::path& path) {
        int ready[2];
        if (::pipe(ready) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            std::signal(SIGIO, let_go);
            leased_fd = ::open(path.c_str(), O_RDWR);
            const char held = leased_fd >= 0 && ::fcntl(leased_fd, F_SETLEASE, F_WRLCK) == 0 ? 'y' : 'n';
            (void)!::write(ready[1], &held, 1);
            for (;;) ::pause();
        }
        ::close(ready[1]);
        char held = 'n';
        held_ = ::read(ready[0], &held, 1) == 1 && held == 'y';
        ::close(ready[0]);
    }
    ~LeaseHolder() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    LeaseHolder(const LeaseHolder&) = delete;
    LeaseHolder& operator=(const LeaseHolder&) = delete;
    [[nodiscard]] bool held() const { return held_; }

private:
    pid_t pid_ = -1;
    bool held_ = false;
};

const std::vector<Row> two_rows = {{"SYSOP", "HQ", 120, 7}, {"Caller", "Somewhere", 30, 2}};

TEST(Leases, AUserFileUnderALeaseIsReadOnceItsHolderLetsGo) {
    const Board dir;
    const LeaseHolder holder(dir / "USERS.DAT");
    if (!holder.held()) GTEST_SKIP() << "the scratch filesystem gives no leases here";
    const auto start = std::chrono::steady_clock::now();
    const RunResult run = run_mervolt(dir, {"2"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(dir.read("ZANDRIK.ASC"), plain_bulletin(two_rows));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300)) << "the run did not wait";
}

TEST(Leases, AnOldBulletinUnderALeaseKeepsItsAttributes) {
    const Board dir;
    dir.write("ZANDRIK.ANS", "old colour");
    const fs::path bulletin = dir / "ZANDRIK.ANS";
    if (::setxattr(bulletin.c_str(), "user.shown-by", "door 3", 6, 0) != 0)
        GTEST_SKIP() << "the scratch filesystem keeps no user attributes";
    const LeaseHolder holder(bulletin);
    if (!holder.held()) GTEST_SKIP() << "the scratch filesystem gives no leases here";
    const RunResult run = run_mervolt(dir, {"2"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(dir.read("ZANDRIK.ANS"), colour_bulletin(two_rows));
    char value[16] = {};
    EXPECT_EQ(::getxattr(bulletin.c_str(), "user.shown-by", value, sizeof value), 6);
    EXPECT_STREQ(value, "door 3");
}

}  // namespace
