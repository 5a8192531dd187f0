// Small pieces of text handling that the parsers of outside files share:
// blanks, hex digits, prefixes and suffixes, UTF-8 sequences. Bytes only;
// no locale is consulted.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ascii.h"

namespace plyx {

// What the text formats count as blank within a line.
inline constexpr std::string_view kBlanks = " \t";

constexpr bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The value of a hex digit of either case; -1 for any other byte.
constexpr int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = FoldAscii(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

constexpr std::string_view TrimLeft(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  return text;
}

constexpr std::string_view TrimRight(std::string_view text) {
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Hands `text` to `take` in pieces of at most `most` bytes, each cut only
// after a byte below `below`, where no character of the text's encoding
// goes on; where the next `most` bytes hold none, the rest is one piece.
template <typename Take>
void InPieces(std::string_view text, size_t most, unsigned char below,
              Take take) {
  while (!text.empty()) {
    size_t cut = text.size() < most ? text.size() : most;
    while (cut < text.size() && cut > 0 &&
           static_cast<unsigned char>(text[cut - 1]) >= below) {
      --cut;
    }
    if (cut == 0) cut = text.size();
    take(text.substr(0, cut));
    text.remove_prefix(cut);
  }
}

constexpr std::string_view Trim(std::string_view text) {
  return TrimRight(TrimLeft(text));
}

constexpr bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}
constexpr bool StartsWith(std::wstring_view text, std::wstring_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// From the last byte back: in a folder listing most names differ from a
// suffix there already.
constexpr bool EndsWith(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  for (size_t i = 1; i <= suffix.size(); ++i) {
    if (text[text.size() - i] != suffix[suffix.size() - i]) return false;
  }
  return true;
}

// A set of endings that many names are held against, as a folder listing
// is: grouped by their last byte (folded with `folded`), so that a name is
// held only against the endings that end as it does, and only where its
// byte before that last one lies in the range those endings have there.
// The parts of a set mostly end in digits as some endings do (.sha1,
// .md5), and differ from them in the byte before.
class EndingSet {
 public:
  EndingSet(const std::vector<std::string>& endings, bool folded)
      : folded_(folded) {
    lowest_.fill(0xff);
    highest_.fill(0);
    for (const std::string& ending : endings) {
      if (ending.empty()) continue;
      const unsigned char last = ByteAt(ending, ending.size() - 1);
      byLast_[last].push_back(ending);
      // An ending of one byte takes any byte before it.
      const unsigned char low =
          ending.size() == 1 ? 0 : ByteAt(ending, ending.size() - 2);
      const unsigned char high =
          ending.size() == 1 ? 0xff : ByteAt(ending, ending.size() - 2);
      lowest_[last] = std::min(lowest_[last], low);
      highest_[last] = std::max(highest_[last], high);
    }
  }
  bool Ends(std::string_view name) const {
    if (name.empty()) return false;
    const unsigned char last = ByteAt(name, name.size() - 1);
    if (name.size() >= 2) {
      const unsigned char before = ByteAt(name, name.size() - 2);
      if (before < lowest_[last] || before > highest_[last]) return false;
    }
    for (const std::string& ending : byLast_[last]) {
      if (folded_ ? EndsWithFolded(name, ending) : EndsWith(name, ending)) {
        return true;
      }
    }
    return false;
  }

 private:
  unsigned char ByteAt(std::string_view text, size_t at) const {
    return static_cast<unsigned char>(folded_ ? FoldAscii(text[at]) : text[at]);
  }

  bool folded_;
  std::array<std::vector<std::string>, 256> byLast_;
  // For each last byte, the range of the bytes before it in the endings
  // of that group (empty, lowest above highest, where there are none).
  std::array<unsigned char, 256> lowest_;
  std::array<unsigned char, 256> highest_;
};

// The length of the valid UTF-8 sequence of two to four bytes at text[at],
// and its code point; 0 when none starts there (an ASCII byte included).
// Overlong forms, surrogates and code points above U+10FFFF are invalid.
constexpr size_t Utf8Sequence(std::string_view text, size_t at,
                              char32_t* code) {
  const auto lead = static_cast<unsigned char>(text[at]);
  size_t length = 0;
  char32_t value = 0;
  char32_t least = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, least = 0x10000;
  } else {
    return 0;
  }
  if (text.size() - at < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return 0;
    value = value << 6 | (next & 0x3F);
  }
  if (value < least || value > 0x10FFFF ||
      (value >= 0xD800 && value <= 0xDFFF)) {
    return 0;
  }
  *code = value;
  return length;
}

constexpr bool IsUtf8(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    if (static_cast<unsigned char>(text[at]) < 0x80) {
      ++at;
      continue;
    }
    char32_t code = 0;
    const size_t length = Utf8Sequence(text, at, &code);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

}  // namespace plyx
