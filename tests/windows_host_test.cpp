// The Windows host's own faults, as Windows (or wine) really gives them: a file
// another program holds without sharing, a read-only attribute set by hand.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "bulletin_board.h"
#include "expected_bulletin.h"

namespace {

namespace fs = std::filesystem;

// Holds a file open, sharing nothing, for as long as it lives: as a board or an
// editor might hold a header or a bulletin.
class HeldFile {
public:
    explicit HeldFile(const fs::path& path)
        : handle_(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ~HeldFile() { let_go(); }
    void let_go() {
        if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;
    [[nodiscard]] bool held() const { return handle_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle_;
};

TEST(WindowsHost, AHeaderHeldWithoutSharingIsAccessDenied) {
    Board dir("SYSOP | HQ | 120 | 7 | 0\n");
    dir.write("ZANDRIK.ANS", "old colour");
    dir.write("top.ans", "header\r\n");
    const HeldFile held(dir / "top.ans");
    ASSERT_TRUE(held.held());
    const RunResult run = run_mervolt(dir, {"1", "top.ans"});
    EXPECT_EQ(run.status, 5);
    EXPECT_EQ(run.out, "Runtime error 005 at 0002:0001.\r\n");
    EXPECT_EQ(console_after_banner(run), progress("top.ans: access denied (open)\r\n"));
    EXPECT_EQ(dir.read("ZANDRIK.ANS"), "old colour");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"USERS.DAT", "ZANDRIK.ANS", "top.ans"}));
}

TEST(WindowsHost, ABulletinHeldOpenIsReplacedOnceItsReaderLetsGo) {
    // A board shows a caller the bulletin from a file it holds open: the run
    // waits for it, says so, and replaces the bulletin once it is let go.
    Board dir("SYSOP | HQ | 120 | 7 | 0\n");
    dir.write("ZANDRIK.ANS", "old colour");
    HeldFile held(dir / "ZANDRIK.ANS");
    ASSERT_TRUE(held.held());
    std::thread reader([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        held.let_go();
    });
    const RunResult run = run_mervolt(dir, {"1"});
    reader.join();
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(console_after_banner(run),
              progress("held open by another program, waiting for it to let go...done!\r\nZANDRIK.ASC...done!\r\n"));
    EXPECT_EQ(dir.read("ZANDRIK.ANS"), colour_bulletin({{"SYSOP", "HQ", 120, 7}}));
}

TEST(WindowsHost, ABulletinHeldOpenForHalfAMinuteIsNotReplaced) {
    Board dir("SYSOP | HQ | 120 | 7 | 0\n");
    dir.write("ZANDRIK.ANS", "old colour");
    const HeldFile held(dir / "ZANDRIK.ANS");
    ASSERT_TRUE(held.held());
    const RunResult run = run_mervolt(dir, {"1"});
    EXPECT_EQ(run.status, 5);
    EXPECT_EQ(run.out, "Runtime error 005 at 0003:0008.\r\n");
    EXPECT_EQ(console_after_banner(run),
              progress("held open by another program, waiting for it to let go...ZANDRIK.ANS: access denied (replace)\r\n"));
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"USERS.DAT", "ZANDRIK.ANS"})) << "no temporary file left";
}

TEST(WindowsHost, TheReadOnlyAttributeRefusesTheBulletin) {
    Board dir("SYSOP | HQ | 120 | 7 | 0\n");
    dir.write("ZANDRIK.ASC", "old plain");
    ASSERT_TRUE(::SetFileAttributesW((dir / "ZANDRIK.ASC").c_str(), FILE_ATTRIBUTE_READONLY));
    const RunResult run = run_mervolt(dir, {"1"});
    EXPECT_EQ(run.status, 5);
    EXPECT_EQ(run.out, "Runtime error 005 at 0004:0001.\r\n");
    EXPECT_EQ(dir.read("ZANDRIK.ANS"), colour_bulletin({{"SYSOP", "HQ", 120, 7}}));
    ::SetFileAttributesW((dir / "ZANDRIK.ASC").c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(dir.read("ZANDRIK.ASC"), "old plain");
}

TEST(WindowsHost, OnlyDiskFilesAreRead) {
    // A pipe whose server never writes, or a device, would hold the nightly event for ever.
    const std::string pipe_name = "\\\\.\\pipe\\mervolt-test-" + std::to_string(::GetCurrentProcessId());
    const HANDLE pipe = ::CreateNamedPipeA(pipe_name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                                           4096, 4096, 0, nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    for (const std::string& header : {pipe_name, std::string("NUL"), std::string("AUX"), std::string("COM1")}) {
        Board dir("SYSOP | HQ | 120 | 7 | 0\n");
        dir.write("ZANDRIK.ANS", "old colour");
        const RunResult run = run_mervolt(dir, {"1", header});
        EXPECT_EQ(run.status, 5) << header;
        EXPECT_EQ(run.out, "Runtime error 005 at 0002:0001.\r\n") << header;
        EXPECT_EQ(console_after_banner(run), progress(header + ": not a regular file\r\n")) << header;
        EXPECT_EQ(dir.read("ZANDRIK.ANS"), "old colour") << header;
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"USERS.DAT", "ZANDRIK.ANS"})) << header;
    }
    ::CloseHandle(pipe);
}

