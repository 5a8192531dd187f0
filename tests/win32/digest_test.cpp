// The digests of the Windows build (CNG for MD5 and the SHAs, zlib for
// CRC32) against the known answers the native unit tests hold too.
#include "platform/digest.h"

#include <gtest/gtest.h>

#include <string>

#include "digest_vectors.h"

namespace plyx {
namespace {

TEST(Win32Digest, KnownAnswers) {
  for (const testing::DigestVector& vector : testing::kDigestVectors) {
    const std::string input = testing::InputOf(vector);
    EXPECT_EQ(HexOf(DigestOf(vector.algorithm, input.data(), input.size())),
              vector.hex)
        << DigestName(vector.algorithm) << " of " << input.size() << " bytes";
  }
}

TEST(Win32Digest, PiecesGiveTheWhole) {
  const std::string bytes = testing::ScrambledBytes(100000);
  for (const DigestAlgorithm algorithm : testing::kAllDigestAlgorithms) {
    const std::string whole =
        HexOf(DigestOf(algorithm, bytes.data(), bytes.size()));
    EXPECT_EQ(whole.size(), 2 * DigestSize(algorithm)) << DigestName(algorithm);
    EXPECT_EQ(HexOf(testing::DigestInPieces(algorithm, bytes)), whole)
        << DigestName(algorithm);
  }
}

}  // namespace
}  // namespace plyx
