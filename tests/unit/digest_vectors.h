// Known answers of every digest, shared by the unit tests and by the check
// that runs the Windows build under wine.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/digest.h"

namespace plyx {

inline void PrintTo(DigestAlgorithm algorithm, std::ostream* os) {
  *os << DigestName(algorithm);
}

namespace testing {

struct DigestVector {
  DigestAlgorithm algorithm;
  const char* text;  // the input is `text` repeated `repeat` times
  size_t repeat;
  const char* hex;
};

inline void PrintTo(const DigestVector& vector, std::ostream* os) {
  *os << DigestName(vector.algorithm) << " of \"" << vector.text << "\" x "
      << vector.repeat;
}

inline constexpr DigestVector kDigestVectors[] = {
    {DigestAlgorithm::kCrc32, "", 1, "00000000"},
    {DigestAlgorithm::kCrc32, "abc", 1, "352441c2"},
    {DigestAlgorithm::kCrc32, "123456789", 1, "cbf43926"},
    {DigestAlgorithm::kCrc32, "a", 1000000, "dc25bfbc"},
    {DigestAlgorithm::kMd5, "", 1, "d41d8cd98f00b204e9800998ecf8427e"},
    {DigestAlgorithm::kMd5, "abc", 1, "900150983cd24fb0d6963f7d28e17f72"},
    {DigestAlgorithm::kMd5, "a", 1000000, "7707d6ae4e027c70eea2a935c2296f21"},
    {DigestAlgorithm::kSha1, "", 1, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {DigestAlgorithm::kSha1, "abc", 1,
     "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {DigestAlgorithm::kSha1, "a", 1000000,
     "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    {DigestAlgorithm::kSha256, "", 1,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {DigestAlgorithm::kSha256, "abc", 1,
     "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {DigestAlgorithm::kSha256, "a", 1000000,
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    {DigestAlgorithm::kSha512, "", 1,
     "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
     "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
    {DigestAlgorithm::kSha512, "abc", 1,
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
     "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
    {DigestAlgorithm::kSha512, "a", 1000000,
     "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973eb"
     "de0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b"},
};

inline constexpr DigestAlgorithm kAllDigestAlgorithms[] = {
    DigestAlgorithm::kCrc32, DigestAlgorithm::kMd5, DigestAlgorithm::kSha1,
    DigestAlgorithm::kSha256, DigestAlgorithm::kSha512};

inline std::string InputOf(const DigestVector& vector) {
  std::string input;
  for (size_t i = 0; i < vector.repeat; ++i) input += vector.text;
  return input;
}

// Bytes that are not a repeated pattern, so that a block handed in twice or
// left out changes the digest.
inline std::string ScrambledBytes(size_t n) {
  std::string bytes(n, '\0');
  uint32_t state = 12345;
  for (char& byte : bytes) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

// The digest of `bytes` fed in pieces of every length from 0 up, empty
// pieces and a null pointer with length 0 among them, across every block
// boundary of every algorithm. Empty when NewDigest failed.
inline std::vector<uint8_t> DigestInPieces(DigestAlgorithm algorithm,
                                           const std::string& bytes) {
  std::unique_ptr<Digest> digest = NewDigest(algorithm);
  if (!digest) return {};
  digest->Update(nullptr, 0);
  size_t at = 0;
  for (size_t piece = 0; at < bytes.size(); piece = (piece + 1) % 300) {
    const size_t n = std::min(piece, bytes.size() - at);
    digest->Update(bytes.data() + at, n);
    at += n;
  }
  digest->Update(bytes.data() + at, 0);
  return digest->Finish();
}

}  // namespace testing
}  // namespace plyx
