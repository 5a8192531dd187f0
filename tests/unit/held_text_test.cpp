// Held text keeps every byte in order however it grows, and keeps its
// room when it is emptied.
#include "platform/held_text.h"

#include <gtest/gtest.h>

#include <string>

namespace plyx {
namespace {

std::string Held(const HeldText& held) {
  return std::string(held.data(), held.size());
}

TEST(HeldText, KeepsEveryByteInOrderAcrossGrowth) {
  HeldText held;
  EXPECT_TRUE(held.empty());
  held.Append(std::string_view());  // nothing, before any room is made
  EXPECT_TRUE(held.empty());

  // Short texts past the first room, one text larger than all the room
  // there is, and single characters, with NUL and high bytes among them.
  std::string expected;
  for (int i = 0; i < 3000; ++i) {
    const std::string text = "part " + std::to_string(i) + '\n';
    held.Append(text);
    expected += text;
  }
  const std::string large(100000, 'x');
  held.Append(large);
  expected += large;
  for (const char c : std::string("\0\xff\r", 3)) {
    held.Append(c);
    expected += c;
  }
  EXPECT_EQ(Held(held), expected);

  held.clear();
  EXPECT_TRUE(held.empty());
  const char* room = held.data();
  held.Append("again");
  EXPECT_EQ(Held(held), "again");
  EXPECT_EQ(held.data(), room) << "emptied, it writes into the room it had";
}

// Every length a text is copied by in its own way (none, short, the
// overlapping copies from 16 to 32 bytes, longer), each byte distinct, at
// every offset into the room, and right up to the end of the first room.
TEST(HeldText, CopiesTextsOfEveryLengthWhole) {
  HeldText held;
  std::string expected;
  for (size_t length = 0; length <= 40; ++length) {
    std::string text;
    for (size_t i = 0; i < length; ++i) {
      text += static_cast<char>('A' + (expected.size() + i) % 50);
    }
    held.Append(text);
    expected += text;
  }
  while (expected.size() < 8192 - 20) {
    held.Append("0123456789");
    expected += "0123456789";
  }
  const std::string last = "the line across the room's end";
  held.Append(last);
  expected += last;
  EXPECT_EQ(Held(held), expected);
}

}  // namespace
}  // namespace plyx
