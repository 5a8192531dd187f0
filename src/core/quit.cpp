#include "core/quit.h"

#include <cstdarg>
#include <cstdlib>
#include <string>

#include "platform/platform.h"

namespace plyx {
namespace {

[[noreturn]] void QuitWithText(int code, const std::string& text) {
  if (!text.empty()) Sys().WriteErr(text);
  Sys().Exit(code);
  std::abort();  // Exit does not come back
}

// The message of a quit procedure; none for a missing or empty format.
std::string MessageText(const char* format, va_list arguments) {
  if (format == nullptr || *format == '\0') return std::string();
  return FormatArguments(format, arguments);
}

}  // namespace

// va_start and va_end must pair up in the procedure itself, and the list is
// ended before the process ends.
#define PLYX_QUIT_WITH(code, format)                         \
  do {                                                       \
    va_list arguments;                                       \
    va_start(arguments, format);                             \
    const std::string text = MessageText(format, arguments); \
    va_end(arguments);                                       \
    QuitWithText(code, text);                                \
  } while (false)

void QuitWithMessage(int code, const char* format, ...) {
  PLYX_QUIT_WITH(code, format);
}

void Quit(const char* format, ...) { PLYX_QUIT_WITH(kExitGlued, format); }

void QuitFailure(const char* format, ...) {
  PLYX_QUIT_WITH(kExitNoFirstPart, format);
}

#undef PLYX_QUIT_WITH

}  // namespace plyx
