#include "platform/digest.h"

namespace plyx {

std::vector<uint8_t> DigestOf(DigestAlgorithm algorithm, const void* data,
                              size_t n) {
  std::unique_ptr<Digest> digest = NewDigest(algorithm);
  if (!digest) return {};
  digest->Update(data, n);
  return digest->Finish();
}

std::string HexOf(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const uint8_t byte : bytes) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0xF];
  }
  return hex;
}

}  // namespace plyx
