// The switches a sysop may give in place of the count: help and version.
//
// Every spelling a sysop is likely to try first asks for the usage or the
// version, in any letter case and on every host, and touches no file. Any
// other first argument that is not a number is a count of 10, as the count's
// rules have it.
#pragma once

#include <span>
#include <string_view>

/// Whether the run asks for the usage text: "-h", "-?", "/?", "/h", "-help" or "--help".
[[nodiscard]] bool asks_for_help(std::span<const std::string_view> arguments);

/// Whether the run asks for the version line: "-v" or "--version".
[[nodiscard]] bool asks_for_version(std::span<const std::string_view> arguments);

/// "mervolt" and the version, for standard output.
[[nodiscard]] std::string_view version_line();
