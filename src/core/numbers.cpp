#include "core/numbers.h"

#include <cstdio>
#include <cstring>

namespace plyx {
namespace {

void AppendDigits(std::string& text, uint64_t magnitude) {
  char digits[20];
  size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  while (count > 0) text += digits[--count];
}

size_t DigitCount(uint64_t magnitude) {
  size_t count = 1;
  while (magnitude >= 10) {
    magnitude /= 10;
    ++count;
  }
  return count;
}

uint64_t Magnitude(int64_t value) {
  return value < 0 ? uint64_t{0} - static_cast<uint64_t>(value)
                   : static_cast<uint64_t>(value);
}

}  // namespace

void AppendZeroFilled(std::string& text, int64_t value, size_t width) {
  const uint64_t magnitude = Magnitude(value);
  const size_t used = DigitCount(magnitude) + (value < 0 ? 1 : 0);
  if (value < 0) text += '-';
  if (used < width) text.append(width - used, '0');
  AppendDigits(text, magnitude);
}

void AppendPadded(std::string& text, int64_t value, size_t width) {
  const uint64_t magnitude = Magnitude(value);
  const size_t used =
      value == 0 ? 0 : DigitCount(magnitude) + (value < 0 ? 1 : 0);
  if (used < width) text.append(width - used, ' ');
  if (value == 0) return;
  if (value < 0) text += '-';
  AppendDigits(text, magnitude);
}

void AppendFixed2(std::string& text, double value, size_t width) {
  // The value is exactly m * 2^e; its hundredths, rounded to nearest with
  // halves to even, are found in integers, as printf finds them. Values
  // the progress line never shows (negative, huge, not a number) go to
  // printf itself.
  if (!(value >= 0.0 && value < 1e15)) {
    char fallback[400];
    const int used = std::snprintf(fallback, sizeof fallback, "%*.2f",
                                   static_cast<int>(width), value);
    if (used > 0) text.append(fallback, static_cast<size_t>(used));
    return;
  }
  // The IEEE 754 fields: value = mantissa / 2^shift.
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  const int field = static_cast<int>(bits >> 52 & 0x7FF);
  uint64_t mantissa = bits & ((uint64_t{1} << 52) - 1);
  if (field != 0) mantissa |= uint64_t{1} << 52;
  const int shift = 1075 - (field != 0 ? field : 1);
  const unsigned __int128 scaled =
      static_cast<unsigned __int128>(mantissa) * 100;
  uint64_t hundredths = 0;
  if (shift <= 0) {
    hundredths = static_cast<uint64_t>(scaled << -shift);
  } else if (shift < 120) {
    const unsigned __int128 whole = scaled >> shift;
    const unsigned __int128 rest = scaled - (whole << shift);
    const unsigned __int128 half = static_cast<unsigned __int128>(1)
                                   << (shift - 1);
    hundredths = static_cast<uint64_t>(whole);
    if (rest > half || (rest == half && (hundredths & 1) != 0)) ++hundredths;
  }
  const uint64_t whole = hundredths / 100;
  const size_t used = DigitCount(whole) + 3;
  if (used < width) text.append(width - used, ' ');
  AppendDigits(text, whole);
  const char fraction[3] = {'.', static_cast<char>('0' + hundredths % 100 / 10),
                            static_cast<char>('0' + hundredths % 10)};
  text.append(fraction, sizeof fraction);
}

}  // namespace plyx
