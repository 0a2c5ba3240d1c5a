/*
 * Compares the first argument, whole and ignoring ASCII case, with two fixed lists of spellings. A
 * switch that follows another argument is not noticed.
 */
#include "driver/switches.h"

#include <algorithm>

#include "common/ascii_case.h"

#ifndef MERVOLT_VERSION
#error "the build gives MERVOLT_VERSION, the project's version"
#endif

namespace {

// Lower case: a switch is matched ignoring the case of ASCII letters.
constexpr std::string_view help_switches[] = {"-h", "-?", "/?", "/h", "-help", "--help"};
constexpr std::string_view version_switches[] = {"-v", "--version"};

bool first_is_one_of(std::span<const std::string_view> arguments, std::span<const std::string_view> switches) {
    // The test for no arguments must come first, since the lambda reads arguments[0].
    return !arguments.empty() &&
           std::ranges::any_of(switches, [&](std::string_view s) { return equal_ignoring_case(arguments[0], s); });
}

}  // namespace

bool asks_for_help(std::span<const std::string_view> arguments) { return first_is_one_of(arguments, help_switches); }

bool asks_for_version(std::span<const std::string_view> arguments) {
    return first_is_one_of(arguments, version_switches);
}

// MERVOLT_VERSION must be a string literal: the three join at compile time, and the view stays
// valid for the whole run.
std::string_view version_line() { return "mervolt " MERVOLT_VERSION "\n"; }
