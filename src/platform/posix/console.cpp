// The console, the keyboard break and the signals that end a run.
//
// The console is standard error, written unbuffered with CR LF as the run
// gives it. A break only sets a flag; the next console write, or a slow call
// it interrupts, acts on it. Any other signal that would end the process takes
// the temporary file of an unfinished bulletin along first.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "platform/posix/posix_host.h"

namespace host {
namespace {

volatile std::sig_atomic_t break_pending = 0;

// Those of the signals that end a process which a program may catch, but the
// break; SIGXFSZ is ignored instead, so that a file too large fails its write.
constexpr int termination_signals[] = {SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2,
                                       SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF};

// The signal whose handler is going in now, and whether it came meanwhile:
// until the old disposition is known, its handler only notes it.
volatile std::sig_atomic_t installing = 0;
volatile std::sig_atomic_t arrived_while_installing = 0;

// The break and the signals that end a process.
sigset_t termination_mask() {
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGINT);
    for (const int signal_number : termination_signals) sigaddset(&mask, signal_number);
    return mask;
}

extern "C" void on_break(int signal_number) {
    if (signal_number == installing)
        arrived_while_installing = 1;
    else
        break_pending = 1;
}

// Killed mid-bulletin: take the temporary file along, then die of the signal as usual.
extern "C" void on_termination(int signal_number) {
    if (signal_number == installing) {
        arrived_while_installing = 1;
        return;
    }
    posix::remove_temporary_file();
    posix::release_board_lock();
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);  // held until the handler returns, then it ends the process
}

// Installs `handler` for `signal_number`, unless whoever started us left it
// ignored: under nohup, or as a background job of a script, it stays so.
// One call a signal: the handler goes in, and where the old disposition was
// to ignore it, that goes back. Until then the handler only notes a signal
// that comes: dropped where it was ignored, as it would have been, acted on
// once the handler is in otherwise. No call holds the signals meanwhile.
void catch_unless_ignored(int signal_number, void (*handler)(int)) {
    struct sigaction action{};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    for (const int held : termination_signals) sigaddset(&action.sa_mask, held);
    action.sa_flags = 0;  // no SA_RESTART: a break must reach an open or read that waits on a slow disk
    struct sigaction old{};
    arrived_while_installing = 0;
    installing = signal_number;
    const bool ignored = ::sigaction(signal_number, &action, &old) == 0 && old.sa_handler == SIG_IGN;
    if (ignored) ::sigaction(signal_number, &old, nullptr);
    installing = 0;
    if (!ignored && arrived_while_installing) handler(signal_number);
    arrived_while_installing = 0;
}

// SIGPIPE is ignored as the console or a preview's standard output is first
// written, so that a pipe whose reader is gone fails its write and the run
// goes on to its end. Only those can be pipes: the bulletins, the lock file
// and what is read are regular files. A run that writes to neither never asks.
void ignore_broken_pipes() {
    static bool ignored = false;
    if (ignored) return;
    ::signal(SIGPIPE, SIG_IGN);
    ignored = true;
}

void write_all_raw(int fd, std::string_view text) {
    ignore_broken_pipes();
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;  // the console is gone: nothing to tell anyone
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

// Standard output and error, each: whether it is the system's journal (its
// device and inode are what $JOURNAL_STREAM names), and whether the next
// byte written to it begins a line.
struct Stream {
    bool journal = false;
    bool at_line_start = true;
};
Stream streams[STDERR_FILENO + 1];
bool failing = false;  // a failure is being reported: the journal takes its lines at error priority

bool is_journal(int fd, const char* journal_stream) {
    struct stat status;
    if (journal_stream == nullptr || ::fstat(fd, &status) != 0) return false;
    // "DEVICE:INODE", both in decimal.
    unsigned long long device = 0;
    unsigned long long inode = 0;
    const char* at = journal_stream;
    for (; *at >= '0' && *at <= '9'; ++at) device = device * 10 + static_cast<unsigned>(*at - '0');
    if (*at++ != ':') return false;
    for (; *at >= '0' && *at <= '9'; ++at) inode = inode * 10 + static_cast<unsigned>(*at - '0');
    return *at == '\0' && device == status.st_dev && inode == status.st_ino;
}

void write_all(int fd, std::string_view text) {
    if (text.empty()) return;
    Stream& stream = streams[fd];
    if (failing && stream.journal && stream.at_line_start) write_all_raw(fd, "<3>");
    stream.at_line_start = text.back() == '\n';
    write_all_raw(fd, text);
}

}  // namespace

