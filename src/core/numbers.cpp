#include "core/numbers.h"

#include <charconv>
#include <system_error>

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
  // std::to_chars rounds exactly as printf does, and never allocates.
  char digits[400];
  const std::to_chars_result written = std::to_chars(
      digits, digits + sizeof digits, value, std::chars_format::fixed, 2);
  const size_t used =
      written.ec == std::errc() ? static_cast<size_t>(written.ptr - digits)
                                : 0;
  if (used < width) text.append(width - used, ' ');
  text.append(digits, used);
}

}  // namespace plyx
