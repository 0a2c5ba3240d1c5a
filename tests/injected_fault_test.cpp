// Every file call of a complete run, failed in turn with each error the host
// can really give there, by the fault injector in front of the real binary.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <iterator>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bulletin_board.h"
#include "expected_bulletin.h"
#include "posix_scratch.h"

namespace {

namespace fs = std::filesystem;

// The files of the run, by the text their paths contain (a temporary bulletin's too).
struct RunFile {
    std::string_view key;
    std::string_view location;  // the file's number in the failure line
    bool bulletin;
};

// The pair of bulletins a run writes: the board's own, or one named with --as.
struct BulletinPair {
    std::string_view colour;
    std::string_view plain;
    std::vector<std::string> options;
};
const BulletinPair board_pair{"ZANDRIK.ANS", "ZANDRIK.ASC", {}};
const BulletinPair named_pair{"MONTHTOP.ANS", "MONTHTOP.ASC", {"--as", "MONTHTOP"}};

std::vector<RunFile> run_files(const BulletinPair& pair) {
    return {{"USERS.DAT", "0001", false},
            {"header.ans", "0002", false},
            {"header.asc", "0002", false},
            {pair.colour, "0003", true},
            {pair.plain, "0004", true}};
}

struct Outcome {
    int error;
    int code;  // 0: the call is retried or harmless and the run completes
};

// The calls of each file that a fault may hit, with the errors each can really give.
const std::map<std::string, std::vector<Outcome>> reading_calls = {
    {"openat", {{ENOENT, 2}, {ENOTDIR, 3}, {ELOOP, 3}, {EMFILE, 4}, {ENFILE, 4}, {EACCES, 5}, {EPERM, 5},
                {ENXIO, 152}, {ENODEV, 152}, {ENOMEDIUM, 152}, {EIO, 162}, {ENOMEM, 162}, {EINTR, 0}}},
    {"fstat", {{EIO, 162}, {ENOMEM, 162}, {EOVERFLOW, 162}}},
    {"read", {{EIO, 161}, {ENXIO, 152}, {ENOMEM, 162}, {EINTR, 0}}},
    {"pread", {{EIO, 161}, {ENXIO, 152}, {ENOMEM, 162}, {EINTR, 0}}},
    // Mapping only makes the scan faster: a user file that cannot be mapped is read.
    {"mmap", {{ENODEV, 0}, {EACCES, 0}, {ENOMEM, 0}, {EAGAIN, 0}, {ENFILE, 0}}},
    {"close-unwritten", {{EIO, 160}, {EINTR, 0}}},
};

const std::vector<Outcome> creating = {{EACCES, 5}, {EPERM, 5},   {ENOSPC, 5},  {EDQUOT, 5}, {EMFILE, 4},
                                       {ENFILE, 4}, {EROFS, 150}, {EIO, 162}, {EINTR, 0}};

const std::map<std::string, std::vector<Outcome>> bulletin_calls = {
    {"fstatat", {{EACCES, 5}, {ELOOP, 3}, {ENOTDIR, 3}, {EIO, 162}, {ENOMEM, 162}, {EOVERFLOW, 162}}},
    {"faccessat", {{EACCES, 5}, {EPERM, 5}, {EROFS, 150}, {ETXTBSY, 162}, {EIO, 162}}},
    {"openat-unnamed", creating},
    {"openat-create", creating},
    // The old bulletin, opened for its attributes: one that cannot be read for
    // them is opened for writing; any other fault stops the run, for a new
    // bulletin without the old one's ACL would grant what the ACL did not.
    {"openat", {{EACCES, 0}, {EMFILE, 4}, {ENFILE, 4}, {ENXIO, 152}, {EIO, 162}, {ENOMEM, 162}, {EINTR, 0}}},
    // A filesystem that keeps no modes (FAT) refuses them so: the bulletin is replaced all the same.
    {"fchmod", {{EPERM, 5}, {EROFS, 150}, {EIO, 162}, {ENOSYS, 0}, {EOPNOTSUPP, 0}}},
    {"write", {{ENOSPC, 101}, {EDQUOT, 101}, {EFBIG, 101}, {EIO, 160}, {EINTR, 0}}},
    {"fsync", {{ENOSPC, 101}, {EDQUOT, 101}, {EIO, 160}, {EROFS, 150}, {EINVAL, 162}, {EINTR, 0}}},
    {"linkat", {{EACCES, 5}, {EPERM, 5}, {ENOSPC, 5}, {EDQUOT, 5}, {EROFS, 150}, {EMLINK, 162}, {EIO, 162}}},
    {"close", {{ENOSPC, 101}, {EDQUOT, 101}, {EIO, 160}, {EINTR, 0}}},
    // The old bulletin, read for its attributes: nothing of it is lost.
    {"close-unwritten", {{EIO, 0}}},
    // A share's reader that holds the bulletin: waited for, and here it lets go at once.
    {"renameat", {{ENOENT, 2}, {ENOTDIR, 3}, {EACCES, 5}, {EPERM, 5}, {ENOSPC, 5}, {EDQUOT, 5}, {EROFS, 150},
                  {EBUSY, 0}, {EIO, 162}}},
};

// Where a call stands in the failure line, and how the console names it.
struct CallSite {
    std::string_view location;
    std::string_view reading_name;
    std::string_view bulletin_name;
};

const std::map<std::string, CallSite> call_sites = {
    {"openat", {"0001", "open", "create"}},    {"fstat", {"0001", "open", "create"}},
    {"fstatat", {"0001", "open", "create"}},   {"faccessat", {"0001", "open", "create"}},
    {"openat-unnamed", {"0001", "open", "create"}}, {"openat-create", {"0001", "open", "create"}},
    {"fchmod", {"0001", "open", "create"}},    {"linkat", {"0008", "replace", "replace"}},
    {"read", {"0002", "read", "read"}},        {"pread", {"0002", "read", "read"}},       {"mmap", {"0002", "read", "read"}},        {"write", {"0003", "write", "write"}},
    {"close", {"0004", "close", "close"}},     {"close-unwritten", {"0004", "close", "close"}},
    {"fsync", {"0007", "flush to disk", "flush to disk"}},
    {"renameat", {"0008", "replace", "replace"}},
};

const std::map<int, std::string_view> meanings = {
    {2, "file not found"}, {3, "path not found"},   {4, "too many open files"}, {5, "access denied"},
    {101, "disk full"},    {150, "write-protected"}, {152, "drive not ready"},   {160, "write fault"},
    {161, "read fault"},   {162, "general failure"},
};

struct Call {
    std::string function;
    RunFile file;
    int nth;     // of this function on this file, from 1
    int of = 0;  // such calls in all
};

// A call a run repeats many times on one file (each ranked record read again)
// takes the same path each time: the first few, every sixteenth and the last
// few stand for the rest.
bool stands_for_its_kind(const Call& call) {
    return call.of <= 16 || call.nth <= 8 || call.nth > call.of - 4 || call.nth % 16 == 0;
}

// A board big enough that the user file takes several chunks (and several
// reads where it cannot be mapped), and each header and bulletin several reads
// and writes.
void prepare_board(const ScratchDir& dir, const BulletinPair& pair = board_pair) {
    std::string table;
    for (int i = 0; i < 4500; ++i)
        table += "User " + std::to_string(i) + " | Place " + std::to_string(i % 7) + " | " +
                 std::to_string((i * 7919) % 5000) + " | " + std::to_string(i % 31) + " | " +
                 std::to_string(i % 13 == 0) + "\n";
    dir.write("USERS.DAT", users(table));
    std::string colour, plain;
    for (int line = 0; line < 1500; ++line) {
        colour += "\x1b[0;3" + std::to_string(line % 8) + "m" + std::string(70, 'a' + line % 26) + "\r\n";
        plain += std::string(60, 'A' + line % 26) + "\r\n";
    }
    dir.write("header.ans", colour);
    dir.write("header.asc", plain.substr(0, 40'000));
    dir.write(pair.colour, "old colour");
    dir.write(pair.plain, "old plain");
    fs::permissions(dir / pair.colour, fs::perms(0640));
    fs::permissions(dir / pair.plain, fs::perms(0604));
}

const std::vector<std::string> arguments = {"200", "header.ans", "header.asc"};

std::vector<std::string> arguments_for(const BulletinPair& pair) {
    std::vector<std::string> all = pair.options;
    all.insert(all.end(), arguments.begin(), arguments.end());
    return all;
}


std::optional<RunFile> file_of(const std::string& path, const BulletinPair& pair) {
    for (const RunFile& file : run_files(pair))
        if (path.find(file.key) != std::string::npos) return file;
    return std::nullopt;
}

// The calls a complete run makes that a fault may hit, in the order it makes them.
std::vector<Call> calls_of_a_run(const std::string& log, const BulletinPair& pair = board_pair) {
    std::vector<Call> calls;
    std::map<std::pair<std::string, std::string_view>, int> seen;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        const std::string function = line.substr(0, line.find('\t'));
        const std::optional<RunFile> file = file_of(line.substr(line.find('\t') + 1), pair);
        if (!file) continue;
        const auto& faults = file->bulletin ? bulletin_calls : reading_calls;
        if (faults.count(function) == 0) continue;
        calls.push_back({function, *file, ++seen[{function, file->key}]});
    }
    for (Call& call : calls) call.of = seen[{call.function, call.file.key}];
    return calls;
}

// Runs the board once under the injector with `standing` faults to list its
// calls, then again for each call of the files in `files` and each error it
// can give; returns how many cases were run.
int fail_each_call(const std::vector<std::string>& standing, std::string_view files,
                   const BulletinPair& pair = board_pair) {
    const std::vector<std::string> arguments = arguments_for(pair);
    ScratchDir logs;
    ScratchDir clean;
    prepare_board(clean, pair);
    std::vector<std::string> counting = standing;
    counting.push_back("FAULT_LOG=" + (logs / "calls").string());
    const RunResult counted = run_mervolt(clean, arguments, under_fault_injector(counting));
    EXPECT_EQ(counted.status, 0) << counted.out << counted.err;
    const std::string users_file = clean.read("USERS.DAT");
    const std::string new_colour = clean.read(pair.colour);
    const std::string new_plain = clean.read(pair.plain);

    int cases = 0;
    for (const Call& call : calls_of_a_run(logs / "calls", pair)) {
        if (files.find(call.file.key) == std::string_view::npos || !stands_for_its_kind(call)) continue;
        if (std::find(standing.begin(), standing.end(), "FAULT_ALWAYS=" + call.function) != standing.end()) continue;
        const auto& faults = call.file.bulletin ? bulletin_calls : reading_calls;
        for (const Outcome& outcome : faults.at(call.function)) {
            ++cases;
            const std::string what = call.function + " #" + std::to_string(call.nth) + " of " +
                                     std::string(call.file.key) + " failing with " + std::strerror(outcome.error);
            ScratchDir dir;
            prepare_board(dir, pair);
            const std::vector<std::string> before = dir.names();
            const fs::path fired = logs / ("fired" + std::to_string(cases));
            std::vector<std::string> settings = standing;
            settings.insert(settings.end(),
                            {"FAULT_FUNCTION=" + call.function, "FAULT_PATH=" + std::string(call.file.key),
                             "FAULT_NTH=" + std::to_string(call.nth), "FAULT_ERRNO=" + std::to_string(outcome.error),
                             "FAULT_FIRED=" + fired.string()});
            const RunResult run = run_mervolt(dir, arguments, under_fault_injector(settings));
            EXPECT_TRUE(fs::exists(fired)) << what << ": the fault never fired";

            const std::string colour = dir.read(pair.colour);
            const std::string plain = dir.read(pair.plain);
            EXPECT_EQ(dir.names(), before) << what << ": a file was left behind or lost";
            EXPECT_EQ(dir.read("USERS.DAT"), users_file) << what;
            if (outcome.code == 0) {
                EXPECT_EQ(run.status, 0) << what << "\n" << run.out << run.err;
                EXPECT_EQ(run.out, "") << what;
                EXPECT_EQ(colour, new_colour) << what;
                EXPECT_EQ(plain, new_plain) << what;
                continue;
            }
            const CallSite& site = call_sites.at(call.function);
            EXPECT_EQ(run.status, outcome.code) << what;
            EXPECT_EQ(run.out, "Runtime error " + std::string(3 - std::to_string(outcome.code).size(), '0') +
                                   std::to_string(outcome.code) + " at " + std::string(call.file.location) + ":" +
                                   std::string(site.location) + ".\r\n")
                << what;
            const std::string explanation = std::string(call.file.key) + ": " +
                                            std::string(meanings.at(outcome.code)) + " (" +
                                            std::string(call.file.bulletin ? site.bulletin_name : site.reading_name) +
                                            ")\r\n";
            EXPECT_TRUE(run.err.ends_with(explanation)) << what << ": the console says\n" << run.err;
            // The bulletin being written is always the old one; the colour one may be complete before.
            const bool colour_done = run.err.find(std::string(pair.colour) + "...done!") != std::string::npos;
            EXPECT_EQ(colour, colour_done ? new_colour : "old colour") << what;
            EXPECT_EQ(plain, "old plain") << what;
        }
    }
    return cases;
}

TEST(InjectedFaults, TheRunMakesTheCallsThatMatter) {
    ScratchDir logs;
    ScratchDir dir;
    prepare_board(dir);
    ASSERT_EQ(run_mervolt(dir, arguments, under_fault_injector({"FAULT_LOG=" + (logs / "calls").string()})).status, 0);
    std::map<std::string, int> per_function;
    for (const Call& call : calls_of_a_run(logs / "calls")) ++per_function[call.function + " " + std::string(call.file.key)];
    EXPECT_GE(per_function["mmap USERS.DAT"], 1) << "the user file should be mapped";
    EXPECT_GE(per_function["read header.ans"], 3) << "the header should take several reads";
    EXPECT_GE(per_function["write ZANDRIK.ANS"], 2) << "the colour bulletin should take several writes";
    EXPECT_EQ(per_function["renameat ZANDRIK.ASC"], 1);

    // Each rename is flushed with its directory, so that "done!" survives a power cut.
    std::ifstream log(logs / "calls");
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "fstatat\theader.ans"), 1) << "the header's path should be walked once";
    for (const char* bulletin : {"ZANDRIK.ANS", "ZANDRIK.ASC"}) {
        const auto rename = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.starts_with("renameat\t") && line.ends_with(std::string("-> ") + bulletin);
        });
        ASSERT_NE(rename, lines.end()) << bulletin;
        EXPECT_TRUE(std::find(rename, lines.end(), "fsync\t.") != lines.end()) << bulletin;
        // And the new file (named after the bulletin, or still unnamed) is flushed after its last write and
        // before the rename: a rename that reached
        // the disk first would leave a power cut an empty bulletin under the old one's name.
        const auto is_write = [&](const std::string& line) {
            return line.starts_with("write\t") && line.find(bulletin) != std::string::npos;
        };
        const auto last_write = std::find_if(std::make_reverse_iterator(rename), lines.rend(), is_write);
        ASSERT_NE(last_write, lines.rend()) << bulletin;
        EXPECT_TRUE(std::any_of(last_write.base(), rename, [&](const std::string& line) {
            return line.starts_with("fsync\t") && line.find(bulletin) != std::string::npos;
        })) << bulletin << ": no flush of the new file between its last write and its rename";
    }
}

