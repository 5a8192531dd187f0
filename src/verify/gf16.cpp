#include "verify/gf16.h"

#include <cstring>
#include <initializer_list>

// The SIMD kernels need GCC's (or clang's) target attributes and x86
// intrinsics; any other compiler builds the portable kernel alone.
#if (defined(__GNUC__) || defined(__clang__)) && \
    (defined(__x86_64__) || defined(__i386__))
#define PLYX_GF16_X86 1
#include <cpuid.h>
#include <immintrin.h>
#else
#define PLYX_GF16_X86 0
#endif

namespace plyx {
namespace gf16 {
namespace {

struct Tables {
  // exp runs over two periods, so that the sum of two logs needs no
  // reduction.
  uint16_t exp[2 * kOrder];
  uint16_t log[65536];

  Tables() {
    uint32_t x = 1;
    for (uint32_t n = 0; n < kOrder; ++n) {
      exp[n] = exp[n + kOrder] = static_cast<uint16_t>(x);
      log[x] = static_cast<uint16_t>(n);
      x <<= 1;
      if (x & 0x10000) x ^= kPolynomial;
    }
    log[0] = 0;  // never used: 0 has no logarithm
  }
};

const Tables& Field() {
  static const Tables tables;
  return tables;
}

// factor * 2^k for k = 0 .. 15, by repeated doubling.
void Doublings(uint16_t factor, uint16_t (&out)[16]) {
  uint32_t x = factor;
  for (int k = 0; k < 16; ++k) {
    out[k] = static_cast<uint16_t>(x);
    x = (x << 1) ^ ((0u - (x >> 15)) & kPolynomial);
  }
}

// The 8x8 bit matrix with bit 8r + c for row r, column c, transposed.
uint64_t Transposed(uint64_t x) {
  uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
  x ^= t ^ (t << 7);
  t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
  x ^= t ^ (t << 14);
  t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
  x ^= t ^ (t << 28);
  return x;
}

// The products of factor with every value of the `bits` bits starting at
// bit `first`, built from the doublings by one XOR each.
template <size_t N>
void Products(const uint16_t (&doublings)[16], int first, uint16_t (&out)[N]) {
  out[0] = 0;
  for (size_t v = 1; v < N; ++v) {
    int low = 0;
    while (!((v >> low) & 1)) ++low;
    out[v] = out[v & (v - 1)] ^ doublings[first + low];
  }
}

void PortableApply(const uint16_t (&table)[2][256], const uint8_t* src,
                   uint8_t* dst, size_t bytes, bool add) {
  size_t i = 0;
  for (; i + 8 <= bytes; i += 8) {
    uint16_t p[4];
    for (int w = 0; w < 4; ++w) {
      p[w] = table[0][src[i + 2 * w]] ^ table[1][src[i + 2 * w + 1]];
    }
    for (int w = 0; w < 4; ++w) {
      const uint8_t low = static_cast<uint8_t>(p[w]);
      const uint8_t high = static_cast<uint8_t>(p[w] >> 8);
      dst[i + 2 * w] = add ? dst[i + 2 * w] ^ low : low;
      dst[i + 2 * w + 1] = add ? dst[i + 2 * w + 1] ^ high : high;
    }
  }
  for (; i + 2 <= bytes; i += 2) {
    const uint16_t p = table[0][src[i]] ^ table[1][src[i + 1]];
    const uint8_t low = static_cast<uint8_t>(p);
    const uint8_t high = static_cast<uint8_t>(p >> 8);
    dst[i] = add ? dst[i] ^ low : low;
    dst[i + 1] = add ? dst[i + 1] ^ high : high;
  }
}

#if PLYX_GF16_X86

// The SIMD kernels take the low and the high bytes of 2 vectors of words
// apart with packus, work on them, and put them back with unpack; both work
// within 128-bit lanes, so the lane order comes back as it was.

__attribute__((target("ssse3"))) void Ssse3Apply(const uint8_t (&t)[8][16],
                                                 const uint8_t* src,
                                                 uint8_t* dst, size_t bytes,
                                                 bool add) {
  __m128i table[8];
  for (int k = 0; k < 8; ++k) {
    table[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t[k]));
  }
  const __m128i lowBytes = _mm_set1_epi16(0x00FF);
  const __m128i nibble = _mm_set1_epi8(0x0F);
  for (size_t i = 0; i < bytes; i += 32) {
    const __m128i a =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    const __m128i b =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 16));
    const __m128i lo = _mm_packus_epi16(_mm_and_si128(a, lowBytes),
                                        _mm_and_si128(b, lowBytes));
    const __m128i hi =
        _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
    const __m128i n0 = _mm_and_si128(lo, nibble);
    const __m128i n1 = _mm_and_si128(_mm_srli_epi16(lo, 4), nibble);
    const __m128i n2 = _mm_and_si128(hi, nibble);
    const __m128i n3 = _mm_and_si128(_mm_srli_epi16(hi, 4), nibble);
    const __m128i outLo =
        _mm_xor_si128(_mm_xor_si128(_mm_shuffle_epi8(table[0], n0),
                                    _mm_shuffle_epi8(table[2], n1)),
                      _mm_xor_si128(_mm_shuffle_epi8(table[4], n2),
                                    _mm_shuffle_epi8(table[6], n3)));
    const __m128i outHi =
        _mm_xor_si128(_mm_xor_si128(_mm_shuffle_epi8(table[1], n0),
                                    _mm_shuffle_epi8(table[3], n1)),
                      _mm_xor_si128(_mm_shuffle_epi8(table[5], n2),
                                    _mm_shuffle_epi8(table[7], n3)));
    __m128i ra = _mm_unpacklo_epi8(outLo, outHi);
    __m128i rb = _mm_unpackhi_epi8(outLo, outHi);
    __m128i* outA = reinterpret_cast<__m128i*>(dst + i);
    __m128i* outB = reinterpret_cast<__m128i*>(dst + i + 16);
    if (add) {
      ra = _mm_xor_si128(ra, _mm_loadu_si128(outA));
      rb = _mm_xor_si128(rb, _mm_loadu_si128(outB));
    }
    _mm_storeu_si128(outA, ra);
    _mm_storeu_si128(outB, rb);
  }
}

