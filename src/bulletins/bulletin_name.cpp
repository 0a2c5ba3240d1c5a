#include "bulletins/bulletin_name.h"

#include "common/ascii_case.h"

namespace {

// DOS's devices, which a name of theirs opens on DOS and Windows whatever the extension.
constexpr std::string_view devices[] = {"CON",  "PRN",  "AUX",  "NUL",  "CLOCK$", "COM1", "COM2", "COM3",
                                        "COM4", "COM5", "COM6", "COM7", "COM8",   "COM9", "LPT1", "LPT2",
                                        "LPT3", "LPT4", "LPT5", "LPT6", "LPT7",   "LPT8", "LPT9"};

constexpr bool is_name_character(char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    // A loop, not find(): the DOS image has no memchr.
    for (const char other : OtherNameCharacters)
        if (c == other) return true;
    return false;
}

}  // namespace

bool is_plain_bulletin_base(std::string_view base) {
    if (base.empty() || base.size() > host::BulletinBaseSize || base[0] == '-') return false;
    for (const char c : base)
        if (!is_name_character(c)) return false;
    for (const std::string_view device : devices)
        if (equal_ignoring_case(base, device)) return false;
    return true;
}
