#include "platform/posix/key_decoder.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace plyx {

std::ostream& operator<<(std::ostream& out, const KeyCodes& codes) {
  return out << "{" << codes.first << ", " << codes.second << "}";
}

namespace {

constexpr KeyCodes kUnknown{224, 0};

struct KeyCase {
  const char* what;
  std::string bytes;
  // False: the bytes stop short and no further byte comes in time.
  bool complete;
  KeyCodes codes;
};

// Feeds the bytes one at a time; the key must complete exactly at the last
// byte of a complete case and never for a cut-off one.
void Decode(const KeyCase& key) {
  SCOPED_TRACE(key.what);
  KeyDecoder decoder;
  for (size_t i = 0; i < key.bytes.size(); ++i) {
    const bool last = i + 1 == key.bytes.size();
    EXPECT_EQ(decoder.Add(static_cast<uint8_t>(key.bytes[i])),
              last && key.complete)
        << "after byte " << i;
  }
  EXPECT_EQ(decoder.Codes(), key.codes);
}

TEST(KeyDecoderTest, KeysWithACharacterGiveTheirByte) {
  const KeyCase cases[] = {
      {"letter", "y", true, {'y', -1}},
      {"capital", "A", true, {'A', -1}},
      {"Ctrl+C", "\x03", true, {3, -1}},
      {"Enter", "\r", true, {13, -1}},
      {"Backspace", "\x7f", true, {127, -1}},
      {"byte of a UTF-8 character", "\xc3", true, {0xc3, -1}},
      {"highest byte", "\xff", true, {255, -1}},
      {"Ctrl+@ has no character", std::string(1, '\0'), true, {0, 3}},
  };
  for (const KeyCase& key : cases) Decode(key);
}

TEST(KeyDecoderTest, CursorAndEditingKeysGive224AndTheScanCode) {
  const KeyCase cases[] = {
      {"Up", "\x1b[A", true, {224, 72}},
      {"Down", "\x1b[B", true, {224, 80}},
      {"Right", "\x1b[C", true, {224, 77}},
      {"Left", "\x1b[D", true, {224, 75}},
      {"Home", "\x1b[H", true, {224, 71}},
      {"End", "\x1b[F", true, {224, 79}},
      {"Up, application mode", "\x1bOA", true, {224, 72}},
      {"Down, application mode", "\x1bOB", true, {224, 80}},
      {"Right, application mode", "\x1bOC", true, {224, 77}},
      {"Left, application mode", "\x1bOD", true, {224, 75}},
      {"Home, application mode", "\x1bOH", true, {224, 71}},
      {"End, application mode", "\x1bOF", true, {224, 79}},
      {"Home as 1~", "\x1b[1~", true, {224, 71}},
      {"Home as 7~", "\x1b[7~", true, {224, 71}},
      {"End as 4~", "\x1b[4~", true, {224, 79}},
      {"End as 8~", "\x1b[8~", true, {224, 79}},
      {"Ins", "\x1b[2~", true, {224, 82}},
      {"Del", "\x1b[3~", true, {224, 83}},
      {"PgUp", "\x1b[5~", true, {224, 73}},
      {"PgDn", "\x1b[6~", true, {224, 81}},
      {"Ctrl+Up", "\x1b[1;5A", true, {224, 72}},
      {"Shift+End", "\x1b[1;2F", true, {224, 79}},
      {"Ctrl+Del", "\x1b[3;5~", true, {224, 83}},
      {"Alt+Up sent with a second ESC", "\x1b\x1b[A", true, {224, 72}},
  };
  for (const KeyCase& key : cases) Decode(key);
}

TEST(KeyDecoderTest, FunctionKeysGiveTheirScanCodes) {
  const KeyCase cases[] = {
      {"F1", "\x1bOP", true, {0, 59}},
      {"F2", "\x1bOQ", true, {0, 60}},
      {"F3", "\x1bOR", true, {0, 61}},
      {"F4", "\x1bOS", true, {0, 62}},
      {"F1 as 11~", "\x1b[11~", true, {0, 59}},
      {"F4 as 14~", "\x1b[14~", true, {0, 62}},
      {"F5", "\x1b[15~", true, {0, 63}},
      {"F6", "\x1b[17~", true, {0, 64}},
      {"F7", "\x1b[18~", true, {0, 65}},
      {"F8", "\x1b[19~", true, {0, 66}},
      {"F9", "\x1b[20~", true, {0, 67}},
      {"F10", "\x1b[21~", true, {0, 68}},
      {"F11", "\x1b[23~", true, {224, 133}},
      {"F12", "\x1b[24~", true, {224, 134}},
      {"Shift+F1", "\x1b[1;2P", true, {0, 59}},
      {"Shift+F1, older form", "\x1bO2P", true, {0, 59}},
      {"Ctrl+F5", "\x1b[15;5~", true, {0, 63}},
      {"F1 on the Linux console", "\x1b[[A", true, {0, 59}},
      {"F5 on the Linux console", "\x1b[[E", true, {0, 63}},
      {"Shift+Tab", "\x1b[Z", true, {0, 15}},
  };
  for (const KeyCase& key : cases) Decode(key);
}

TEST(KeyDecoderTest, EscapeAloneIs27AndAnythingUnknownIsOneKey) {
  const KeyCase cases[] = {
      {"lone Esc", "\x1b", false, {27, -1}},
      {"Alt+A must not answer All", "\033A", true, kUnknown},
      {"Alt+y", "\x1by", true, kUnknown},
      {"keypad 5", "\x1b[E", true, kUnknown},
      {"keypad Enter, application mode", "\x1bOM", true, kUnknown},
      {"unassigned number", "\x1b[99~", true, kUnknown},
      {"bracketed paste start", "\x1b[200~", true, kUnknown},
      {"number missing", "\x1b[~", true, kUnknown},
      {"private parameter", "\x1b[?1A", true, kUnknown},
      {"intermediate byte", "\x1b[2$", true, kUnknown},
      {"control byte cuts a sequence", "\x1b[1\r", true, kUnknown},
      {"three ESCs", "\x1b\x1b\x1b", true, kUnknown},
      {"overlong parameters ending in a letter",
       "\x1b[" + std::string(40, '1') + "A", true, kUnknown},
      {"cut off after [", "\x1b[", false, kUnknown},
      {"cut off after O", "\x1bO", false, kUnknown},
      {"cut off in the parameters", "\x1b[1;5", false, kUnknown},
      {"cut off Linux console form", "\x1b[[", false, kUnknown},
      {"Esc pressed twice at once", "\x1b\x1b", false, kUnknown},
  };
  for (const KeyCase& key : cases) Decode(key);
}

// Alt with any character arrives as ESC and the character: one unknown key,
// whatever the character, so it can never answer a prompt.
TEST(KeyDecoderTest, AltWithAnyCharacterIsUnknown) {
  for (int c = 0x20; c <= 0x7e; ++c) {
    if (c == '[' || c == 'O') continue;  // these begin sequences
    Decode({"Alt+character", std::string{'\x1b', static_cast<char>(c)}, true,
            kUnknown});
  }
}

}  // namespace
}  // namespace plyx