void fail_each_call_of_a_complete_run(const BulletinPair& pair) {
    const std::string files = "USERS.DAT header.ans header.asc " + std::string(pair.colour) + " " + std::string(pair.plain);
    const int cases = fail_each_call({}, files, pair);
    std::printf("fault cases, mapping the user file, %s: %d call x error cases, each checked\n",
                std::string(pair.colour).c_str(), cases);
}

TEST(InjectedFaults, EveryCallOfARunFailsCleanly) { fail_each_call_of_a_complete_run(board_pair); }

// A pair named with --as keeps the same promises.
TEST(InjectedFaults, EveryCallOfARunWritingANamedPairFailsCleanly) { fail_each_call_of_a_complete_run(named_pair); }

TEST(InjectedFaults, EveryCallOfAUserFileThatCannotBeMappedFailsCleanly) {
    // Where the filesystem cannot map it, the user file is read.
    const int cases = fail_each_call({"FAULT_ALWAYS=mmap", "FAULT_ALWAYS_ERRNO=" + std::to_string(ENODEV)}, "USERS.DAT");
    std::printf("fault cases, reading the user file: %d call x error cases, each checked\n", cases);
}

TEST(InjectedFaults, AUserFileCutShortUnderTheScan) {
    if (!bus_errors_arrive_as_they_are()) GTEST_SKIP() << "the emulator hands the bus-error handler a wrong address here";
    // The board cuts its user file while it is mapped: the scan meets the missing
    // pages for real, and reads the file again as it now stands. Its chunks
    // are 2 MiB (2,097,152 bytes), cut from one mapping; the file is 4,500,000.
    struct Case {
        int mapping;         // cut right after this mapping was made
        std::size_t to;      // bytes left
        int status;          // 0: a clean end at the new size
    };
    const Case cases[] = {
        {1, 0, 100},        {1, 1500, 100},       {1, 500'000, 0},
        {1, 2'097'000, 0},  {1, 3'000'500, 100},  {1, 4'194'000, 0},
    };
    for (const Case& c : cases) {
        const std::string what = "cut to " + std::to_string(c.to) + " after mapping " + std::to_string(c.mapping);
        ScratchDir dir;
        prepare_board(dir);
        const RunResult run = run_mervolt(dir, arguments,
                                          under_fault_injector({"FAULT_SHRINK_PATH=USERS.DAT", "FAULT_SHRINK_TO=" + std::to_string(c.to),
                                                    "FAULT_SHRINK_NTH=" + std::to_string(c.mapping)}));
        EXPECT_EQ(run.status, c.status) << what << "\n" << run.err;
        EXPECT_EQ(fs::file_size(dir / "USERS.DAT"), c.to) << what << ": the cut never happened";
        if (c.status != 0) {
            EXPECT_EQ(run.out, "Runtime error 100 at 0001:0002.\r\n") << what;
            EXPECT_EQ(dir.read("ZANDRIK.ANS"), "old colour") << what;
            continue;
        }
        // As if the file had been that size all along.
        ScratchDir expected;
        prepare_board(expected);
        fs::resize_file(expected / "USERS.DAT", c.to);
        ASSERT_EQ(run_mervolt(expected, arguments).status, 0);
        EXPECT_EQ(dir.read("ZANDRIK.ANS"), expected.read("ZANDRIK.ANS")) << what;
        EXPECT_EQ(dir.read("ZANDRIK.ASC"), expected.read("ZANDRIK.ASC")) << what;
    }
}

TEST(InjectedFaults, AUserFileCutAndGrownPastItsSizeUnderTheScan) {
    if (!bus_errors_arrive_as_they_are()) GTEST_SKIP() << "the emulator hands the bus-error handler a wrong address here";
    // Cut while its first chunk is mapped, then grown past its size at open
    // before the chunk is given back: the scan reads nothing beyond what it
    // mapped, and reads the file again as it now stands.
    ScratchDir dir;
    prepare_board(dir);
    std::string table;
    for (int i = 1; i <= 2700; ++i) table += "User " + std::to_string(i) + " | Here | " + std::to_string(i) + " | 1 | 0\n";
    dir.write("USERS.DAT", users(table));
    const RunResult run = run_mervolt(dir, arguments,
                                      under_fault_injector({"FAULT_SHRINK_PATH=USERS.DAT", "FAULT_SHRINK_TO=1500500",
                                                            "FAULT_SHRINK_NTH=1", "FAULT_GROW_TO=3500000"}));
    ASSERT_EQ(fs::file_size(dir / "USERS.DAT"), 3'500'000u) << "the file never grew";
    ASSERT_EQ(run.status, 0) << run.err;

    ScratchDir expected;
    prepare_board(expected);
    fs::copy_file(dir / "USERS.DAT", expected / "USERS.DAT", fs::copy_options::overwrite_existing);
    ASSERT_EQ(run_mervolt(expected, arguments).status, 0);
    EXPECT_EQ(dir.read("ZANDRIK.ANS"), expected.read("ZANDRIK.ANS"));
    EXPECT_EQ(dir.read("ZANDRIK.ASC"), expected.read("ZANDRIK.ASC"));
}

TEST(InjectedFaults, ARecordRewrittenInPlaceAfterTheScanIsReadAgain) {
    // The same size: only the file's times tell that the bulletins would show
    // a record that is no longer so.
    ScratchDir dir;
    prepare_board(dir);
    dir.write("USERS.DAT", users("Alpha | first | 5 | 1 | 0\nBravo | second | 7 | 2 | 0\n"));
    ScratchDir record;
    record.write("new", users("Alpha | first | 9999 | 1 | 0\n"));
    const RunResult run = run_mervolt(dir, {"2"}, under_fault_injector({"FAULT_REWRITE_PATH=USERS.DAT",
                                                                         "FAULT_REWRITE_FROM=" + (record / "new").string()}));
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(dir.read("USERS.DAT"), users("Alpha | first | 9999 | 1 | 0\nBravo | second | 7 | 2 | 0\n"))
        << "the record was never rewritten";
    EXPECT_EQ(dir.read("ZANDRIK.ASC"), plain_bulletin({{"Alpha", "first", 9999, 1}, {"Bravo", "second", 7, 2}}));
}

}  // namespace

