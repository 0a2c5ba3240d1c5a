// The one way a run fails.
//
// Every file operation checks itself as soon as it returns and, on failure,
// comes to error_stop(): the failure line goes to standard output, a plain
// explanation to the console, and the process ends with the DOS-style code as
// its status. Nothing that is open is finished; a bulletin being replaced
// stays the old one.
#pragma once

#include <string_view>

#include "platform/file_site.h"

/// What a code means, in words: "file not found", "disk full", ...
[[nodiscard]] std::string_view code_meaning(int code);
