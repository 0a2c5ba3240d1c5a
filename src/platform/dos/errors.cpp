// DOS's error numbers to the run's codes: DOS's own numbers are the codes
// themselves, and a critical error becomes 150 plus its number.
#include "platform/dos/dos_host.h"

namespace host::dos {
namespace {

// DOS 3 and later also report a critical error, once failed, as 19 plus its number.
constexpr std::uint16_t FirstCriticalError = 19;
constexpr std::uint16_t LastCriticalError = 31;

}  // namespace

int code_of(std::uint16_t error) {
    if (dos_critical_error != NoCriticalError) return WriteProtectedCode + dos_critical_error;
    if (error >= FirstCriticalError && error <= LastCriticalError) return WriteProtectedCode + (error - FirstCriticalError);
    return error;
}

void fail(std::uint16_t error, const File& file, FileOp op) { error_stop(code_of(error), FileSite{file.id, op, file.name}); }

}  // namespace host::dos