namespace single {

void console_bytes(std::string_view text) { write_all(STDERR_FILENO, text); }

bool break_pending() { return host::break_pending != 0; }

bool drop_typed_ahead() {
    if (::isatty(STDIN_FILENO)) {
        ::signal(SIGTTOU, SIG_IGN);  // flushing a terminal we run in the background of
        ::tcflush(STDIN_FILENO, TCIFLUSH);
    }
    return true;
}

}  // namespace single

void start() {
    // A standard stream the run was started without is taken by /dev/null,
    // read only: no file the run opens takes its number, and a preview written
    // to a standard output that is not there fails as any write does.
    // One question for the three: poll() marks a number no file holds POLLNVAL.
    struct pollfd standard[3] = {{STDIN_FILENO, 0, 0}, {STDOUT_FILENO, 0, 0}, {STDERR_FILENO, 0, 0}};
    const bool polled = ::poll(standard, 3, 0) >= 0;
    for (int stream = STDIN_FILENO; stream <= STDERR_FILENO; ++stream)
        if (polled ? (standard[stream].revents & POLLNVAL) != 0 : ::fcntl(stream, F_GETFD) < 0 && errno == EBADF)
            (void)::open("/dev/null", O_RDONLY);
    const char* const journal_stream = std::getenv("JOURNAL_STREAM");
    streams[STDOUT_FILENO].journal = is_journal(STDOUT_FILENO, journal_stream);
    streams[STDERR_FILENO].journal = is_journal(STDERR_FILENO, journal_stream);
    catch_unless_ignored(SIGINT, on_break);
    for (const int signal_number : termination_signals) catch_unless_ignored(signal_number, on_termination);
    ::signal(SIGXFSZ, SIG_IGN);
    posix::arm_mapping_faults();
    posix::act_as_owner_of_current_directory();
}

std::span<const std::string_view> arguments(char** argv, std::span<std::string_view> room) {
    return arguments_as_given(argv, room);
}

void output_write(std::string_view text) { write_all(STDOUT_FILENO, text); }

void begin_failure_report() { failing = true; }

File standard_output() {
    ignore_broken_pipes();
    return {STDOUT_FILENO, FileId::StandardOutput, "standard output"};
}

bool is_standard_output(const File& file) {
    struct stat output;
    struct stat other;
    return ::fstat(STDOUT_FILENO, &output) == 0 && ::fstat(static_cast<int>(file.handle), &other) == 0 &&
           output.st_dev == other.st_dev && output.st_ino == other.st_ino;
}

// No name is a device's here: a device node in the board directory is refused as the bulletin is made.
bool names_a_device(std::string_view) { return false; }

void ignore_breaks() {
    ::signal(SIGINT, SIG_IGN);
    break_pending = 0;
}

void exit_process(int status) {
    posix::act_as_self();
    posix::release_board_lock();
    std::exit(status);
}

void sleep_a_tenth_of_a_second() {
    posix::on_interrupted();
    struct timespec tenth{0, 100'000'000};
    // A break cuts it short, and is acted on.
    if (::nanosleep(&tenth, &tenth) != 0) posix::on_interrupted();
}

namespace posix {

void on_interrupted() { act_on_pending_break(); }

void hold_termination_signals(sigset_t& saved) {
    const sigset_t held = termination_mask();
    ::sigprocmask(SIG_BLOCK, &held, &saved);
}

void release_termination_signals(const sigset_t& saved) { ::sigprocmask(SIG_SETMASK, &saved, nullptr); }

}  // namespace posix
}  // namespace host
