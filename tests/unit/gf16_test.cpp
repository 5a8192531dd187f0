/*
 * Checks the library's arithmetic in a field of 65536 elements against a slow reference written
 * out here bit by bit. Single products, powers, logarithms and inverses are compared first, then
 * whole byte regions for each kernel the processor offers. Expected values come from the slow
 * product or from fixed numbers, so a fault shared by the library's own routines still shows. The
 * random engines have fixed seeds, so a failure comes back with the same values on the next run.
 */
#include "verify/gf16.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <vector>

namespace plyx {
namespace {

// Multiplication as the field is defined: carry-less product of the two
// polynomials, reduced bit by bit modulo x^16 + x^12 + x^3 + x + 1.
uint16_t SlowMultiply(uint16_t a, uint16_t b) {
  uint32_t product = 0;
  for (int bit = 0; bit < 16; ++bit) {
    if ((b >> bit) & 1) product ^= uint32_t{a} << bit;
  }
  // Goes from the top bit down, because clearing one bit can set lower ones that still need
  // reducing. For 0x8000 times 2 the product is 0x10000; bit 16 is set, and the XOR with 0x1100B
  // leaves 0x100B.
  for (int bit = 31; bit >= 16; --bit) {
    if ((product >> bit) & 1) product ^= uint32_t{0x1100B} << (bit - 16);
  }
  return static_cast<uint16_t>(product);
}

// Multiplies once per step of the exponent, so callers keep exponents small. Exponent 0 gives 1
// for every a, zero included.
uint16_t SlowPower(uint16_t a, uint32_t exponent) {
  uint16_t result = 1;
  for (uint32_t i = 0; i < exponent; ++i) result = SlowMultiply(result, a);
  return result;
}

const gf16::Kernel kKernels[] = {gf16::Kernel::kPortable, gf16::Kernel::kSsse3,
                                 gf16::Kernel::kAvx2, gf16::Kernel::kGfni};

TEST(Gf16, MultiplyMatchesTheDefinition) {
  std::mt19937 random(1);
  // Every a against factors that reach every bit of the reduction, then
  // random pairs.
  for (const uint16_t b : {0, 1, 2, 3, 0x8000, 0x100B, 0xFFFF, 0x1234}) {
    // The counter is wider than 16 bits: a uint16_t would wrap from 0xFFFF to 0 and the loop would
    // not end.
    for (uint32_t a = 0; a <= 0xFFFF; ++a) {
      ASSERT_EQ(gf16::Multiply(static_cast<uint16_t>(a), b),
                SlowMultiply(static_cast<uint16_t>(a), b))
          << a << " * " << b;
    }
  }
  for (int i = 0; i < 200000; ++i) {
    const uint16_t a = static_cast<uint16_t>(random());
    const uint16_t b = static_cast<uint16_t>(random());
    ASSERT_EQ(gf16::Multiply(a, b), SlowMultiply(a, b)) << a << " * " << b;
    ASSERT_EQ(gf16::Multiply(a, b), gf16::Multiply(b, a));
  }
}

// The constants the format lists for its first input slices are 2 to the
// exponents that share no factor with 65535.
TEST(Gf16, PowersOfTwoGiveTheFormatsFirstConstants) {
  const uint16_t listed[] = {2,    4,     16,   128,   256,  2048,
                             8192, 16384, 4107, 32856, 17132};
  // Since 65535 is 3 * 5 * 17 * 257, exponents such as 3, 5, 6 and 17 are passed over.
  const uint32_t exponents[] = {1, 2, 4, 7, 8, 11, 13, 14, 16, 19, 22};
  for (size_t i = 0; i < std::size(listed); ++i) {
    EXPECT_EQ(gf16::Exp2(exponents[i]), listed[i]) << exponents[i];
    EXPECT_EQ(gf16::Power(2, exponents[i]), listed[i]);
    EXPECT_EQ(SlowPower(2, exponents[i]), listed[i]);
    EXPECT_EQ(gf16::Log2(listed[i]), exponents[i]);
  }
}

TEST(Gf16, TwoGeneratesTheField) {
  std::vector<bool> seen(65536, false);
  uint16_t x = 1;
  // At the top of each round x is 2^n, built by the slow product alone. No value may repeat before
  // kOrder steps, and the walk must then be back at 1 without having met 0.
  for (uint32_t n = 0; n < gf16::kOrder; ++n) {
    ASSERT_EQ(gf16::Exp2(n), x) << n;
    ASSERT_FALSE(seen[x]) << "2^" << n << " repeats";
    seen[x] = true;
    ASSERT_EQ(gf16::Log2(x), n);
    x = SlowMultiply(x, 2);
  }
  EXPECT_EQ(x, 1);
  EXPECT_FALSE(seen[0]);
  EXPECT_EQ(gf16::Exp2(gf16::kOrder), 1);
  // Exponents wrap at kOrder: seven full rounds drop out and leave 2^16, which is 4107.
  EXPECT_EQ(gf16::Exp2(uint64_t{gf16::kOrder} * 7 + 16), 4107);
}

TEST(Gf16, InverseDivideAndPower) {
  for (uint32_t a = 1; a <= 0xFFFF; ++a) {
    const uint16_t x = static_cast<uint16_t>(a);
    ASSERT_EQ(SlowMultiply(x, gf16::Inverse(x)), 1) << a;
    ASSERT_EQ(gf16::Power(x, gf16::kOrder), 1) << a;
  }
  std::mt19937 random(2);
  for (int i = 0; i < 100000; ++i) {
    const uint16_t a = static_cast<uint16_t>(random());
    // Setting the low bit keeps the divisor from being zero; a may still be zero.
    const uint16_t b = static_cast<uint16_t>(random() | 1);
    ASSERT_EQ(gf16::Divide(SlowMultiply(a, b), b), a);
    ASSERT_EQ(SlowMultiply(gf16::Divide(a, b), b), a);
  }
  for (int i = 0; i < 2000; ++i) {
    const uint16_t a = static_cast<uint16_t>(random());
    const uint32_t exponent = random() % 300;
    ASSERT_EQ(gf16::Power(a, exponent), SlowPower(a, exponent))
        << a << "^" << exponent;
  }
  EXPECT_EQ(gf16::Power(0, 0), 1);
  EXPECT_EQ(gf16::Power(0, 5), 0);
  // 2^16 is 1 modulo 65535, so 2^40 reduces to 256. An exponent cut to 32 bits would be 0 and give
  // 1 instead.
  EXPECT_EQ(gf16::Power(7, uint64_t{1} << 40),
            gf16::Power(7, (uint64_t{1} << 40) % gf16::kOrder));
}

std::vector<uint8_t> RandomBytes(size_t n, std::mt19937& random) {
  std::vector<uint8_t> bytes(n);
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
  return bytes;
}

#if defined(__x86_64__) || defined(__i386__)
// The program asks the processor itself, on first use; the compiler's own
// detection, which the program does not link, must agree.
TEST(Gf16, KernelsAreOfferedAsTheCompilersDetectionSays) {
  EXPECT_EQ(gf16::KernelAvailable(gf16::Kernel::kSsse3),
            __builtin_cpu_supports("ssse3") != 0);
  EXPECT_EQ(gf16::KernelAvailable(gf16::Kernel::kAvx2),
            __builtin_cpu_supports("avx2") != 0);
  EXPECT_EQ(gf16::KernelAvailable(gf16::Kernel::kGfni),
            __builtin_cpu_supports("avx2") && __builtin_cpu_supports("gfni"));
}
#endif

// Words are little-endian, and every kernel gives the bytes the definition
// gives, at every length (whole blocks, a partial block, none), at an odd
// address, for the factors at the edges.
TEST(Gf16, EveryKernelMultipliesRegionsByTheDefinition) {
  std::mt19937 random(3);
  std::vector<size_t> lengths;
  // A word takes two bytes, so only even lengths are tried.
  for (size_t n = 0; n <= 200; n += 2) lengths.push_back(n);
  lengths.push_back(4096);
  lengths.push_back(65536 + 62);
  EXPECT_TRUE(gf16::KernelAvailable(gf16::BestKernel()));
  for (const gf16::Kernel kernel : kKernels) {
    // A kernel that is passed over does not fail the test, so the printed line is the only sign
    // that it was not run.
    if (!gf16::KernelAvailable(kernel)) {
      std::printf("kernel %s: not on this processor\n",
                  gf16::KernelName(kernel));
      continue;
    }
    SCOPED_TRACE(gf16::KernelName(kernel));
    for (const size_t n : lengths) {
      for (const uint16_t factor :
           {uint16_t{0}, uint16_t{1}, uint16_t{2}, uint16_t{0x8000},
            uint16_t{0xFFFF}, static_cast<uint16_t>(random())}) {
        SCOPED_TRACE(::testing::Message() << n << " bytes, factor " << factor);
        // The extra byte in front puts the region at offset 1. The kernels must leave byte 0
        // alone, and comparing whole vectors catches a write to it.
        const std::vector<uint8_t> src = RandomBytes(n + 1, random);
        const std::vector<uint8_t> before = RandomBytes(n + 1, random);
        std::vector<uint8_t> expected_add = before;
        std::vector<uint8_t> expected_set = before;
        // Written without subtraction so that n = 0 runs no round; for n = 2 the one word is at
        // bytes 1 and 2.
        for (size_t i = 1; i + 1 < n + 1; i += 2) {
          const uint16_t word = static_cast<uint16_t>(src[i] | src[i + 1] << 8);
          const uint16_t product = SlowMultiply(word, factor);
          expected_add[i] ^= static_cast<uint8_t>(product);
          expected_add[i + 1] ^= static_cast<uint8_t>(product >> 8);
          expected_set[i] = static_cast<uint8_t>(product);
          expected_set[i + 1] = static_cast<uint8_t>(product >> 8);
        }
        const gf16::Multiplier multiplier(factor, kernel);
        std::vector<uint8_t> dst = before;
        multiplier.MultiplyAdd(src.data() + 1, dst.data() + 1, n);
        ASSERT_EQ(dst, expected_add);
        // Starts again from the old bytes, so a Multiply that added to the destination instead of
        // overwriting it would be caught.
        dst = before;
        multiplier.Multiply(src.data() + 1, dst.data() + 1, n);
        ASSERT_EQ(dst, expected_set);
        // in place
        std::vector<uint8_t> same = src;
        // The expected bytes begin with the first byte of before, not that of src, so it is copied
        // here to let the whole vectors compare equal.
        same[0] = before[0];
        multiplier.Multiply(same.data() + 1, same.data() + 1, n);
        ASSERT_EQ(same, expected_set);
      }
    }
  }
}

}  // namespace
}  // namespace plyx
