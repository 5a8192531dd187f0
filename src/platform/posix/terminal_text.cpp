#include "platform/posix/terminal_text.h"

namespace plyx {

std::string ExpandTabs(std::string_view text, size_t* column) {
  constexpr size_t kTabStop = 8;
  std::string shown;
  shown.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\t') {
      const size_t blanks = kTabStop - *column % kTabStop;
      shown.append(blanks, ' ');
      *column += blanks;
      continue;
    }
    shown.push_back(c);
    if (c == '\r' || c == '\n') {
      *column = 0;
    } else if (byte >= 0x20 && (byte & 0xC0) != 0x80) {
      ++*column;  // UTF-8 continuation bytes share their character's column
    }
  }
  return shown;
}

}  // namespace plyx
