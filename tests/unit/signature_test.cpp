#include "verify/signature.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "case_name.h"

namespace plyx {
namespace {

using testing::CaseName;

using namespace std::string_literals;

struct Start {
  const char* format;
  size_t needed;      // bytes of the start that the format fixes
  std::string bytes;  // the first bytes of a real file of the format
};

void PrintTo(const Start& start, std::ostream* os) { *os << start.format; }

// Starts as real tools write them; the tails past the signature vary so
// that two files of a format differ.
const Start kStarts[] = {
    {"JPEG", 4, "\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x01\x00H"s},
    {"JPEG", 4,
     "\xFF\xD8\xFF\xE1\x2F\xFE"
     "Exif\x00\x00MM\x00*"s},
    {"JPEG", 4, "\xFF\xD8\xFF\xDB\x00\x43\x00\x08\x06\x06\x07\x06\x05\x08"s},
    {"PNG", 8, "\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR"s},
    {"GIF", 6, "GIF89a\x40\x01\xF0\x00\xF7\x00\x00"s},
    {"GIF", 6, "GIF87a\x0A\x00\x0A\x00\x91\x00\x00"s},
    {"PDF", 5, "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n"s},
    {"ZIP", 4, "PK\x03\x04\x14\x00\x00\x00\x08\x00\x9A\x5B"s},
    {"RAR", 7, "Rar!\x1A\x07\x00\xCF\x90\x73\x00\x00\x0D\x00"s},
    {"RAR", 8, "Rar!\x1A\x07\x01\x00\x33\x92\xB5\xE5\x0A\x01"s},
    {"7z", 6, "7z\xBC\xAF\x27\x1C\x00\x04\x8D\x9B\xD5\x0F"s},
    {"Matroska/WebM", 4, "\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\xF7\x81"s},
    {"MP4/MOV", 8,
     "\x00\x00\x00\x20"
     "ftypisom\x00\x00\x02\x00"s},
    {"MP4/MOV", 8,
     "\x00\x00\x00\x14"
     "ftypqt  \x00\x00\x02\x00"s},
    {"GGUF", 4, "GGUF\x03\x00\x00\x00\x23\x01\x00\x00\x00\x00"s},
    {"gzip", 4, "\x1F\x8B\x08\x00\x1F\x36\x2A\x6B\x02\xFF"s},
    {"gzip", 4, "\x1F\x8B\x08\x08\x1F\x36\x2A\x6B\x00\x03x.tar\x00"s},
    {"xz", 6,
     "\xFD"
     "7zXZ\x00\x00\x04\xE6\xD6\xB4\x46"s},
    {"zstd", 4, "\x28\xB5\x2F\xFD\x24\x05\x29\x00\x00"s},
    {"bzip2", 10, "BZh91AY&SY\x4E\xEC\xE8\x36"s},
    {"bzip2", 10, "BZh11AY&SY\x12\x34\x56\x78"s},
    {"Ogg", 6, "OggS\x00\x02\x00\x00\x00\x00\x00\x00\x00\x00\x3A\x4C"s},
    {"FLAC", 4, "fLaC\x00\x00\x00\x22\x10\x00\x10\x00"s},
    {"WAV", 12, "RIFF\x24\x08\x00\x00WAVEfmt "s},
    {"AVI", 12,
     "RIFF\x10\x3F\x7A\x00"
     "AVI LIST"s},
    {"WebP", 12, "RIFF\x1A\x02\x00\x00WEBPVP8 "s},
    {"MP3 (ID3v2)", 5, "ID3\x04\x00\x00\x00\x00\x0F\x76TIT2"s},
    {"MP3 (ID3v2)", 5, "ID3\x03\x00\x40\x00\x00\x21\x10TALB"s},
    {"TIFF", 4, "II*\x00\x08\x00\x00\x00\x0F\x00"s},
    {"TIFF", 4, "MM\x00*\x00\x00\x00\x08\x00\x0F"s},
    {"ELF", 4,
     "\x7F"
     "ELF\x02\x01\x01\x00\x00\x00\x00\x00"s},
    {"SQLite", 16, "SQLite format 3\x00\x10\x00\x01\x01"s},
    {"OLE2", 8, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1\x00\x00\x00\x00"s},
    {"PSD", 6, "8BPS\x00\x01\x00\x00\x00\x00\x00\x00\x00\x03"s},
    {"CAB", 8, "MSCF\x00\x00\x00\x00\x5D\x25\x00\x00"s},
};

// Bytes that begin with no signature, varied by a seed.
std::string Scrambled(uint32_t seed, size_t n) {
  std::string bytes(n, '\0');
  for (char& byte : bytes) {
    seed = seed * 1103515245u + 12345u;
    byte = static_cast<char>(seed >> 24);
  }
  return bytes;
}

// The same start with every byte past the first kSignatureBytes changed,
// as a second whole file of the format would differ.
std::string Another(const std::string& start) {
  std::string other = start + Scrambled(7, 48);
  return other;
}

class Starts : public ::testing::TestWithParam<Start> {};

TEST_P(Starts, BothStartingWithItNameTheFormat) {
  const Start& start = GetParam();
  EXPECT_STREQ(SignatureFormat(start.bytes), start.format);
  const char* common = CommonSignature(start.bytes, Another(start.bytes));
  ASSERT_NE(common, nullptr);
  EXPECT_STREQ(common, start.format);
}

TEST_P(Starts, OneStartOnlyIsNoSign) {
  // A byte split: the first part has the header, the second goes on with
  // the file's body.
  const Start& start = GetParam();
  for (uint32_t seed = 1; seed <= 50; ++seed) {
    const std::string body = Scrambled(seed, 64);
    EXPECT_EQ(CommonSignature(start.bytes, body), nullptr) << seed;
    EXPECT_EQ(CommonSignature(body, start.bytes), nullptr) << seed;
  }
}

TEST_P(Starts, TooShortToTell) {
  const Start& start = GetParam();
  const std::string cut = start.bytes.substr(0, start.needed - 1);
  EXPECT_EQ(SignatureFormat(cut), nullptr);
  EXPECT_EQ(CommonSignature(cut, start.bytes), nullptr);
  EXPECT_EQ(CommonSignature(start.bytes, cut), nullptr);
  EXPECT_STREQ(SignatureFormat(start.bytes.substr(0, start.needed)),
               start.format);
}

INSTANTIATE_TEST_SUITE_P(RealFiles, Starts, ::testing::ValuesIn(kStarts),
                         [](const auto& info) {
                           return CaseName(info.index, info.param.format);
                         });

TEST(Signature, VersionsOfOneFormatCount) {
  EXPECT_STREQ(CommonSignature("GIF87a\x01\x00"s, "GIF89a\x02\x00"s), "GIF");
  EXPECT_STREQ(
      CommonSignature("Rar!\x1A\x07\x00\xCF"s, "Rar!\x1A\x07\x01\x00\x33"s),
      "RAR");
  EXPECT_STREQ(CommonSignature("II*\x00\x08\x00"s, "MM\x00*\x00\x00"s), "TIFF");
}

TEST(Signature, DifferentFormatsAreNoSign) {
  EXPECT_EQ(CommonSignature(kStarts[0].bytes, "\x89PNG\r\n\x1A\n\x00"s),
            nullptr);
  EXPECT_EQ(CommonSignature("RIFF\x24\x08\x00\x00WAVEfmt "s,
                            "RIFF\x10\x3F\x7A\x00"
                            "AVI LIST"s),
            nullptr);
}

TEST(Signature, NearMissesAreNone) {
  const std::string near_misses[] = {
      "\xFF\xD8\xFF\x10\x00\x10"s,      // not a marker after FF D8 FF
      "\x1F\x8B\x07\x00\x00\x00"s,      // gzip with another method
      "\x1F\x8B\x08\x20\x00\x00"s,      // a reserved gzip flag set
      "BZh9\x17\x72\x45\x38\x50\x90"s,  // no block after the header
      "BZhx1AY&SY"s,                    // no size digit
      "OggS\x00\x00\x00\x00"s,          // a later page of a stream
      "OggS\x00\x04\x00\x00"s,          // the last page
      "ID3\x09\x00\x00\x00"s,           // no ID3v2 version
      "RIFF\x24\x08\x00\x00WAVX"s,      // another form type
      "RIFF\x00\x00\x00\x00"
      "AVIX"s,  // an AVI's extension chunk
      "\x00\x00\x00\x20"
      "moov\x00\x00"s,                      // not the file type box
      "\x00\x00\x01\xBA\x44\x00\x04\x00"s,  // an MPEG pack, left out
      "GIF89b"s,
      "%PDF"s,
      "PK\x05\x06"s,
      "8BPS\x00\x05"s,
      "Rar!\x1A\x07\x02"s,
  };
  for (const std::string& bytes : near_misses) {
    EXPECT_EQ(SignatureFormat(bytes), nullptr) << bytes;
  }
}

TEST(Signature, RandomStartsAreNone) {
  for (uint32_t seed = 0; seed < 20000; ++seed) {
    const std::string a = Scrambled(seed, 64);
    const std::string b = Scrambled(seed + 1000000, 64);
    ASSERT_EQ(CommonSignature(a, b), nullptr) << seed;
  }
  EXPECT_EQ(CommonSignature("", ""), nullptr);
  EXPECT_EQ(CommonSignature(std::string(64, '\0'), std::string(64, '\0')),
            nullptr);
}

TEST(Signature, TableIsWellFormed) {
  size_t count = 0;
  for (const FileSignature& signature : KnownSignatures()) {
    ++count;
    SCOPED_TRACE(signature.format);
    EXPECT_LE(signature.offset + signature.bytes.size(), kSignatureBytes);
    EXPECT_GE(signature.bytes.size(), 4u);
    if (signature.mask.empty()) continue;
    ASSERT_EQ(signature.mask.size(), signature.bytes.size());
    for (size_t i = 0; i < signature.bytes.size(); ++i) {
      // a bit outside the mask could never match
      EXPECT_EQ(signature.bytes[i] & ~signature.mask[i], 0) << i;
    }
  }
  EXPECT_GT(count, 0u);
}

}  // namespace
}  // namespace plyx
