#include "platform/digest.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "case_name.h"
#include "digest_vectors.h"

namespace plyx {
namespace {

using testing::DigestVector;

class DigestVectors : public ::testing::TestWithParam<DigestVector> {};

TEST_P(DigestVectors, GiveTheKnownAnswer) {
  const DigestVector& vector = GetParam();
  const std::string input = testing::InputOf(vector);
  const std::vector<uint8_t> digest =
      DigestOf(vector.algorithm, input.data(), input.size());
  EXPECT_EQ(HexOf(digest), vector.hex) << DigestName(vector.algorithm);
  EXPECT_EQ(digest.size(), DigestSize(vector.algorithm));
}

INSTANTIATE_TEST_SUITE_P(
    Known, DigestVectors, ::testing::ValuesIn(testing::kDigestVectors),
    [](const auto& info) {
      return testing::CaseName(
          info.index, std::string(DigestName(info.param.algorithm)) + " " +
                          std::to_string(std::string(info.param.text).size() *
                                         info.param.repeat) +
                          " bytes");
    });

class DigestPieces : public ::testing::TestWithParam<DigestAlgorithm> {};

TEST_P(DigestPieces, ManyUpdatesEqualOne) {
  const DigestAlgorithm algorithm = GetParam();
  const std::string bytes = testing::ScrambledBytes(100000);
  const std::vector<uint8_t> whole =
      DigestOf(algorithm, bytes.data(), bytes.size());
  ASSERT_EQ(whole.size(), DigestSize(algorithm));
  EXPECT_EQ(HexOf(testing::DigestInPieces(algorithm, bytes)), HexOf(whole));
  // and the pieces really were all of it
  const std::vector<uint8_t> shorter =
      DigestOf(algorithm, bytes.data(), bytes.size() - 1);
  EXPECT_NE(HexOf(shorter), HexOf(whole));
}

TEST_P(DigestPieces, DigestsAreIndependent) {
  const DigestAlgorithm algorithm = GetParam();
  std::unique_ptr<Digest> first = NewDigest(algorithm);
  std::unique_ptr<Digest> second = NewDigest(algorithm);
  ASSERT_TRUE(first && second);
  first->Update("ab", 2);
  second->Update("x", 1);
  first->Update("c", 1);
  EXPECT_EQ(first->Finish(), DigestOf(algorithm, "abc", 3));
  EXPECT_EQ(second->Finish(), DigestOf(algorithm, "x", 1));
}

INSTANTIATE_TEST_SUITE_P(All, DigestPieces,
                         ::testing::ValuesIn(testing::AllDigestAlgorithms()),
                         [](const auto& info) {
                           std::string name = DigestName(info.param);
                           name.erase(
                               std::remove(name.begin(), name.end(), '-'),
                               name.end());
                           return name;
                         });

TEST(Digest, FinishSpendsTheDigest) {
  std::unique_ptr<Digest> digest = NewDigest(DigestAlgorithm::kSha256);
  ASSERT_TRUE(digest);
  digest->Update("abc", 3);
  EXPECT_EQ(digest->Finish().size(), 32u);
  EXPECT_TRUE(digest->Finish().empty());
}

TEST(Digest, NamesAndSizes) {
  const struct {
    DigestAlgorithm algorithm;
    const char* name;
    size_t size;
  } cases[] = {
      {DigestAlgorithm::kCrc32, "CRC32", 4},
      {DigestAlgorithm::kMd5, "MD5", 16},
      {DigestAlgorithm::kSha1, "SHA-1", 20},
      {DigestAlgorithm::kSha224, "SHA-224", 28},
      {DigestAlgorithm::kSha256, "SHA-256", 32},
      {DigestAlgorithm::kSha384, "SHA-384", 48},
      {DigestAlgorithm::kSha512, "SHA-512", 64},
      {DigestAlgorithm::kBlake2b512, "BLAKE2b-512", 64},
  };
  ASSERT_EQ(std::size(cases), kDigestAlgorithmCount);
  for (const auto& c : cases) {
    EXPECT_STREQ(DigestName(c.algorithm), c.name);
    EXPECT_EQ(DigestSize(c.algorithm), c.size) << c.name;
  }
  EXPECT_EQ(HexOf({0x00, 0x0F, 0xA0, 0xFF}), "000fa0ff");
  EXPECT_EQ(HexOf({}), "");
}

// An algorithm added to the table without known answers would be trusted
// untested.
TEST(Digest, EveryAlgorithmHasKnownAnswers) {
  for (const DigestAlgorithm algorithm : testing::AllDigestAlgorithms()) {
    size_t vectors = 0;
    for (const testing::DigestVector& vector : testing::kDigestVectors) {
      if (vector.algorithm == algorithm) ++vectors;
    }
    EXPECT_GE(vectors, 3u) << DigestName(algorithm);
  }
}

}  // namespace
}  // namespace plyx