__attribute__((target("avx2"))) void Avx2Apply(const uint8_t (&t)[8][16],
                                               const uint8_t* src, uint8_t* dst,
                                               size_t bytes, bool add) {
  __m256i table[8];
  for (int k = 0; k < 8; ++k) {
    table[k] = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(t[k])));
  }
  const __m256i lowBytes = _mm256_set1_epi16(0x00FF);
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  for (size_t i = 0; i < bytes; i += 64) {
    const __m256i a =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
    const __m256i b =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i + 32));
    const __m256i lo = _mm256_packus_epi16(_mm256_and_si256(a, lowBytes),
                                           _mm256_and_si256(b, lowBytes));
    const __m256i hi =
        _mm256_packus_epi16(_mm256_srli_epi16(a, 8), _mm256_srli_epi16(b, 8));
    const __m256i n0 = _mm256_and_si256(lo, nibble);
    const __m256i n1 = _mm256_and_si256(_mm256_srli_epi16(lo, 4), nibble);
    const __m256i n2 = _mm256_and_si256(hi, nibble);
    const __m256i n3 = _mm256_and_si256(_mm256_srli_epi16(hi, 4), nibble);
    const __m256i outLo =
        _mm256_xor_si256(_mm256_xor_si256(_mm256_shuffle_epi8(table[0], n0),
                                          _mm256_shuffle_epi8(table[2], n1)),
                         _mm256_xor_si256(_mm256_shuffle_epi8(table[4], n2),
                                          _mm256_shuffle_epi8(table[6], n3)));
    const __m256i outHi =
        _mm256_xor_si256(_mm256_xor_si256(_mm256_shuffle_epi8(table[1], n0),
                                          _mm256_shuffle_epi8(table[3], n1)),
                         _mm256_xor_si256(_mm256_shuffle_epi8(table[5], n2),
                                          _mm256_shuffle_epi8(table[7], n3)));
    __m256i ra = _mm256_unpacklo_epi8(outLo, outHi);
    __m256i rb = _mm256_unpackhi_epi8(outLo, outHi);
    __m256i* outA = reinterpret_cast<__m256i*>(dst + i);
    __m256i* outB = reinterpret_cast<__m256i*>(dst + i + 32);
    if (add) {
      ra = _mm256_xor_si256(ra, _mm256_loadu_si256(outA));
      rb = _mm256_xor_si256(rb, _mm256_loadu_si256(outB));
    }
    _mm256_storeu_si256(outA, ra);
    _mm256_storeu_si256(outB, rb);
  }
}

