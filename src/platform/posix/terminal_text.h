// Text on its way to a POSIX terminal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace plyx {

// A Windows console writes a tab as blanks up to the next stop, so a line
// rewritten in place is cleared behind its text; a POSIX terminal only moves
// the cursor. On a terminal the blanks are written instead, so the progress
// line's closing tabs wipe what the last step left. Files and pipes get the
// tabs as they are.
// `column` is the cursor's column before the text and is moved past it.
// The shown text is added to the end of `shown`.
void AppendExpandedTabs(std::string& shown, std::string_view text,
                        size_t* column);
std::string ExpandTabs(std::string_view text, size_t* column);

}  // namespace plyx
