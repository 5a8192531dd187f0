#include "core/console.h"

#include <cstdarg>
#include <cstdio>

#include "platform/platform.h"

namespace plyx {
namespace {

// Whether the last text standard output took left its line open; told
// apart by platform, as each test installs one of its own.
struct OpenLine {
  const Platform* platform = nullptr;
  bool open = false;
};
OpenLine g_openLine;

void Written(Platform& sys, std::string_view text) {
  if (text.empty()) return;
  g_openLine.platform = &sys;
  g_openLine.open = text.back() != '\n';
}

}  // namespace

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

void PrintText(std::string_view text) {
  Platform& sys = Sys();
  if (HeldText* held = sys.verbatimOut()) {
    held->Append(text);
  } else {
    sys.WriteOut(text);
  }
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
