#include "core/console.h"

#include <cstdarg>
#include <cstdio>

#include "platform/platform.h"

namespace plyx {
namespace detail {

OpenLine g_openLine;

}  // namespace detail

using detail::g_openLine;
using detail::Written;

std::string FormatArguments(const char* format, va_list arguments) {
  va_list copy;
  va_copy(copy, arguments);
  char small[256];
  const int length = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (length < 0) return std::string();
  if (static_cast<size_t>(length) < sizeof small) {
    return std::string(small, static_cast<size_t>(length));
  }
  std::string text(static_cast<size_t>(length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, arguments);
  text.resize(static_cast<size_t>(length));
  return text;
}

// va_start and va_end must pair up in the procedure itself.
#define PLYX_FORMATTED(format, text)         \
  va_list arguments;                         \
  va_start(arguments, format);               \
  text = FormatArguments(format, arguments); \
  va_end(arguments)

void Print(const char* format, ...) {
  std::string text;
  PLYX_FORMATTED(format, text);
  Platform& sys = Sys();
  sys.WriteOut(text);
  Written(sys, text);
}

void StartLine() {
  if (g_openLine.open && g_openLine.platform == &Sys()) PrintText("\n");
}

void PrintError(const char* format, ...) {
  std::string text;
  PLYX_FORMATTED(format, text);
  Sys().WriteErr(text);
}

std::string Format(const char* format, ...) {
  std::string text;
  PLYX_FORMATTED(format, text);
  return text;
}

#undef PLYX_FORMATTED

std::string ConsoleText(const std::string& text) {
  return Sys().ToConsoleText(text);
}

void AppendConsoleText(std::string& line, const std::string& text) {
  Sys().AppendConsoleText(line, text);
}

}  // namespace plyx
