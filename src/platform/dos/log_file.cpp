// The sysop's log of the runs, and the local time its lines begin with.
//
// The log is appended to in one write at its end; a line that could not be
// written whole is cut off again (a write of no bytes sets a file's end), so
// that the log never holds half of one. DOS keeps no time zone: the time is
// the machine's clock as it stands.
#include "platform/dos/dos_host.h"
#include "platform/dos/replacement_steps.h"

namespace host {

using dos::call_dos;
using dos::fail;
using dos::Registers;

void append_to_log(std::string_view name, std::string_view line) {
    File file{-1, FileId::Log, keep_name(FileId::Log, name)};
    Registers open{.ax = 0x3D01, .dx = dos::offset_of(file.name.data())};  // writing only
    if (!call_dos(open)) {
        if (open.ax != dos::FileNotFound) fail(open.ax, file, FileOp::Open);
        open = Registers{.ax = 0x3C00, .cx = 0, .dx = dos::offset_of(file.name.data())};
        if (!call_dos(open)) fail(open.ax, file, FileOp::Open);
    }
    file.handle = open.ax;
    const auto handle = static_cast<std::uint16_t>(open.ax);
    if (dos::is_device(handle))
        error_stop(AccessDeniedCode, FileSite{file.id, FileOp::Open, file.name, "not a regular file"});
    Registers end{.ax = 0x4202, .bx = handle, .cx = 0, .dx = 0};
    if (!call_dos(end)) fail(end.ax, file, FileOp::Write);
    Registers write{.ax = 0x4000, .bx = handle, .cx = static_cast<std::uint16_t>(line.size()),
                    .dx = dos::offset_of(line.data())};
    const bool written = call_dos(write);
    if (!written || write.ax != line.size()) {
        Registers back{.ax = 0x4200, .bx = handle, .cx = end.dx, .dx = end.ax};
        Registers cut{.ax = 0x4000, .bx = handle, .cx = 0};
        if (call_dos(back)) (void)call_dos(cut);
        if (written) error_stop(DiskFullCode, FileSite{file.id, FileOp::Write, file.name});
        fail(write.ax, file, FileOp::Write);
    }
    Registers close{.ax = 0x3E00, .bx = handle};
    if (!call_dos(close)) fail(close.ax, file, FileOp::Close);
}

LocalTime local_time() {
    Registers date{.ax = 0x2A00};
    (void)call_dos(date);
    Registers time{.ax = 0x2C00};
    (void)call_dos(time);
    return {date.cx, date.dx >> 8, date.dx & 0xFF, time.cx >> 8, time.cx & 0xFF, time.dx >> 8, false, 0};
}

}  // namespace host
