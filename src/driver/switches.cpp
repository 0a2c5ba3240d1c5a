#include "driver/switches.h"

#include "platform/host.h"

#ifndef MERVOLT_VERSION
#error "the build gives MERVOLT_VERSION, the project's version"
#endif

bool asks_for_help(std::span<const std::string_view> arguments) {
    return !arguments.empty() && (arguments[0] == "--help" || host::is_native_help_switch(arguments[0]));
}

bool asks_for_version(std::span<const std::string_view> arguments) {
    return !arguments.empty() && arguments[0] == "--version";
}

std::string_view version_line() { return "mervolt " MERVOLT_VERSION "\n"; }
