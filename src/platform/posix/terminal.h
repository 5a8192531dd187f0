// The console on POSIX: standard output as a terminal shows it, and single
// key presses read from /dev/tty in raw mode and echoed there.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace plyx::posix {

class Terminal {
 public:
  Terminal();

  // Standard output, held until FlushOut: to a terminal with its tabs
  // written as blanks, to a file or pipe through the C runtime's buffer.
  void WriteOut(std::string_view text);
  void FlushOut();

  // As described for Platform::ReadKey.
  int ReadKey();
  bool KeyCodePending() const { return pending_scan_code_ >= 0; }
  void DiscardTypeAhead();

 private:
  const bool stdout_is_terminal_;
  size_t column_ = 0;  // of the terminal's cursor, for the tabs
  std::string held_;   // not yet written
  int pending_scan_code_ = -1;
};

}  // namespace plyx::posix
