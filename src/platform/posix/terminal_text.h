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

// A name or error text as it may be shown: every control character, C0 or
// C1, and every bidirectional embedding, override or isolate (U+202A-U+202E,
// U+2066-U+2069) becomes '?', so that no name can drive the terminal or
// reorder what it shows. C1 controls come as a code point U+0080-U+009F in
// valid UTF-8, or as a byte 0x80-0x9F that is no part of a valid UTF-8
// sequence; anything else passes unchanged.
std::string MaskControls(std::string_view text);
void AppendMasked(std::string& shown, std::string_view text);

}  // namespace plyx
