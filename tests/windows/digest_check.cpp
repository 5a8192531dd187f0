// Runs the digests' known answers against the Windows build, where the unit
// tests do not run: CNG for MD5 and the SHAs, zlib for CRC32. Prints each
// failure and exits 1 if there was one.
#include <cstdio>
#include <string>

#include "digest_vectors.h"
#include "platform/digest.h"

int main() {
  using namespace plyx;
  int failures = 0;
  for (const testing::DigestVector& vector : testing::kDigestVectors) {
    const std::string input = testing::InputOf(vector);
    const std::string got =
        HexOf(DigestOf(vector.algorithm, input.data(), input.size()));
    if (got != vector.hex) {
      std::printf("FAIL %s of %zu bytes: %s, want %s\n",
                  DigestName(vector.algorithm), input.size(), got.c_str(),
                  vector.hex);
      ++failures;
    }
  }
  const std::string bytes = testing::ScrambledBytes(100000);
  for (const DigestAlgorithm algorithm : testing::kAllDigestAlgorithms) {
    const std::string whole =
        HexOf(DigestOf(algorithm, bytes.data(), bytes.size()));
    const std::string pieces = HexOf(testing::DigestInPieces(algorithm, bytes));
    if (whole.size() != 2 * DigestSize(algorithm) || pieces != whole) {
      std::printf("FAIL %s in pieces: %s, whole: %s\n", DigestName(algorithm),
                  pieces.c_str(), whole.c_str());
      ++failures;
    }
  }
  const size_t checks =
      sizeof testing::kDigestVectors / sizeof testing::kDigestVectors[0] +
      sizeof testing::kAllDigestAlgorithms /
          sizeof testing::kAllDigestAlgorithms[0];
  std::printf("%s: %zu digest checks, %d failed\n",
              failures == 0 ? "ok" : "FAIL", checks, failures);
  return failures == 0 ? 0 : 1;
}
