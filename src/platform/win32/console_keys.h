// Single key presses from the console itself ("CONIN$"), echoed on
// "CONOUT$".
#pragma once

#include <string>

namespace plyx {
namespace win32 {

class ConsoleKeys {
 public:
  // One code of the next key press, as described for Platform::ReadKey.
  int Read();
  // Whether Read owes the second code of a key.
  bool Pending() const { return pending_ >= 0; }
  // Throws away the key presses waiting in the console's input.
  void DiscardTypeAhead();

 private:
  // The scan code still owed for a key that gave 0 or 224; -1 when none.
  int pending_ = -1;
};

// What the console shows for a key: a character as it is, a control code
// in caret form (^M for Enter, ^H for Backspace, ^[ for Esc), so that the
// echo never moves the cursor; "~" for a key without a character.
std::string EchoText(int code, bool without_character);

}  // namespace win32
}  // namespace plyx