namespace {

TEST(InjectedFaults, ABulletinAShareSaysIsBusyIsWaitedFor) {
    // An SMB client's reader holds ZANDRIK.ANS open: the share refuses its replacement as busy, for a moment.
    const Board dir;
    const RunResult run = run_mervolt(
        dir, {"2"}, under_fault_injector({"FAULT_FUNCTION=renameat", "FAULT_PATH=ZANDRIK.ANS", "FAULT_ERRNO=16"}));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.err.ends_with(
        "\r\nZANDRIK.ANS...held open by another program, waiting for it to let go...done!\r\nZANDRIK.ASC...done!\r\n"))
        << run.err;
    const std::vector<Row> rows = {{"SYSOP", "HQ", 120, 7}, {"Caller", "Somewhere", 30, 2}};
    EXPECT_EQ(dir.read("ZANDRIK.ANS"), colour_bulletin(rows));
}

TEST(InjectedFaults, AStatxThatASandboxRefusesIsAskedTheOlderWay) {
    // A sandbox's filter may answer EPERM for a call it does not know: every name is looked up all the same.
    const Board dir;
    const RunResult run =
        run_mervolt(dir, {"2"}, under_fault_injector({"FAULT_ALWAYS=statx", "FAULT_ALWAYS_ERRNO=1"}));
    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<Row> rows = {{"SYSOP", "HQ", 120, 7}, {"Caller", "Somewhere", 30, 2}};
    EXPECT_EQ(dir.read("ZANDRIK.ANS"), colour_bulletin(rows));
    EXPECT_EQ(dir.read("ZANDRIK.ASC"), plain_bulletin(rows));
}

}  // namespace
