// The Windows host's own faults, as Windows (or wine) really gives them: a file
// another program holds without sharing, a read-only attribute set by hand, a
// user file on a network drive.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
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

TEST(WindowsHost, AnyNameTheHostOpensAsADeviceIsRefusedAsABulletinsName) {
    // The console's own names open the console, whatever stands in the directory.
    for (const std::string name : {"CONOUT$", "CONIN$", "conout$"}) {
        Board dir("SYSOP | HQ | 120 | 7 | 0\n");
        const RunResult run = run_mervolt(dir, {"--as", name, "1"});
        EXPECT_EQ(run.status, 1) << name << run.err;
        EXPECT_TRUE(run.err.ends_with("not a device: " + name + "\r\n")) << name << run.err;
        EXPECT_EQ(dir.names(), std::vector<std::string>{"USERS.DAT"}) << name;
    }
}

TEST(WindowsHost, AHeaderNamingTheBulletinByAnotherSpellingCopiesNothing) {
    const std::vector<Row> rows = {{"SYSOP", "HQ", 120, 7}};
    for (const bool hard_link : {false, true}) {
        Board dir("SYSOP | HQ | 120 | 7 | 0\n");
        dir.write("ZANDRIK.ASC", "old plain\r\n");
        dir.write("top.ans", "hi\r\n");
        const std::string whole = fs::absolute(dir / "ZANDRIK.ASC").string();
        std::string forward = whole;
        std::replace(forward.begin(), forward.end(), '\\', '/');
        std::vector<std::string> spellings = {"\\\\?\\" + whole, "\\\\.\\" + whole, "//./" + forward};
        if (hard_link) {
            ASSERT_TRUE(::CreateHardLinkW((dir / "plain.lnk").c_str(), (dir / "ZANDRIK.ASC").c_str(), nullptr));
            spellings = {"plain.lnk"};
        }
        for (const std::string& spelling : spellings) {
            // Twice: a bulletin that copied itself would grow. (A hard link keeps the old bulletin's file.)
            for (int night = 0; night < (hard_link ? 1 : 2); ++night) {
                const RunResult run = run_mervolt(dir, {"1", "top.ans", spelling});
                ASSERT_EQ(run.status, 0) << spelling << run.out << run.err;
                EXPECT_EQ(dir.read("ZANDRIK.ASC"), plain_bulletin(rows)) << spelling;
            }
        }
    }
}

TEST(WindowsHost, ABulletinThatIsALinkIsWrittenThroughAndStays) {
    // The far_file file by a plain name, by one no ANSI code page holds, and at the end of a path too long for MAX_PATH.
    const fs::path deep = fs::path(std::string(120, 'd')) / std::string(120, 'e') / std::string(120, 'f');
    for (const fs::path& far_file : {fs::path("shown.ans"), fs::path(u8"日本.ans"), deep / "far.ans"}) {
        Board dir("SYSOP | HQ | 120 | 7 | 0\n");
        fs::create_directories(dir.path() / far_file.parent_path());
        { std::ofstream(dir.path() / far_file, std::ios::binary) << "old colour"; }
        const std::u8string text = far_file.generic_u8string();
        if (!make_link(dir, "ZANDRIK.ANS", {reinterpret_cast<const char*>(text.data()), text.size()}))
            GTEST_SKIP() << "cannot make a symbolic link here";
        ASSERT_EQ(read_file(dir.path() / far_file), "old colour");
        ASSERT_GE(fs::absolute(dir.path() / far_file).native().size(), far_file == deep / "far.ans" ? 300u : 0u);
        for (int night = 0; night < 2; ++night) {
            const RunResult run = run_mervolt(dir, {"1"});
            ASSERT_EQ(run.status, 0) << run.out << run.err;
            // What the link leads to is the new bulletin, and the link still leads there.
            EXPECT_EQ(read_file(dir.path() / far_file), colour_bulletin({{"SYSOP", "HQ", 120, 7}})) << far_file;
        }
        { std::ofstream(dir.path() / far_file, std::ios::binary) << "changed since"; }
        EXPECT_EQ(dir.read("ZANDRIK.ANS"), "changed since") << far_file;
        // Listed by hand: the library's listing of a path this long lists the current directory under wine.
        std::vector<std::wstring> beside;
        WIN32_FIND_DATAW found;
        const std::wstring pattern = L"\\\\?\\" + fs::absolute(dir.path() / far_file).parent_path().wstring() + L"\\*";
        const HANDLE search = ::FindFirstFileW(pattern.c_str(), &found);
        ASSERT_NE(search, INVALID_HANDLE_VALUE);
        do {
            if (std::wcscmp(found.cFileName, L".") != 0 && std::wcscmp(found.cFileName, L"..") != 0)
                beside.push_back(found.cFileName);
        } while (::FindNextFileW(search, &found));
        ::FindClose(search);
        EXPECT_EQ(beside.size(), far_file.has_parent_path() ? 1u : 4u) << far_file;
        // The library's remove_all loops on a link of the host's own under wine: the link goes first.
        EXPECT_TRUE(::DeleteFileW((dir / "ZANDRIK.ANS").c_str()));
    }
}