TEST(WindowsHost, AHeaderNamingTheBulletinByAnotherSpellingCopiesNothing) {
    const std::vector<Row> rows = {{"SYSOP", "HQ", 120, 7}};
    for (const bool hard_link : {false, true}) {
        Board dir("SYSOP | HQ | 120 | 7 | 0\n");
        dir.write("ZANDRIK.ASC", "old plain\r\n");
        dir.write("top.ans", "hi\r\n");
        std::string spelling = "\\\\?\\" + fs::absolute(dir / "ZANDRIK.ASC").string();
        if (hard_link) {
            ASSERT_TRUE(::CreateHardLinkW((dir / "plain.lnk").c_str(), (dir / "ZANDRIK.ASC").c_str(), nullptr));
            spelling = "plain.lnk";
        }
        const RunResult run = run_mervolt(dir, {"1", "top.ans", spelling});
        ASSERT_EQ(run.status, 0) << spelling << run.out << run.err;
        EXPECT_EQ(dir.read("ZANDRIK.ASC"), plain_bulletin(rows)) << spelling;
    }
}

TEST(WindowsHost, ABulletinThatIsALinkIsWrittenThroughAndStays) {
    Board dir("SYSOP | HQ | 120 | 7 | 0\n");
    dir.write("shown.ans", "old colour");
    std::error_code error;
    fs::create_symlink("shown.ans", dir / "ZANDRIK.ANS", error);
    if (error || !fs::exists(dir / "ZANDRIK.ANS")) {
        // Under wine, a link of the host's own, made by its ln where wine keeps the directory.
        using UnixName = char*(CDECL*)(const WCHAR*);
        const auto unix_name = reinterpret_cast<UnixName>(
            reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
        if (const char* unix_path = unix_name == nullptr ? nullptr : unix_name(dir.path().c_str()))
            (void)std::system(("start /wait /unix /bin/ln -s shown.ans \"" + std::string(unix_path) + "/ZANDRIK.ANS\"").c_str());
    }
    if (!fs::exists(dir / "ZANDRIK.ANS")) GTEST_SKIP() << "cannot make a symbolic link here";
    ASSERT_EQ(dir.read("ZANDRIK.ANS"), "old colour");
    const RunResult run = run_mervolt(dir, {"1"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    // What the link leads to is the new bulletin, and the link still leads there.
    EXPECT_EQ(dir.read("shown.ans"), colour_bulletin({{"SYSOP", "HQ", 120, 7}}));
    dir.write("shown.ans", "changed since");
    EXPECT_EQ(dir.read("ZANDRIK.ANS"), "changed since");
    // The library's remove_all loops on a link of the host's own under wine: the link goes first.
    EXPECT_TRUE(::DeleteFileW((dir / "ZANDRIK.ANS").c_str()));
}

TEST(WindowsHost, TheTemporaryFilesOfKilledRunsAreRemoved) {
    Board dir("SYSOP | HQ | 120 | 7 | 0\n");
    for (const char* left : {"ZANDRIK.ANS.4242-0.tmp", "ZANDRIK.ASC.17-3.tmp", "zandrik.ans.9-12.tmp"}) dir.write(left, "half");
    // Not of this program's making: kept.
    for (const char* kept : {"ZANDRIK.ANS.backup.tmp", "ZANDRIK.ANS.12-.tmp", "OTHER.ANS.4242-0.tmp"}) dir.write(kept, "kept");
    const RunResult run = run_mervolt(dir, {"1"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"OTHER.ANS.4242-0.tmp", "USERS.DAT", "ZANDRIK.ANS",
                                                     "ZANDRIK.ANS.12-.tmp", "ZANDRIK.ANS.backup.tmp", "ZANDRIK.ASC"}));
}

}  // namespace
