// Single key presses from the console itself ("CONIN$"), echoed on
// "CONOUT$".
#pragma once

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

}  // namespace win32
}  // namespace plyx
