// Single key presses from the console itself ("CONIN$"), echoed on
// "CONOUT$": Win32Platform::ReadKey, and the echo it shows.
#pragma once

#include <string>

namespace plyx {
namespace win32 {

// What the console shows for a key: a character as it is, a control code
// in caret form (^M for Enter, ^H for Backspace, ^[ for Esc), so that the
// echo never moves the cursor; "~" for a key without a character.
std::string EchoText(int code, bool without_character);

}  // namespace win32
}  // namespace plyx
