#include "front/options.h"

#include <gtest/gtest.h>

#include <ostream>

#include "case_name.h"
#include "fake_platform.h"

namespace plyx {
namespace {

using testing::CaseName;
using testing::FakePlatform;

TEST(ArgumentAt, CountsOnlyPlainWordsFromTheProgramName) {
  FakePlatform fake;
  fake.SetArguments({"", "/d+", "-", "first.001", "/", "second.001", "-x"});
  EXPECT_EQ(ArgumentAt(0), "plyx");
  EXPECT_EQ(ArgumentAt(1), "first.001");
  EXPECT_EQ(ArgumentAt(2), "second.001");
  EXPECT_FALSE(ArgumentAt(3).has_value());
}

TEST(ArgumentAt, AbsolutePathsArePlainWords) {
  FakePlatform fake;
  fake.SetArguments({"/d+", "/home/me/a.zip.001", "/s/x", "-v/x"});
  EXPECT_EQ(ArgumentAt(1), "/home/me/a.zip.001");
  EXPECT_EQ(ArgumentAt(2), "/s/x");
  EXPECT_FALSE(ArgumentAt(3).has_value());  // '-' always begins an option
  EXPECT_EQ(OptionSwitch("d", 0), 1);
  EXPECT_EQ(OptionSwitch("s", 0), 0);
  EXPECT_EQ(OptionSwitch("v", 0), 0);  // "-v/x" has the tail "/x"
}

TEST(ArgumentAt, NothingAfterTheProgramName) {
  FakePlatform fake;
  EXPECT_FALSE(ArgumentAt(1).has_value());
  EXPECT_EQ(HasOption("save"), 0);
  EXPECT_EQ(OptionSwitch("d", 7), 7);
}

// Each row: the words after the program name, the name asked about, and the
// answers of HasOption and of OptionSwitch with current values 0 and 1.
struct OptionCase {
  std::vector<std::string> words;
  const char* name;
  int has;
  int switchFrom0;
  int switchFrom1;
};

void PrintTo(const OptionCase& c, std::ostream* os) {
  for (const std::string& word : c.words) *os << word << ' ';
  *os << "asked for " << c.name;
}

class OptionRules : public ::testing::TestWithParam<OptionCase> {};

TEST_P(OptionRules, FirstMatchDecides) {
  FakePlatform fake;
  const OptionCase& c = GetParam();
  fake.SetArguments(c.words);
  EXPECT_EQ(HasOption(c.name), c.has);
  EXPECT_EQ(OptionSwitch(c.name, 0), c.switchFrom0);
  EXPECT_EQ(OptionSwitch(c.name, 1), c.switchFrom1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, OptionRules,
    ::testing::Values(
        OptionCase{{"/d"}, "d", 1, 1, 1}, OptionCase{{"/d+"}, "d", 0, 1, 1},
        OptionCase{{"/d-"}, "d", 0, 0, 0}, OptionCase{{"-d-"}, "d", 0, 0, 0},
        OptionCase{{"/d++"}, "d", 0, 0, 1}, OptionCase{{"/d+x"}, "d", 0, 0, 1},
        OptionCase{{"/d1"}, "d", 0, 0, 1}, OptionCase{{"/dx"}, "d", 0, 0, 1},
        OptionCase{{"/S+"}, "s", 0, 1, 1}, OptionCase{{"/s+"}, "s", 0, 1, 1},
        OptionCase{{"/SAVE"}, "save", 1, 1, 1},
        OptionCase{{"/Save"}, "save", 1, 1, 1},
        OptionCase{{"-save"}, "save", 1, 1, 1},
        // /save is the first match for "s" and its tail is no switch.
        OptionCase{{"/save", "/s-"}, "s", 0, 0, 1},
        OptionCase{{"/s-", "/save"}, "s", 0, 0, 0},
        OptionCase{{"/s-", "/save"}, "save", 1, 1, 1},
        OptionCase{{"/saved", "/save"}, "save", 0, 0, 1},
        OptionCase{{"/d+", "/d-"}, "d", 0, 1, 1},
        OptionCase{{"--d"}, "d", 0, 0, 1}, OptionCase{{"/"}, "d", 0, 0, 1},
        OptionCase{{"", "d"}, "d", 0, 0, 1},
        OptionCase{{"d+"}, "d", 0, 0, 1},  // a plain word is no option
        OptionCase{{"/?"}, "?", 1, 1, 1},
        // Only A-Z fold: a Latin-1 capital does not match its small letter.
        OptionCase{{"/\xC4"}, "\xE4", 0, 0, 1}),
    [](const auto& info) {
      std::string text;
      for (const std::string& word : info.param.words) text += word + " ";
      return CaseName(info.index, text + "for " + info.param.name);
    });

TEST(OptionSwitch, ATailThatIsNoSwitchKeepsTheValue) {
  FakePlatform fake;
  fake.SetArguments({"archive.zip.001", "/D+x", "/ignore"});
  EXPECT_EQ(OptionSwitch("d", 7), 7);
  EXPECT_EQ(HasOption("d"), 0);
  EXPECT_EQ(HasOption("ignore"), 1);
  EXPECT_EQ(HasOption("nologo"), 0);
}

TEST(OptionSwitch, TheProgramNameIsNeverAnOption) {
  FakePlatform fake;
  // A name that would be an option anywhere else, and the absolute path
  // that POSIX shells and scripts start a program by.
  for (const char* program : {"-d-", "/usr/bin/plyx"}) {
    fake.arguments = {program, "/d+", "archive.zip.001"};
    EXPECT_EQ(ArgumentAt(0), program);
    EXPECT_EQ(ArgumentAt(1), "archive.zip.001");
    EXPECT_EQ(OptionSwitch("d", 0), 1);
    fake.arguments = {program, "archive.zip.001"};
    EXPECT_EQ(OptionSwitch("d", 1), 1);
    EXPECT_EQ(HasOption("usr"), 0);
  }
}

}  // namespace
}  // namespace plyx
