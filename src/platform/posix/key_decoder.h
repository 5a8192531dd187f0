// Turns the bytes a terminal sends for one key press into the codes a
// Windows console gives for it: one code for a key with a character, a
// prefix (0 or 224) and a scan code for a cursor, editing or function key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace plyx {

inline constexpr uint8_t kEscape = 0x1b;

// The codes of one key press. second is -1 for a key with one code.
struct KeyCodes {
  int first;
  int second;
};

inline bool operator==(const KeyCodes& a, const KeyCodes& b) {
  return a.first == b.first && a.second == b.second;
}

// Collects the bytes of one key press, one at a time, as they arrive.
//
// Recognised: single bytes; a lone Esc; the xterm/VT forms ESC [ A-D/H/F,
// ESC O A-D/H/F/P-S, ESC [ n ~ and the Linux console's ESC [ [ A-E, each
// with optional numeric parameters (modifiers are ignored), and the same
// prefixed by one more ESC (Alt in some terminals). Anything else that
// starts with ESC, Alt+letter included, is one unknown key, 224 then 0, so
// no part of it can ever be taken for a letter.
class KeyDecoder {
 public:
  // Adds the next byte; true once the bytes make up a complete key. No
  // byte is added after that.
  bool Add(uint8_t byte);
  // True while only an ESC has arrived: a lone Esc if nothing follows soon.
  bool OnlyEscape() const { return count_ == 1 && stored_[0] == kEscape; }
  // The codes for the bytes added so far. When the key is not complete
  // (nothing more came in time), a lone ESC is 27 and anything else an
  // unknown key.
  KeyCodes Codes() const;

 private:
  // Longer sequences are still followed to their end, but only their start
  // is kept; no known key needs more than this.
  static constexpr size_t kStoredBytes = 16;

  bool Completes(uint8_t byte) const;

  std::string stored_;
  size_t count_ = 0;
  bool complete_ = false;
};

}  // namespace plyx
