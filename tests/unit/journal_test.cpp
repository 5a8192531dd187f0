#include "join/journal.h"

#include <gtest/gtest.h>

#include <string>

namespace plyx {
namespace {

Journal Example() {
  Journal journal;
  journal.firstPart = "dir/a b\n.001";  // any byte a name may hold
  journal.result = "dir/a b\n";
  journal.resultFile = {7, 42, 0, 0, 100, 101};
  journal.durable = 3000;
  for (int i = 1; i <= 3; ++i) {
    journal.parts.push_back({"dir/a b\n.00" + std::to_string(i),
                             {7, 40u + i, 0, 1000, -5, 1u << 31}});
  }
  return journal;
}

TEST(Journal, ReadsBackWhatItWrote) {
  const Journal journal = Example();
  const std::optional<Journal> read = DecodeJournal(EncodeJournal(journal));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->firstPart, journal.firstPart);
  EXPECT_EQ(read->result, journal.result);
  EXPECT_EQ(read->resultFile, journal.resultFile);
  EXPECT_EQ(read->durable, 3000u);
  ASSERT_EQ(read->parts.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(read->parts[i].name, journal.parts[i].name);
    EXPECT_EQ(read->parts[i].identity, journal.parts[i].identity);
  }
}

// A record is acted on only when it is whole and as written: any byte
// changed, any cut, anything added is refused.
TEST(Journal, ADamagedRecordIsNoRecord) {
  const std::string text = EncodeJournal(Example());
  for (size_t at = 0; at < text.size(); ++at) {
    std::string flipped = text;
    flipped[at] = static_cast<char>(flipped[at] ^ 0x01);
    EXPECT_FALSE(DecodeJournal(flipped)) << "byte " << at;
  }
  for (size_t length = 0; length < text.size(); ++length) {
    EXPECT_FALSE(DecodeJournal(text.substr(0, length))) << length;
  }
  EXPECT_FALSE(DecodeJournal(text + "part 00 1 2 3 4 5 6\n"));
  EXPECT_FALSE(DecodeJournal(""));
}

}  // namespace
}  // namespace plyx
