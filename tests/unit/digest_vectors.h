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
    {DigestAlgorithm::kSha224, "", 1,
     "d14a028c2a3a2bc9476102bb288234c415a2b01f828ea62ac5b3e42f"},
    {DigestAlgorithm::kSha224, "abc", 1,
     "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
    {DigestAlgorithm::kSha224, "a", 1000000,
     "20794655980c91d8bbb4c1ea97618a4bf03f42581948b2ee4ee7ad67"},
    {DigestAlgorithm::kSha256, "", 1,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {DigestAlgorithm::kSha256, "abc", 1,
     "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {DigestAlgorithm::kSha256, "a", 1000000,
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    {DigestAlgorithm::kSha384, "", 1,
     "38b060a751ac96384cd9327eb1b1e36a21fdb71114be0743"
     "4c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b"},
    {DigestAlgorithm::kSha384, "abc", 1,
     "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded163"
     "1a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
    {DigestAlgorithm::kSha384, "a", 1000000,
     "9d0e1809716474cb086e834e310a4a1ced149e9c00f24852"
     "7972cec5704c2a5b07b8b3dc38ecc4ebae97ddd87f3d8985"},
    {DigestAlgorithm::kSha512, "", 1,
     "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
     "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
    {DigestAlgorithm::kSha512, "abc", 1,
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
     "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
    {DigestAlgorithm::kSha512, "a", 1000000,
     "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973eb"
     "de0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b"},
    {DigestAlgorithm::kBlake2b512, "", 1,
     "786a02f742015903c6c6fd852552d272912f4740e15847618a86e217f71f5419"
     "d25e1031afee585313896444934eb04b903a685b1448b755d56f701afe9be2ce"},
    {DigestAlgorithm::kBlake2b512, "abc", 1,
     "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
     "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923"},
    {DigestAlgorithm::kBlake2b512, "a", 1000000,
     "98fb3efb7206fd19ebf69b6f312cf7b64e3b94dbe1a17107913975a793f177e1"
     "d077609d7fba363cbba00d05f7aa4e4fa8715d6428104c0a75643b0ff3fd3eaf"},
};

// Every algorithm, from the table the program itself derives its own
// lists from.
inline std::vector<DigestAlgorithm> AllDigestAlgorithms() {
  std::vector<DigestAlgorithm> all;
  for (const DigestFacts& facts : kDigestTable) all.push_back(facts.algorithm);
  return all;
}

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
