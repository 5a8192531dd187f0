// The part line, kept from part to part and written over where digits
// alone change, prints what it would print made afresh each time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/console.h"
#include "fake_platform.h"
#include "join/join_steps.h"

namespace plyx {
namespace {

using testing::FakePlatform;

std::string Afresh(int n, const std::string& name) {
  return "Part: " + Format("%03d", n) + "\tFile: " + ConsoleText(name) + "\n";
}

TEST(PartLine, PrintsWhatTheLineMadeAfreshPrints) {
  struct Step {
    int n;
    std::string name;
  };
  const std::vector<std::vector<Step>> runs = {
      // Digits of the number and of the name change; the number widens.
      {{1, "a.zip.001"},
       {2, "a.zip.002"},
       {998, "a.zip.998"},
       {999, "a.zip.999"},
       {1000, "a.zip.1000"},
       {1001, "a.zip.1001"}},
      // A numbered stem: the digits lie inside the name.
      {{8, "photo008.jpg"}, {9, "photo009.jpg"}, {10, "photo010.jpg"}},
      // A name shown otherwise than it is, then one that is as the first
      // was shown.
      {{1, "bad\x01name.001"},
       {2, "bad\x01name.002"},
       {3, "bad\x7fname.003"},
       {4, "bad?name.004"},
       {5, "bad\x01name.005"}},
      // A letter changing, with the length kept (a hex set), and a name of
      // another length.
      {{9, "x.009"},
       {10, "x.00a"},
       {11, "x.00b"},
       {12, "longer.012"},
       {13, "x.013"}},
      // Digits becoming a control character and back.
      {{1, "n1.001"}, {2, "n\x02.002"}, {3, "n3.003"}},
      // A hex set's name keeps its length where the number widens.
      {{999, "f.3e7"}, {1000, "f.3e8"}, {1001, "f.3e9"}},
      // Long names, compared eight bytes at a time where they agree: a
      // letter that differs past the first eight, digits in the middle of
      // one, and a difference inside the first eight.
      {{1, "Some.Movie.Name.2020.1080p.mkv.001"},
       {2, "Some.Movie.Name.2020.1080p.mkv.002"},
       {3, "Some.Movie.Name.2020.1080i.mkv.003"},
       {4, "Some.Movie.Name.2020.1080i.mkv.004"}},
      {{9, "holiday.photos.009.jpeg"}, {10, "holiday.photos.010.jpeg"}},
      {{1, "ab1.0001"}, {2, "ab2.0002"}, {3, "xb2.0003"}},
      // A short name, past the four bytes compared at once: a digit, then
      // a letter, where the number's digits change too.
      {{1, "abcd1.001"}, {2, "abcd2.002"}, {3, "abcdX.003"}, {4, "abcdX.004"}},
      // Part 0 and a number past three digits from the start.
      {{0, "s.000"}, {1, "s.001"}},
      {{12345, "big.12345"}, {12346, "big.12346"}},
  };
  for (const std::vector<Step>& run : runs) {
    FakePlatform fake;
    PartLine line;
    std::string expected;
    for (const Step& step : run) {
      SCOPED_TRACE(step.name);
      line.Print(step.n, step.name);
      expected += Afresh(step.n, step.name);
      EXPECT_EQ(fake.out, expected);
    }
  }
}

}  // namespace
}  // namespace plyx
