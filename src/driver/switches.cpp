#include "driver/switches.h"

#include <algorithm>

#ifndef MERVOLT_VERSION
#error "the build gives MERVOLT_VERSION, the project's version"
#endif

namespace {

// Lower case: a switch is matched ignoring the case of ASCII letters.
constexpr std::string_view help_switches[] = {"-h", "-?", "/?", "/h", "-help", "--help"};
constexpr std::string_view version_switches[] = {"-v", "--version"};

constexpr char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr bool same_ignoring_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) { return lower(x) == lower(y); });
}

bool first_is_one_of(std::span<const std::string_view> arguments, std::span<const std::string_view> switches) {
    return !arguments.empty() &&
           std::ranges::any_of(switches, [&](std::string_view s) { return same_ignoring_case(arguments[0], s); });
}

}  // namespace

bool asks_for_help(std::span<const std::string_view> arguments) { return first_is_one_of(arguments, help_switches); }

bool asks_for_version(std::span<const std::string_view> arguments) {
    return first_is_one_of(arguments, version_switches);
}

std::string_view version_line() { return "mervolt " MERVOLT_VERSION "\n"; }
