#include "platform/posix/terminal_text.h"

#include <gtest/gtest.h>

namespace plyx {
namespace {

TEST(ExpandTabs, BlanksUpToTheNextStopAcrossWrites) {
  struct {
    size_t column;
    const char* text;
    const char* shown;
    size_t columnAfter;
  } cases[] = {
      {0, "a\tb", "a       b", 9},
      {0, "\t", "        ", 8},
      {8, "\t", "        ", 16},
      {5, "\t", "   ", 8},
      {30, "\r 100% OK!\t\t", "\r 100% OK!               ", 24},
      {3, "x\ny\t", "x\ny       ", 8},
      {0, "\xc3\xa9\t", "\xc3\xa9       ", 8},  // one column for é
      {0, "", "", 0},
  };
  for (const auto& c : cases) {
    size_t column = c.column;
    EXPECT_EQ(ExpandTabs(c.text, &column), c.shown) << c.text;
    EXPECT_EQ(column, c.columnAfter) << c.text;
  }
}

TEST(ExpandTabs, TheFinalLineWipesAWholeProgressStep) {
  size_t column = 0;
  const std::string step = ExpandTabs(
      "\r34.95%\tElapsed time: 000m:00s\tEstimated time: 000m:00s", &column);
  const std::string final = ExpandTabs("\r 100% OK!\t\t\t\t\t\t\n", &column);
  // Without the newline, the final line covers every column the step used.
  EXPECT_GE(final.size() - 2, step.size() - 1);
}

}  // namespace
}  // namespace plyx
