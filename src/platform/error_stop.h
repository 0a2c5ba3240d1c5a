// The one way a run fails.
//
// Every file operation checks itself as soon as it returns and, on failure,
// comes here: the failure line goes to standard output, a plain explanation
// to the console, and the process ends with the DOS-style code as its status.
// Nothing that is open is finished; a bulletin being replaced stays the old
// one. Its body (error_stop.cpp) is the same on every host, over host.h.
#pragma once

#include "common/file_site.h"

/// Writes "Runtime error NNN at FFFF:OOOO." and its explanation, then ends the process with `code`.
[[noreturn]] void error_stop(int code, const FileSite& site);
