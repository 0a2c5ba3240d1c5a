// What the DOS host's files share; nothing outside this folder includes it.
//
// start.S          the program's entry, and the break and critical-error handlers
// runtime.cpp      the few library routines the compiler calls
// command_line.cpp the argument list, from the program segment prefix
// console.cpp      the screen, the keyboard break and the exit
// errors.cpp       DOS's error numbers and critical errors to the run's codes
// files.cpp        files opened for reading, and whether they changed
// replacement.cpp  a new bulletin put in place of the old one, by the steps of replacement_steps.h
//
// The program is a tiny-model .COM image: code, data and stack share one 64 KB
// segment, so every pointer is an offset that DOS takes as it is, in DS or ES.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/dos/replacement_steps.h"  // the attributes and error numbers by name
#include "platform/host.h"
#include "platform/single_calls.h"

extern "C" {
// Set by the handlers in start.S, which reach them through CS.
extern volatile std::uint8_t dos_break_pressed;   // Ctrl-Break, from the BIOS
extern volatile std::uint8_t dos_break_raised;    // a break DOS found itself; it has shown "^C"
extern volatile std::uint8_t dos_critical_error;  // the last critical error's number, or NoCriticalError

void dos_take_handlers();             // Ctrl-Break, DOS's break and critical errors
void dos_give_back_ctrl_break();      // if taken; DOS puts back the other two itself as the program ends

extern char* dos_arguments[];         // command_line.cpp: what main is called with
}

namespace host::dos {

inline constexpr std::uint8_t NoCriticalError = 0xFF;

/// The registers a DOS or BIOS call takes and gives back.
struct Registers {
    std::uint16_t ax = 0;
    std::uint16_t bx = 0;
    std::uint16_t cx = 0;
    std::uint16_t dx = 0;
    std::uint16_t si = 0;
    std::uint16_t di = 0;
};

/// A pointer as DOS takes it: its offset in the one segment.
[[nodiscard]] inline std::uint16_t offset_of(const void* pointer) {
    return static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(pointer));
}

/// Calls DOS (int 21h); returns whether it succeeded, with the registers as DOS
/// left them. A critical error on the way is answered "fail" and kept.
inline bool call_dos(Registers& r) {
    bool failed;
    dos_critical_error = NoCriticalError;
    asm volatile("int $0x21"
                 : "=@ccc"(failed), "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), "+S"(r.si), "+D"(r.di)
                 :
                 : "memory");
    return !failed;
}

// ---- command_line.cpp ----

inline constexpr std::size_t CommandTailRoom = 127;  // bytes DOS keeps of a command line's tail
inline constexpr int MostArguments = 64;             // the most 127 bytes can part into

/// Splits a command tail, its length byte and then its bytes, at every byte up
/// to 20h into dos_arguments after the program's name; returns the count, the
/// name included.
int split_command_tail(const unsigned char* tail);

// ---- errors.cpp ----

/// The run's code for a failed call's DOS error number: a critical error met
/// on the way counts first, as 150 plus its number.
[[nodiscard]] int code_of(std::uint16_t error);
[[noreturn]] void fail(std::uint16_t error, const File& file, FileOp op);

// ---- files.cpp ----

/// The user file is read into FarReadSize bytes at the start of this segment,
/// just past the program's: 0 where DOS gave too little memory for them and
/// the candidates' bytes. Once the user file is closed, a bulletin's bytes
/// gather there.
inline constexpr std::uint16_t FarReadSize = 64 * 1000;
[[nodiscard]] std::uint16_t far_segment();

/// Whether the open `handle` is a device (CON, AUX, a driver's) rather than a file.
[[nodiscard]] bool is_device(std::uint16_t handle);

/// The attributes DOS keeps for a name (function 4300h): false, with DOS's
/// error number in `error`, when there is no such file.
[[nodiscard]] bool attributes_of(const char* name, std::uint16_t& attributes, std::uint16_t& error);

}  // namespace host::dos
