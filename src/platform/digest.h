// Message digests and checksums through the libraries the OS build links:
// OpenSSL's libcrypto on POSIX, the system's CNG on Windows, and zlib for
// CRC32 on both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace plyx {

enum class DigestAlgorithm { kCrc32, kMd5, kSha1, kSha256, kSha512 };

// One digest being computed: Update any number of times, then Finish once.
class Digest {
 public:
  virtual ~Digest() = default;
  Digest() = default;
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;

  virtual void Update(const void* data, size_t n) = 0;
  // The digest of everything passed to Update; CRC32 as 4 bytes, most
  // significant first, the order in which its hex is written. Empty when
  // the library failed along the way; the object is spent afterwards.
  virtual std::vector<uint8_t> Finish() = 0;
};

// nullptr when the system's library cannot provide the algorithm (a crypto
// policy may refuse MD5, for instance).
std::unique_ptr<Digest> NewDigest(DigestAlgorithm algorithm);

// The digest of one block of bytes; empty when NewDigest or the library
// failed.
std::vector<uint8_t> DigestOf(DigestAlgorithm algorithm, const void* data,
                              size_t n);

// "CRC32", "MD5", "SHA-1", "SHA-256", "SHA-512".
const char* DigestName(DigestAlgorithm algorithm);
// Length of the algorithm's digest in bytes: 4, 16, 20, 32, 64.
size_t DigestSize(DigestAlgorithm algorithm);
// Lower-case hex, two digits a byte.
std::string HexOf(const std::vector<uint8_t>& bytes);

}  // namespace plyx