__attribute__((target("avx2,gfni"))) void GfniApply(const uint64_t (&m)[4],
                                                    const uint8_t* src,
                                                    uint8_t* dst, size_t bytes,
                                                    bool add) {
  // m[2o + n]: byte o of the product from byte n of the word.
  const __m256i loFromLo = _mm256_set1_epi64x(static_cast<int64_t>(m[0]));
  const __m256i loFromHi = _mm256_set1_epi64x(static_cast<int64_t>(m[1]));
  const __m256i hiFromLo = _mm256_set1_epi64x(static_cast<int64_t>(m[2]));
  const __m256i hiFromHi = _mm256_set1_epi64x(static_cast<int64_t>(m[3]));
  const __m256i lowBytes = _mm256_set1_epi16(0x00FF);
  for (size_t i = 0; i < bytes; i += 64) {
    const __m256i a =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
    const __m256i b =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i + 32));
    const __m256i lo = _mm256_packus_epi16(_mm256_and_si256(a, lowBytes),
                                           _mm256_and_si256(b, lowBytes));
    const __m256i hi =
        _mm256_packus_epi16(_mm256_srli_epi16(a, 8), _mm256_srli_epi16(b, 8));
    const __m256i outLo =
        _mm256_xor_si256(_mm256_gf2p8affine_epi64_epi8(lo, loFromLo, 0),
                         _mm256_gf2p8affine_epi64_epi8(hi, loFromHi, 0));
    const __m256i outHi =
        _mm256_xor_si256(_mm256_gf2p8affine_epi64_epi8(lo, hiFromLo, 0),
                         _mm256_gf2p8affine_epi64_epi8(hi, hiFromHi, 0));
    __m256i ra = _mm256_unpacklo_epi8(outLo, outHi);
    __m256i rb = _mm256_unpackhi_epi8(outLo, outHi);
    __m256i* outA = reinterpret_cast<__m256i*>(dst + i);
    __m256i* outB = reinterpret_cast<__m256i*>(dst + i + 32);
    if (add) {
      ra = _mm256_xor_si256(ra, _mm256_loadu_si256(outA));
      rb = _mm256_xor_si256(rb, _mm256_loadu_si256(outB));
    }
    _mm256_storeu_si256(outA, ra);
    _mm256_storeu_si256(outB, rb);
  }
}

// What the processor offers, asked when a kernel is first chosen. Not
// through __builtin_cpu_supports: that links libgcc's detection, which
// asks at every start of the program, and under a hypervisor every cpuid
// traps (some 50 us a start, here, for a join that needs no kernel).
struct CpuFeatures {
  bool ssse3 = false;
  bool avx2 = false;
  bool gfni = false;

  CpuFeatures() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0) return;
    ssse3 = (c & bit_SSSE3) != 0;
    // The 256-bit kernels need the system to keep the YMM registers across
    // switches: XCR0 says so in its bits 1 and 2.
    if ((c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0) return;
    unsigned low = 0, high = 0;
    __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    if ((low & 6) != 6) return;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return;
    avx2 = (b & bit_AVX2) != 0;
    gfni = (c & bit_GFNI) != 0;
  }
};

bool CpuHas(Kernel kernel) {
  static const CpuFeatures cpu;
  switch (kernel) {
    case Kernel::kPortable:
      return true;
    case Kernel::kSsse3:
      return cpu.ssse3;
    case Kernel::kAvx2:
      return cpu.avx2;
    case Kernel::kGfni:
      return cpu.avx2 && cpu.gfni;
  }
  return false;
}

// How many bytes each SIMD kernel takes at a time.
size_t BlockOf(Kernel kernel) {
  switch (kernel) {
    case Kernel::kSsse3:
      return 32;
    case Kernel::kAvx2:
    case Kernel::kGfni:
      return 64;
    case Kernel::kPortable:
      break;
  }
  return 2;
}

#else

bool CpuHas(Kernel kernel) { return kernel == Kernel::kPortable; }

#endif

}  // namespace

uint16_t Multiply(uint16_t a, uint16_t b) {
  if (a == 0 || b == 0) return 0;
  const Tables& field = Field();
  return field.exp[field.log[a] + field.log[b]];
}

uint16_t Divide(uint16_t a, uint16_t b) {
  if (a == 0) return 0;
  const Tables& field = Field();
  return field.exp[field.log[a] + kOrder - field.log[b]];
}

uint16_t Power(uint16_t a, uint64_t exponent) {
  if (exponent == 0) return 1;
  if (a == 0) return 0;
  const Tables& field = Field();
  return field.exp[(field.log[a] * (exponent % kOrder)) % kOrder];
}

uint16_t Inverse(uint16_t a) {
  const Tables& field = Field();
  return field.exp[kOrder - field.log[a]];
}

uint16_t Exp2(uint64_t n) { return Field().exp[n % kOrder]; }

uint16_t Log2(uint16_t a) { return Field().log[a]; }

