// The digests of the Windows build (CNG for MD5 and the SHAs, zlib for
// CRC32) against the known answers the native unit tests hold too. CNG has
// no SHA-224 and no BLAKE2b: those are refused, never made up.
#include "platform/digest.h"

#include <gtest/gtest.h>

#include <string>

#include "digest_vectors.h"

namespace plyx {
namespace {

bool CngLacks(DigestAlgorithm algorithm) {
  return algorithm == DigestAlgorithm::kSha224 ||
         algorithm == DigestAlgorithm::kBlake2b512;
}

TEST(Win32Digest, KnownAnswers) {
  for (const testing::DigestVector& vector : testing::kDigestVectors) {
    const std::string input = testing::InputOf(vector);
    const std::string expected = CngLacks(vector.algorithm) ? "" : vector.hex;
    EXPECT_EQ(HexOf(DigestOf(vector.algorithm, input.data(), input.size())),
              expected)
        << DigestName(vector.algorithm) << " of " << input.size() << " bytes";
  }
}

TEST(Win32Digest, OnlyWhatCngLacksIsRefused) {
  for (const DigestAlgorithm algorithm : testing::AllDigestAlgorithms()) {
    EXPECT_EQ(NewDigest(algorithm) == nullptr, CngLacks(algorithm))
        << DigestName(algorithm);
  }
}

TEST(Win32Digest, PiecesGiveTheWhole) {
  const std::string bytes = testing::ScrambledBytes(100000);
  for (const DigestAlgorithm algorithm : testing::AllDigestAlgorithms()) {
    if (CngLacks(algorithm)) continue;
    const std::string whole =
        HexOf(DigestOf(algorithm, bytes.data(), bytes.size()));
    EXPECT_EQ(whole.size(), 2 * DigestSize(algorithm)) << DigestName(algorithm);
    EXPECT_EQ(HexOf(testing::DigestInPieces(algorithm, bytes)), whole)
        << DigestName(algorithm);
  }
}

}  // namespace
}  // namespace plyx
