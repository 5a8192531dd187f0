// Where the last component of a name begins, by the two rules the program
// needs: Windows' rule, which a split set's names follow on every platform
// and the file system follows on Windows; and POSIX's, which the file
// system follows there.
#pragma once

#include <cstddef>
#include <string_view>

namespace plyx {

// Behind the last '\\' or '/', either of which separates, or behind a
// drive prefix such as "C:". Names are bytes or UTF-8, in which no byte of
// a multi-byte character can be taken for a separator.
constexpr size_t WindowsNameStart(std::string_view name) {
  size_t start = (name.size() >= 2 && name[1] == ':') ? 2 : 0;
  const size_t separator = name.find_last_of("\\/");
  if (separator != std::string_view::npos && separator + 1 > start) {
    start = separator + 1;
  }
  return start;
}

// Behind the last '/'; a '\\' is a character of a name there.
constexpr size_t PosixNameStart(std::string_view name) {
  const size_t slash = name.find_last_of('/');
  return slash == std::string_view::npos ? 0 : slash + 1;
}

}  // namespace plyx
