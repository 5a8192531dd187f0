// A REG_DWORD's four bytes: little-endian on every host, as the registry
// and its .reg text keep them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace plyx {

constexpr std::array<uint8_t, 4> DwordBytes(uint32_t value) {
  return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
          static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
}

// The value of the first `n` (at most 4) bytes, low byte first; the bytes
// that are missing count as zero.
constexpr uint32_t DwordOf(const uint8_t* bytes, size_t n) {
  uint32_t value = 0;
  for (size_t i = n < 4 ? n : 4; i-- > 0;) value = value << 8 | bytes[i];
  return value;
}

}  // namespace plyx
