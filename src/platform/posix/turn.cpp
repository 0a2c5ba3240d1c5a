// The board directory's turn: one run at a time writes its bulletins.
//
// The turn is a lock on the board directory itself, which the kernel lets go
// however the process ends, SIGKILL and a crash included: no lock file is
// left behind for the next night to trip over.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/posix_host.h"

namespace host {
namespace {

int board_directory = -1;  // held open, and locked, until the process ends
bool held = false;

}  // namespace

bool try_take_turn() {
    if (board_directory < 0) board_directory = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A directory that cannot be opened or locked here is this run's alone.
    if (board_directory < 0) return true;
    while (::flock(board_directory, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return false;
        if (errno != EINTR) return true;
        posix::on_interrupted();
    }
    held = true;
    return true;
}

bool posix::turn_is_held() { return held; }

}  // namespace host
