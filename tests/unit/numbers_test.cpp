// The number texts made without printf against printf itself, over the
// whole range of values the program prints.
#include "core/numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>

namespace plyx {
namespace {

std::string Printf(const char* format, double value) {
  char text[512];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

std::string Printf(const char* format, long long value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

std::string Fixed2(double value) {
  std::string text = "left over";
  text.clear();
  AppendFixed2(text, value, 5);
  return text;
}

// Every percentage a progress step can show: block i of a part of `length`
// bytes copied with a buffer of `size`, computed as the appender does.
TEST(AppendFixed2, MatchesPrintfForEveryStepOfManyParts) {
  const uint64_t lengths[] = {1,       2,        3,         7,
                              1000,    1048576,  1048577,   3000000,
                              9999999, 33554431, 104857601, 4294967297ULL};
  uint64_t checked = 0;
  for (const uint64_t length : lengths) {
    for (uint64_t size = std::min<uint64_t>(length, 1048576); size >= 1;
         size /= 2) {
      const uint64_t blocks = length / size;
      // Every step of short parts, and a spread over the long ones.
      const uint64_t stride = blocks > 5000 ? blocks / 5000 : 1;
      for (uint64_t i = 1; i <= blocks; i += stride) {
        const double percent = static_cast<double>(i) /
                               static_cast<double>(length) *
                               static_cast<double>(size) * 100.0;
        ASSERT_EQ(Fixed2(percent), Printf("%5.2f", percent))
            << i << " of " << length << " by " << size;
        ++checked;
      }
      if (size == 1) break;
    }
  }
  EXPECT_GT(checked, 100000u);
}

TEST(AppendFixed2, RoundsHalvesAndNearHalvesAsPrintfDoes) {
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> anywhere(0.0, 100.0);
  for (int i = 0; i < 200000; ++i) {
    const double value = anywhere(random);
    ASSERT_EQ(Fixed2(value), Printf("%5.2f", value)) << value;
  }
  // Exact halves of a hundredth, and their neighbours one ulp away.
  for (int hundredths = 0; hundredths <= 10000; ++hundredths) {
    const double half = (hundredths + 0.5) / 100.0;
    for (const double value :
         {half, std::nextafter(half, 0.0), std::nextafter(half, 200.0),
          hundredths / 100.0}) {
      ASSERT_EQ(Fixed2(value), Printf("%5.2f", value)) << value;
    }
  }
  for (const double value : {0.0, 0.125, 0.375, 2.675, 99.995, 99.999999, 100.0,
                             123456.789, 1e300}) {
    EXPECT_EQ(Fixed2(value), Printf("%5.2f", value)) << value;
  }
}

TEST(AppendZeroFilledAndPadded, MatchPrintf) {
  std::string text;
  for (const long long value :
       {0LL, 1LL, 9LL, 10LL, 99LL, 100LL, 999LL, 1000LL, 65535LL, -1LL, -9LL,
        -10LL, -99LL, -100LL, 2147483647LL, -2147483647LL - 1,
        std::numeric_limits<long long>::max(),
        std::numeric_limits<long long>::min()}) {
    for (const int width : {0, 1, 2, 3, 4, 5, 12}) {
      char format[16];
      std::snprintf(format, sizeof format, "%%0%dlld", width);
      text.clear();
      AppendZeroFilled(text, value, static_cast<size_t>(width));
      EXPECT_EQ(text, Printf(format, value)) << format << " " << value;
      std::snprintf(format, sizeof format, "%%%d.lld", width);
      text.clear();
      AppendPadded(text, value, static_cast<size_t>(width));
      EXPECT_EQ(text, Printf(format, value)) << format << " " << value;
    }
  }
  // Every number a part line and a byte-by-byte step show.
  for (long long n = 0; n <= 20000; ++n) {
    text.clear();
    AppendZeroFilled(text, n, 3);
    ASSERT_EQ(text, Printf("%03lld", n));
    text.clear();
    AppendPadded(text, n, 4);
    ASSERT_EQ(text, Printf("%4.lld", n));
  }
}

}  // namespace
}  // namespace plyx
