// Every run ends here: one final message on the error stream, then the
// process ends with its exit status.
#pragma once

#include "core/console.h"

namespace plyx {

// The exit statuses, so that a script can tell whether its set was glued.
// Every set the run set out to join was glued, or the run joins nothing.
inline constexpr int kExitGlued = 0;
// The batch command found no first part.
inline constexpr int kExitNoFirstPart = 1;
// A set was not glued, or the run was broken off before it was.
inline constexpr int kExitNotGlued = 2;

[[noreturn]] void QuitWithMessage(int code, const char* format, ...)
    PLYX_PRINTF(2, 3);
// With kExitGlued.
[[noreturn]] void Quit(const char* format, ...) PLYX_PRINTF(1, 2);
// With kExitNoFirstPart.
[[noreturn]] void QuitFailure(const char* format, ...) PLYX_PRINTF(1, 2);

}  // namespace plyx
