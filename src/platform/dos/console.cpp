// The screen, the keyboard break and the end of the run on DOS.
//
// Console text goes straight to the screen through the BIOS, at the cursor and
// in the colour found under it at start, so that redirecting standard output
// never captures it. Ctrl-Break and a break DOS finds only set a flag, for the
// next console write to act on; so does a Ctrl-C waiting in the keyboard buffer.

#include "platform/dos/dos_host.h"

namespace host {
namespace {

constexpr std::uint8_t Ctrl_C = 0x03;

bool breaks_ignored = false;

struct Screen {
    std::uint8_t page = 0;
    std::uint8_t columns = 80;
    std::uint8_t rows = 25;
    std::uint8_t colour = 0x07;
    std::uint16_t memory = 0xB800;  // the segment of the text modes' characters
};
Screen screen;

// Calls the video BIOS (int 10h). Some BIOSes lose BP while scrolling.
void call_video(dos::Registers& r) {
    asm volatile("pushl %%ebp\n\tint $0x10\n\tpopl %%ebp"
                 : "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), "+S"(r.si), "+D"(r.di)
                 :
                 : "memory", "cc");
}

// The text modes: 40 or 80 columns in grey or colour, and the monochrome adapter's.
bool is_text_mode(std::uint8_t mode) { return mode <= 3 || mode == 7; }

void find_screen() {
    dos::Registers mode{.ax = 0x0F00};
    call_video(mode);
    if (!is_text_mode(static_cast<std::uint8_t>(mode.ax))) {
        dos::Registers colour_text{.ax = 0x0003};  // 80 columns, 25 lines, colour
        call_video(colour_text);
        mode = {.ax = 0x0F00};
        call_video(mode);
    }
    screen.columns = static_cast<std::uint8_t>(mode.ax >> 8);
    screen.memory = static_cast<std::uint8_t>(mode.ax) == 7 ? 0xB000 : 0xB800;  // the monochrome adapter's
    screen.page = static_cast<std::uint8_t>(mode.bx >> 8);

    // The BIOS data area keeps the last row's number where an EGA or later is fitted.
    std::uint8_t last_row;
    asm volatile("movw $0x40, %%ax\n\tmovw %%ax, %%fs\n\tmovb %%fs:0x84, %%al" : "=a"(last_row));
    screen.rows = last_row == 0 ? 25 : static_cast<std::uint8_t>(last_row + 1);

    dos::Registers under_cursor{.ax = 0x0800, .bx = static_cast<std::uint16_t>(screen.page << 8)};
    call_video(under_cursor);
    screen.colour = static_cast<std::uint8_t>(under_cursor.ax >> 8) & 0x7F;  // without blinking
}

// Puts `count` characters at `text` into the screen's memory at `row` and
// `column`, in the screen's colour.
void put_run(const char* text, std::uint32_t count, std::uint8_t row, std::uint8_t column) {
    if (count == 0) return;  // the loop below puts one character at least
    // The page's characters begin where the BIOS data area says, two bytes each: the character, its colour.
    std::uint16_t page_start;
    asm volatile("movw $0x40, %%ax\n\tmovw %%ax, %%fs\n\tmovw %%fs:0x4E, %%ax" : "=a"(page_start));
    std::uint32_t at = page_start + (static_cast<std::uint32_t>(row) * screen.columns + column) * 2;
    std::uint16_t cell = static_cast<std::uint16_t>(screen.colour << 8);  // AL takes each character in turn
    asm volatile("movw %[segment], %%fs\n"
                 "1:\tmovb (%%esi), %%al\n\tmovw %%ax, %%fs:(%%edi)\n\tincl %%esi\n\taddl $2, %%edi\n\tdecl %%ecx\n\tjnz 1b"
                 : "+S"(text), "+D"(at), "+c"(count), "+a"(cell)
                 : [segment] "r"(screen.memory)
                 : "memory");
}

// The characters go into the screen's memory, as the BIOS puts them there,
// a run at a time between the line ends and the rows' ends; only a scroll
// and the cursor, set once at the end, are the BIOS's to do. A call into the
// BIOS for each character costs more than all the rest of the run's start.
void put_on_screen(std::string_view text) {
    const std::uint16_t page = static_cast<std::uint16_t>(screen.page << 8);
    dos::Registers cursor{.ax = 0x0300, .bx = page};
    call_video(cursor);
    // A cursor that another program left past the screen's last row or column
    // is brought back onto it: text never goes outside the page.
    std::uint8_t row = static_cast<std::uint8_t>(cursor.dx >> 8);
    std::uint8_t column = static_cast<std::uint8_t>(cursor.dx);
    if (row >= screen.rows) row = static_cast<std::uint8_t>(screen.rows - 1);

    const auto next_line = [&] {
        column = 0;
        if (row + 1 < screen.rows) {
            ++row;
            return;
        }
        dos::Registers scroll{.ax = 0x0601,
                              .bx = static_cast<std::uint16_t>(screen.colour << 8),
                              .cx = 0,
                              .dx = static_cast<std::uint16_t>((screen.rows - 1) << 8 | (screen.columns - 1))};
        call_video(scroll);
    };
    const char* at = text.data();
    const char* const end = at + text.size();
    while (at != end) {
        if (*at == '\r') {
            column = 0;
            ++at;
        } else if (*at == '\n') {
            next_line();
            ++at;
        } else {
            if (column >= screen.columns) next_line();
            const char* run = at;
            const auto room = static_cast<std::size_t>(screen.columns - column);
            while (at != end && *at != '\r' && *at != '\n' && static_cast<std::size_t>(at - run) < room) ++at;
            const auto count = static_cast<std::uint8_t>(at - run);
            put_run(run, count, row, column);
            column = static_cast<std::uint8_t>(column + count);
            if (column == screen.columns) next_line();
        }
    }
    dos::Registers at_end{.ax = 0x0200, .bx = page, .dx = static_cast<std::uint16_t>(row << 8 | column)};
    call_video(at_end);
}

// Calls the keyboard BIOS (int 16h); returns whether a key is waiting.
bool call_keyboard(std::uint16_t function, std::uint16_t& key) {
    bool empty;
    key = function;
    asm volatile("int $0x16" : "=@ccz"(empty), "+a"(key) : : "memory");
    return !empty;
}

bool ctrl_c_waiting() {
    std::uint16_t key;
    return call_keyboard(0x0100, key) && static_cast<std::uint8_t>(key) == Ctrl_C;
}

void empty_keyboard_buffer() {
    std::uint16_t key;
    while (call_keyboard(0x0100, key)) call_keyboard(0x0000, key);
}

}  // namespace

namespace single {

void console_bytes(std::string_view text) { put_on_screen(text); }

bool break_pending() { return !breaks_ignored && (dos_break_pressed || dos_break_raised || ctrl_c_waiting()); }

bool drop_typed_ahead() {
    empty_keyboard_buffer();
    return !dos_break_raised;  // DOS has shown "^C" for a break it found itself
}

}  // namespace single

void start() {
    dos_take_handlers();
    find_screen();
}

std::span<const std::string_view> arguments(char** argv, std::span<std::string_view> room) {
    return arguments_as_given(argv, room);
}

void output_write(std::string_view text) {
    dos::Registers r{.ax = 0x4000, .bx = 1, .cx = static_cast<std::uint16_t>(text.size()),
                     .dx = dos::offset_of(text.data())};
    (void)dos::call_dos(r);  // nobody to tell if it fails
}

File standard_output() { return {1, FileId::StandardOutput, "standard output"}; }

// DOS tells no file's identity by its handle.
bool is_standard_output(const File&) { return false; }

void begin_failure_report() {}

void ignore_breaks() { breaks_ignored = true; }

// DOS takes no lock: its image has no room for one. Two runs at once (the
// nodes of a board under a multitasker or on a network) each replace a
// bulletin whole, but their pair may mix.
bool try_lock_board_directory(bool) { return true; }

void sleep_a_tenth_of_a_second() {
    act_on_pending_break();
    // Two ticks of the BIOS clock, 18.2 a second, counted from the next.
    std::uint16_t ticks = 0;
    std::uint16_t last = 0;
    for (int passed = -1; passed < 2;) {
        std::uint16_t high;
        asm volatile("int $0x1a" : "=d"(ticks), "=c"(high) : "a"(0x0000) : "memory");
        if (passed < 0 || ticks != last) ++passed;
        last = ticks;
    }
}

void exit_process(int status) {
    dos_give_back_ctrl_break();
    dos::Registers r{.ax = static_cast<std::uint16_t>(0x4C00 | (status & 0xFF))};
    dos::call_dos(r);
    __builtin_unreachable();
}

}  // namespace host
