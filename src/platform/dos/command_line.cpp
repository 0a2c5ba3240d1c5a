// The argument list main is called with, from the command tail DOS keeps in
// the program segment prefix: split at every byte up to 20h, with no quoting.
#include <algorithm>

#include "platform/dos/dos_host.h"

extern "C" {
char* dos_arguments[host::dos::MostArguments + 2];  // the program's name first, a null last
}

namespace host::dos {

int split_command_tail(const unsigned char* tail) {
    static char bytes[CommandTailRoom + 1];
    static char program_name[] = "MERVOLT";
    const std::size_t length = std::min<std::size_t>(tail[0], CommandTailRoom);
    std::copy_n(tail + 1, length, bytes);
    bytes[length] = '\0';

    int count = 0;
    dos_arguments[count++] = program_name;
    for (std::size_t i = 0; i < length;) {
        if (static_cast<unsigned char>(bytes[i]) <= 0x20) {
            bytes[i++] = '\0';
            continue;
        }
        dos_arguments[count++] = bytes + i;
        while (i < length && static_cast<unsigned char>(bytes[i]) > 0x20) ++i;
    }
    dos_arguments[count] = nullptr;
    return count;
}

}  // namespace host::dos

// Called by the entry in start.S, before main.
extern "C" int dos_split_command_line() {
    constexpr std::uintptr_t CommandTail = 0x80;  // in the program segment prefix: the length, then the bytes
    return host::dos::split_command_tail(reinterpret_cast<const unsigned char*>(CommandTail));
}