TEST(WindowsHost, ALockNameTakenByAnotherObjectIsNoFreeLock) {
    Board dir("SYSOP | HQ | 120 | 7 | 0\n");
    dir.write("ZANDRIK.ANS", "old colour");
    const HANDLE directory = ::CreateFileW(dir.path().c_str(), FILE_READ_ATTRIBUTES, 7, nullptr, OPEN_EXISTING,
                                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(directory, INVALID_HANDLE_VALUE);
    BY_HANDLE_FILE_INFORMATION info;
    ASSERT_TRUE(::GetFileInformationByHandle(directory, &info));
    ::CloseHandle(directory);
    char name[64];
    std::snprintf(name, sizeof name, "Global\\mervolt-%08lx-%08lx%08lx", info.dwVolumeSerialNumber,
                  info.nFileIndexHigh, info.nFileIndexLow);
    const HANDLE squatter = ::CreateEventA(nullptr, TRUE, FALSE, name);
    ASSERT_NE(squatter, nullptr);
    const RunResult run = run_mervolt(dir, {"1"});
    ::CloseHandle(squatter);
    EXPECT_EQ(run.status, 33);
    EXPECT_EQ(run.out, "Runtime error 033 at 0005:0001.\r\n");
    EXPECT_TRUE(run.err.ends_with("the board directory: its lock's name is taken by another account or program\r\n"))
        << run.err;
    EXPECT_EQ(dir.read("ZANDRIK.ANS"), "old colour");
}

TEST(WindowsHost, TheTemporaryFilesOfKilledRunsAreRemoved) {
    Board dir("SYSOP | HQ | 120 | 7 | 0\n");
    for (const char* left : {"ZANDRIK.ANS.4242-0.tmp", "ZANDRIK.ASC.17-3.tmp", "zandrik.ans.9-12.tmp"}) dir.write(left, "half");
    // Not of this program's making, or a live run's (this test's own process stands for one): kept.
    const std::string live = "ZANDRIK.ANS." + std::to_string(::GetCurrentProcessId()) + "-0.tmp";
    for (const std::string& kept : {std::string("ZANDRIK.ANS.backup.tmp"), std::string("ZANDRIK.ANS.12-.tmp"),
                                    std::string("OTHER.ANS.4242-0.tmp"), std::string("ZANDRIK.ANS.+5-0.tmp"), live})
        dir.write(kept, "kept");
    const RunResult run = run_mervolt(dir, {"1"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    std::vector<std::string> expected = {"OTHER.ANS.4242-0.tmp", "USERS.DAT",          "ZANDRIK.ANS",
                                         "ZANDRIK.ANS.+5-0.tmp", "ZANDRIK.ANS.12-.tmp", "ZANDRIK.ANS.backup.tmp",
                                         live,                   "ZANDRIK.ASC"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(dir.names(), expected);
}

// A drive that wine's mount manager presents as a network drive, as winecfg
// sets one up, over a scratch directory of the machine's, for as long as it
// lives; none where that cannot be had (Windows itself has no such call).
class NetworkDrive {
public:
    NetworkDrive() {
        using UnixName = char*(CDECL*)(const wchar_t*);
        const auto unix_name = reinterpret_cast<UnixName>(
            reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name")));
        if (unix_name == nullptr) return;
        char* const unix_path = unix_name(share_.path().c_str());
        if (unix_path == nullptr) return;
        const DWORD used = ::GetLogicalDrives();
        for (wchar_t letter = L'Y'; letter > L'D' && letter_ == 0; --letter)
            if ((used & (1u << (letter - L'A'))) == 0) letter_ = letter;
        if (letter_ != 0 && define(unix_path)) {
            root_[0] = letter_;
            presented_ = ::GetDriveTypeW(root_) == DRIVE_REMOTE;
        }
        ::HeapFree(::GetProcessHeap(), 0, unix_path);
    }
    ~NetworkDrive() {
        if (letter_ != 0) (void)define(nullptr);
    }
    NetworkDrive(const NetworkDrive&) = delete;
    NetworkDrive& operator=(const NetworkDrive&) = delete;

    [[nodiscard]] bool presented() const { return presented_; }

    /// A board in a scratch directory of the drive's.
    [[nodiscard]] std::unique_ptr<Board> board(std::string_view table) const {
        wchar_t saved[MAX_PATH + 1];
        const DWORD length = ::GetEnvironmentVariableW(L"TMP", saved, MAX_PATH + 1);
        ::SetEnvironmentVariableW(L"TMP", root_);  // where scratch directories are made
        auto made = std::make_unique<Board>(table);
        ::SetEnvironmentVariableW(L"TMP", length > 0 && length <= MAX_PATH ? saved : nullptr);
        return made;
    }

private:
    // Wine's mount manager's request to define a drive (or, with no path, to remove it).
    struct UnixDrive {
        ULONG size;
        ULONG type;
        ULONG fs_type;
        DWORD serial;
        ULONGLONG unix_dev;
        WCHAR letter;
        USHORT mount_point_offset;
        USHORT device_offset;
        USHORT label_offset;
    };

    [[nodiscard]] bool define(const char* unix_path) const {
        const HANDLE manager = ::CreateFileW(L"\\\\.\\MountPointManager", GENERIC_READ | GENERIC_WRITE,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (manager == INVALID_HANDLE_VALUE) return false;
        std::string request(sizeof(UnixDrive), '\0');
        UnixDrive drive{};
        drive.type = DRIVE_REMOTE;
        drive.letter = static_cast<WCHAR>(letter_ - L'A' + L'a');
        if (unix_path != nullptr) {
            drive.mount_point_offset = sizeof(UnixDrive);
            request.append(unix_path).push_back('\0');
        }
        drive.size = static_cast<ULONG>(request.size());
        std::memcpy(request.data(), &drive, sizeof drive);
        constexpr DWORD DefineUnixDrive =
            CTL_CODE(ULONG{'m'}, 32, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);
        const BOOL done = ::DeviceIoControl(manager, DefineUnixDrive, request.data(), drive.size, nullptr, 0, nullptr,
                                            nullptr);
        ::CloseHandle(manager);
        return done != 0;
    }

    ScratchDir share_;
    wchar_t letter_ = 0;
    wchar_t root_[4] = L"?:\\";
    bool presented_ = false;
};

TEST(WindowsHost, AUserFileOnANetworkDriveIsNeverShownHalfDone) {
    // The board updates the file in two writes half a second apart, and, as a
    // share's client may, keeps its time as it was: a run begun between the
    // writes finds the file unchanged by its times. On a share they tell
    // nothing for sure: every run that completes shows one version whole.
    const NetworkDrive drive;
    if (!drive.presented()) GTEST_SKIP() << "no network drive here: wine's mount manager presents one, as winecfg does";
    std::string old_table, new_table;
    std::vector<Row> old_rows, new_rows;
    for (int i = 10; i >= 1; --i) {
        old_table += "Old " + std::to_string(i) + " | before | " + std::to_string(100 + i) + " | 1 | 0\n";
        new_table += "New " + std::to_string(i) + " | after | " + std::to_string(200 + i) + " | 2 | 0\n";
        old_rows.push_back({"Old " + std::to_string(i), "before", 100 + i, 1});
        new_rows.push_back({"New " + std::to_string(i), "after", 200 + i, 2});
    }
    const std::string new_version = users(new_table);
    const DWORD half = static_cast<DWORD>(new_version.size() / 2);
    for (int night = 0; night < 3; ++night) {
        const std::unique_ptr<Board> dir = drive.board(old_table);
        const HANDLE file = ::CreateFileW((*dir / "USERS.DAT").c_str(), GENERIC_READ | GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        FILETIME written;
        ASSERT_TRUE(::GetFileTime(file, nullptr, nullptr, &written));
        const HANDLE half_written = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        std::chrono::steady_clock::duration half_done{};
        std::thread board([&] {
            const auto first = std::chrono::steady_clock::now();
            DWORD done = 0;
            (void)::WriteFile(file, new_version.data(), half, &done, nullptr);
            (void)::SetFileTime(file, nullptr, nullptr, &written);
            ::SetEvent(half_written);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            (void)::WriteFile(file, new_version.data() + half, static_cast<DWORD>(new_version.size()) - half, &done,
                              nullptr);
            (void)::SetFileTime(file, nullptr, nullptr, &written);
            half_done = std::chrono::steady_clock::now() - first;
        });
        ::WaitForSingleObject(half_written, INFINITE);
        const RunResult run = run_mervolt(*dir, {"10"});
        board.join();
        ::CloseHandle(half_written);
        ::CloseHandle(file);
        ASSERT_TRUE(run.status == 0 || run.status == 162) << run.status << run.out << run.err;
        // Judged where the load kept the update half done for well under two seconds.
        if (run.status != 0 || half_done >= std::chrono::milliseconds(1500)) continue;
        const std::string shown = dir->read("ZANDRIK.ASC");
        EXPECT_TRUE(shown == plain_bulletin(old_rows) || shown == plain_bulletin(new_rows)) << shown;
    }
}

}  // namespace