bool KernelAvailable(Kernel kernel) {
  static const bool available[] = {
      CpuHas(Kernel::kPortable), CpuHas(Kernel::kSsse3), CpuHas(Kernel::kAvx2),
      CpuHas(Kernel::kGfni)};
  return available[static_cast<int>(kernel)];
}

Kernel BestKernel() {
  static const Kernel best = [] {
    for (const Kernel kernel : {Kernel::kGfni, Kernel::kAvx2, Kernel::kSsse3}) {
      if (KernelAvailable(kernel)) return kernel;
    }
    return Kernel::kPortable;
  }();
  return best;
}

const char* KernelName(Kernel kernel) {
  switch (kernel) {
    case Kernel::kPortable:
      return "portable";
    case Kernel::kSsse3:
      return "ssse3";
    case Kernel::kAvx2:
      return "avx2";
    case Kernel::kGfni:
      return "gfni";
  }
  return "?";
}

Multiplier::Multiplier(uint16_t factor, Kernel kernel)
    : factor_(factor),
      kernel_(KernelAvailable(kernel) ? kernel : Kernel::kPortable) {
  uint16_t doublings[16];
  Doublings(factor, doublings);
  switch (kernel_) {
    case Kernel::kPortable: {
      Products(doublings, 0, tables_.bytes[0]);
      Products(doublings, 8, tables_.bytes[1]);
      break;
    }
    case Kernel::kSsse3:
    case Kernel::kAvx2: {
      for (int k = 0; k < 4; ++k) {
        uint16_t products[16];
        Products(doublings, 4 * k, products);
        for (int v = 0; v < 16; ++v) {
          tables_.nibbles[2 * k][v] = static_cast<uint8_t>(products[v]);
          tables_.nibbles[2 * k + 1][v] =
              static_cast<uint8_t>(products[v] >> 8);
        }
      }
      break;
    }
    case Kernel::kGfni: {
      // Bit j of input byte n adds doublings[8n + j] to the product; byte
      // 7 - i of a matrix is the row that gives bit i of its output byte:
      // the bytes of the doublings, as rows, transposed and reversed.
      for (int out = 0; out < 2; ++out) {
        for (int in = 0; in < 2; ++in) {
          uint64_t columns = 0;
          for (int j = 0; j < 8; ++j) {
            columns |= uint64_t{static_cast<uint8_t>(doublings[8 * in + j] >>
                                                     (8 * out))}
                       << (8 * j);
          }
          const uint64_t rows = Transposed(columns);
          uint64_t matrix = 0;
          for (int i = 0; i < 8; ++i) {
            matrix |= ((rows >> (8 * i)) & 0xFF) << (8 * (7 - i));
          }
          tables_.matrices[2 * out + in] = matrix;
        }
      }
      break;
    }
  }
}

void Multiplier::Apply(const uint8_t* src, uint8_t* dst, size_t bytes,
                       bool add) const {
  if (kernel_ == Kernel::kPortable) {
    PortableApply(tables_.bytes, src, dst, bytes, add);
    return;
  }
#if PLYX_GF16_X86
  // Whole blocks in place; the rest through a zero-padded block of its own.
  const size_t block = BlockOf(kernel_);
  const size_t whole = bytes - bytes % block;
  const auto run = [&](const uint8_t* from, uint8_t* to, size_t n) {
    switch (kernel_) {
      case Kernel::kSsse3:
        Ssse3Apply(tables_.nibbles, from, to, n, add);
        break;
      case Kernel::kAvx2:
        Avx2Apply(tables_.nibbles, from, to, n, add);
        break;
      case Kernel::kGfni:
        GfniApply(tables_.matrices, from, to, n, add);
        break;
      case Kernel::kPortable:
        break;
    }
  };
  if (whole != 0) run(src, dst, whole);
  if (whole != bytes) {
    uint8_t from[64] = {};
    uint8_t to[64] = {};
    const size_t rest = bytes - whole;
    std::memcpy(from, src + whole, rest);
    std::memcpy(to, dst + whole, rest);
    run(from, to, block);
    std::memcpy(dst + whole, to, rest);
  }
#endif
}

void Multiplier::MultiplyAdd(const void* src, void* dst, size_t bytes) const {
  Apply(static_cast<const uint8_t*>(src), static_cast<uint8_t*>(dst), bytes,
        true);
}

void Multiplier::Multiply(const void* src, void* dst, size_t bytes) const {
  Apply(static_cast<const uint8_t*>(src), static_cast<uint8_t*>(dst), bytes,
        false);
}

void MultiplyAdd(uint16_t factor, const void* src, void* dst, size_t bytes) {
  Multiplier(factor).MultiplyAdd(src, dst, bytes);
}

}  // namespace gf16
}  // namespace plyx
