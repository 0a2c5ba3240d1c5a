#include "dosbox.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr auto Patience = std::chrono::seconds(120);

// Fast and silent: no sound, no window, as fast as the host allows.
std::string configuration(const ScratchDir& board, const ScratchDir& work) {
    // The mounts come before the last line, since RUN.BAT lies on E: and uses C: and D: itself.
    return "[sdl]\noutput=surface\n"
           "[dosbox]\nmemsize=16\n"
           "[cpu]\ncore=auto\ncycles=max\n"
           "[mixer]\nnosound=true\n"
           "[speaker]\npcspeaker=false\ntandy=off\n"
           "[autoexec]\n"
           "mount c \"" + board.path().string() + "\"\n"
           "mount d \"" + fs::path(MERVOLT_DOS_IMAGE).parent_path().string() + "\"\n"
           "mount e \"" + work.path().string() + "\"\n"
           "E:\\RUN.BAT\n";
}

// SCREEN.COM: writes page 0 of the colour text screen (B800h, 4,000 bytes)
// and then the cursor (its column, its row) to E:\SCREEN.BIN. From NASM:
//
//         org 100h
//         mov ah,3                ; the cursor of page 0: DH row, DL column
//         xor bh,bh
//         int 10h
//         mov [cursor],dx
//         mov ah,3Ch              ; create E:\SCREEN.BIN
//         xor cx,cx
//         mov dx,fname
//         int 21h
//         jc .done
//         mov bx,ax
//         push ds
//         mov ax,0B800h
//         mov ds,ax
//         xor dx,dx
//         mov cx,4000
//         mov ah,40h
//         int 21h
//         pop ds
//         mov dx,cursor
//         mov cx,2
//         mov ah,40h
//         int 21h
//         mov ah,3Eh
//         int 21h
// .done:  mov ax,4C00h
//         int 21h
// fname   db "E:\SCREEN.BIN",0
// cursor  dw 0
constexpr unsigned char screen_com[] = {
    0xb4, 0x03, 0x30, 0xff, 0xcd, 0x10, 0x89, 0x16, 0x48, 0x01, 0xb4, 0x3c, 0x31, 0xc9, 0xba, 0x3a, 0x01, 0xcd, 0x21,
    0x72, 0x20, 0x89, 0xc3, 0x1e, 0xb8, 0x00, 0xb8, 0x8e, 0xd8, 0x31, 0xd2, 0xb9, 0xa0, 0x0f, 0xb4, 0x40, 0xcd, 0x21,
    0x1f, 0xba, 0x48, 0x01, 0xb9, 0x02, 0x00, 0xb4, 0x40, 0xcd, 0x21, 0xb4, 0x3e, 0xcd, 0x21, 0xb8, 0x00, 0x4c, 0xcd,
    0x21, 0x45, 0x3a, 0x5c, 0x53, 0x43, 0x52, 0x45, 0x45, 0x4e, 0x2e, 0x42, 0x49, 0x4e, 0x00, 0x00, 0x00};

// CURSOR.COM: sets the cursor of page 0 to row 24, column 80, one past the
// row's end. From NASM:
//
//         org 100h
//         mov ah,2
//         xor bh,bh
//         mov dx,1850h            ; DH row 24, DL column 80
//         int 10h
//         mov ax,4C00h
//         int 21h
constexpr unsigned char cursor_com[] = {0xb4, 0x02, 0x30, 0xff, 0xba, 0x50, 0x18, 0xcd, 0x10, 0xb8, 0x00, 0x4c, 0xcd, 0x21};

// DOS's batch files can only ask whether ERRORLEVEL is at least a number: ask
// from 255 down, and write down the first that holds. The screen is cleared
// before the runs and kept after them.
std::string batch_file(std::string_view arguments, int runs, bool cursor_past_the_last_column) {
    std::string batch = "@ECHO OFF\r\nC:\r\nCD \\\r\nCLS\r\n";
    if (cursor_past_the_last_column) batch += "E:\\CURSOR.COM\r\n";
    for (int run = 0; run < runs; ++run)
        batch += "D:\\" + fs::path(MERVOLT_DOS_IMAGE).filename().string() + " " + std::string(arguments) +
                 " > E:\\OUT.TXT\r\n";
    for (int level = 255; level >= 1; --level)
        batch += "IF ERRORLEVEL " + std::to_string(level) + " GOTO S" + std::to_string(level) + "\r\n";
    batch += "ECHO 0 > E:\\STATUS.TXT\r\nGOTO SCREEN\r\n";
    for (int level = 255; level >= 1; --level)
        batch += ":S" + std::to_string(level) + "\r\nECHO " + std::to_string(level) + " > E:\\STATUS.TXT\r\nGOTO SCREEN\r\n";
    batch += ":SCREEN\r\nE:\\SCREEN.COM\r\nEXIT\r\n";
    return batch;
}

}  // namespace

DosRun run_in_dosbox(const ScratchDir& board, std::string_view arguments, int runs,
                     bool cursor_past_the_last_column) {
    const ScratchDir work;
    work.write("RUN.BAT", batch_file(arguments, runs, cursor_past_the_last_column));
    work.write("CURSOR.COM", std::string(reinterpret_cast<const char*>(cursor_com), sizeof cursor_com));
    work.write("SCREEN.COM", std::string(reinterpret_cast<const char*>(screen_com), sizeof screen_com));
    work.write("dosbox.conf", configuration(board, work));

    const std::string conf = (work / "dosbox.conf").string();
    const std::string log = (work / "dosbox.log").string();
    // DOSBox keeps a configuration of its own in the home directory: give it the work drive.
    const std::string home = "HOME=" + work.path().string();
    std::vector<std::string> environment = {home, "SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"};
    for (char** variable = environ; *variable != nullptr; ++variable)
        if (!std::string_view(*variable).starts_with("HOME=")) environment.emplace_back(*variable);
    std::vector<char*> envp;
    for (std::string& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);

    std::vector<std::string> words = {DOSBOX, "-conf", conf, "-noconsole"};
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid;
    const int spawned = posix_spawn(&pid, DOSBOX, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot start " DOSBOX);

    const auto deadline = std::chrono::steady_clock::now() + Patience;
    int wait_status = 0;
    while (waitpid(pid, &wait_status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &wait_status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    DosRun run;
    run.out = work.read("OUT.TXT");
    run.log = work.read("dosbox.log");
    if (work.exists("STATUS.TXT")) run.status = std::stoi(work.read("STATUS.TXT"));
    if (work.exists("SCREEN.BIN")) run.screen = work.read("SCREEN.BIN");
    return run;
}
