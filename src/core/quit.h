// Every run ends here: one final message on the error stream, then the
// process ends with its exit status.
#pragma once

#include "core/console.h"

namespace plyx {

[[noreturn]] void QuitWithMessage(int code, const char* format, ...)
    PLYX_PRINTF(2, 3);
[[noreturn]] void Quit(const char* format, ...) PLYX_PRINTF(1, 2);
[[noreturn]] void QuitFailure(const char* format, ...) PLYX_PRINTF(1, 2);

}  // namespace plyx
