// Where a run stopped: the file, the operation, the code it stops with.
//
// Every file operation checks itself as soon as it returns and, on failure,
// comes to error_stop() (platform/error_stop.h) with one of these.
#pragma once

#include <cstdint>
#include <string_view>

/// The first group of the failure line's location: which file.
enum class FileId : std::uint16_t {
    UserFile = 1,
    Header = 2,
    ColourBulletin = 3,
    PlainBulletin = 4,
    // The current directory: where another run keeps it locked too long, or
    // (POSIX) a root run cannot take its owner's rights.
    BoardDirectory = 5,
    StandardOutput = 6,  // where a preview goes
    Log = 7,             // the sysop's log of the runs
    AfterLast,  // a new file's id goes before it
};

/// Room for something of each file, indexed by its FileId.
inline constexpr int FileIdCount = static_cast<int>(FileId::AfterLast);

/// Whether the file is a bulletin, which a run creates rather than opens:
/// every file but the three a run reads or locks, the preview's output and
/// the log, so that a new bulletin's id needs nothing more here.
[[nodiscard]] constexpr bool is_bulletin(FileId id) {
    return id != FileId::UserFile && id != FileId::Header && id != FileId::BoardDirectory &&
           id != FileId::StandardOutput && id != FileId::Log;
}

/// The second group of the failure line's location: which operation.
enum class FileOp : std::uint16_t {
    Open = 1,     // open, or create a bulletin (its read-only check included)
    Read = 2,
    Write = 3,
    Close = 4,
    // 5 and 6 are the end-of-file test and the position or size, which are never
    // reported: the end of the user file is found by its size or a short read.
    Flush = 7,    // flushing a new bulletin to disk
    Replace = 8,  // putting a new bulletin in place of the old one
};

/// Where a run stopped: the file, the operation, and the file's name as the sysop knows it.
/// `reason`, when given, says in words what went wrong in place of the code's meaning.
struct FileSite {
    FileId file;
    FileOp op;
    std::string_view name;
    std::string_view reason = {};
};

/// The codes a run stops with, by name: DOS's own error numbers, mervolt's
/// two, and DOS's critical errors as 150 plus their number.
inline constexpr int FileNotFoundCode = 2;
inline constexpr int PathNotFoundCode = 3;
inline constexpr int TooManyOpenFilesCode = 4;
inline constexpr int AccessDeniedCode = 5;
inline constexpr int InvalidHandleCode = 6;
inline constexpr int InvalidDriveCode = 15;
inline constexpr int SharingViolationCode = 32;
inline constexpr int LockViolationCode = 33;  // another run kept the board directory too long
inline constexpr int ShortRecordCode = 100;   // a record read fell short of its full size
inline constexpr int DiskFullCode = 101;      // a write fell short
inline constexpr int WriteProtectedCode = 150;  // the first of the critical errors
inline constexpr int UnknownUnitCode = 151;
inline constexpr int DriveNotReadyCode = 152;
inline constexpr int UnknownCommandCode = 153;
inline constexpr int DataErrorCode = 154;
inline constexpr int BadRequestCode = 155;
inline constexpr int SeekErrorCode = 156;
inline constexpr int UnknownMediaCode = 157;
inline constexpr int SectorNotFoundCode = 158;
inline constexpr int OutOfPaperCode = 159;
inline constexpr int WriteFaultCode = 160;
inline constexpr int ReadFaultCode = 161;
inline constexpr int GeneralFailureCode = 162;

/// An I/O error the device reported, by what was being done: a read fault, a
/// write fault (flushing and closing a file write it out), or a general failure.
[[nodiscard]] constexpr int device_error_code(FileOp op) {
    if (op == FileOp::Read) return ReadFaultCode;
    if (op == FileOp::Write || op == FileOp::Flush || op == FileOp::Close) return WriteFaultCode;
    return GeneralFailureCode;
}
