#include "platform/name_rules.h"

#include <gtest/gtest.h>

namespace plyx {
namespace {

TEST(NameRules, WhereTheLastComponentBegins) {
  const struct {
    const char* name;
    size_t windows;
    size_t posix;
  } cases[] = {
      {"a.001", 0, 0},
      {"C:a.001", 2, 0},
      {"C:\\x\\a.001", 5, 0},
      {"sub/a.001", 4, 4},
      {"sub\\", 4, 0},
      {"backup.old\\part1", 11, 0},
      {"a.b/c.d\\e01.f", 8, 4},
      {"/srv/dl/x01", 8, 8},
      {"/", 1, 1},
      {"C:", 2, 0},
      {"", 0, 0},
      // A colon elsewhere is no drive.
      {"ab:c", 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WindowsNameStart(c.name), c.windows) << c.name;
    EXPECT_EQ(PosixNameStart(c.name), c.posix) << c.name;
  }
}

}  // namespace
}  // namespace plyx
