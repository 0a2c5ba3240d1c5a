// The two switches a sysop may give in place of the count: help and version.
//
// Only these exact first arguments are switches; anything else that is not a
// number is still a count of 10, so that a board's existing event lines keep their meaning.
#pragma once

#include <span>
#include <string_view>

/// Whether the run asks for the usage text: "--help", or the host's own switch.
[[nodiscard]] bool asks_for_help(std::span<const std::string_view> arguments);

/// Whether the run asks for the version line: "--version".
[[nodiscard]] bool asks_for_version(std::span<const std::string_view> arguments);

/// "mervolt" and the version, for standard output.
[[nodiscard]] std::string_view version_line();
