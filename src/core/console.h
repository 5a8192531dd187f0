// printf-style printing onto the platform's two streams. The formats are the
// program's own fixed texts; names and error texts only ever go in as
// arguments, never as the format.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace plyx {

#if defined(__MINGW32__)
// With __USE_MINGW_ANSI_STDIO the C99 formatter is used, so check C99 rules.
#define PLYX_PRINTF(format_index, first_arg) \
  __attribute__((format(gnu_printf, format_index, first_arg)))
#elif defined(__GNUC__) || defined(__clang__)
#define PLYX_PRINTF(format_index, first_arg) \
  __attribute__((format(printf, format_index, first_arg)))
#else
#define PLYX_PRINTF(format_index, first_arg)
#endif

// To standard output.
void Print(const char* format, ...) PLYX_PRINTF(1, 2);
// Text that is already formatted, to standard output. A join prints a few
// for every part, so it is inline.
inline void PrintText(std::string_view text);
// Ends the line standard output is on, unless it is at the start of one:
// for a message that must stand on a line of its own after a text that
// leaves the line open ("Finding FETCHPOST-splitted files...").
void StartLine();
// To the error stream.
void PrintError(const char* format, ...) PLYX_PRINTF(1, 2);
// The formatted text itself.
std::string Format(const char* format, ...) PLYX_PRINTF(1, 2);
std::string FormatArguments(const char* format, va_list arguments)
    PLYX_PRINTF(1, 0);

// A name or system error text made safe and readable for the console.
std::string ConsoleText(const std::string& text);
// The same, added to the end of `line`.
void AppendConsoleText(std::string& line, const std::string& text);

namespace detail {
// Whether the last text standard output took left its line open; told
// apart by platform, as each test installs one of its own.
struct OpenLine {
  const Platform* platform = nullptr;
  bool open = false;
};
extern OpenLine g_openLine;

inline void Written(Platform& sys, std::string_view text) {
  if (text.empty()) return;
  g_openLine.platform = &sys;
  g_openLine.open = text.back() != '\n';
}
}  // namespace detail

inline void PrintText(std::string_view text) {
  Platform& sys = Sys();
  if (HeldText* held = sys.verbatimOut()) {
    held->Append(text);
  } else {
    sys.WriteOut(text);
  }
  detail::Written(sys, text);
}

}  // namespace plyx
