// Names and switches matched ignoring the case of ASCII letters; a code-page
// letter (above 0x7F) matches only itself, as DOS and the board see it.
#pragma once

#include <string_view>

/// Whether `a` and `b` are the same name ignoring the case of ASCII letters.
[[nodiscard]] bool equal_ignoring_case(std::string_view a, std::string_view b);
