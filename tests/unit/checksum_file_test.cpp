#include "verify/checksum_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "case_name.h"

namespace plyx {
namespace {

using testing::CaseName;

constexpr const char* kSha256Abc =
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr const char* kSha256AbcUpper =
    "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";
constexpr const char* kMd5Abc = "900150983cd24fb0d6963f7d28e17f72";
constexpr const char* kSha1Abc = "a9993e364706816aba3e25717850c26c9cd0d89d";
constexpr const char* kSha512Abc =
    "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
    "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f";

bool SameIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) {
      return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

TEST(ChecksumFileKind, FromTheName) {
  struct Case {
    const char* name;
    ChecksumFormat format;
    DigestAlgorithm algorithm;
  };
  const Case cases[] = {
      {"archive.zip.sha512", ChecksumFormat::kDigestLines,
       DigestAlgorithm::kSha512},
      {"archive.sha256", ChecksumFormat::kDigestLines,
       DigestAlgorithm::kSha256},
      {"ARCHIVE.SHA256", ChecksumFormat::kDigestLines,
       DigestAlgorithm::kSha256},
      {"a.sha1", ChecksumFormat::kDigestLines, DigestAlgorithm::kSha1},
      {"a.MD5", ChecksumFormat::kDigestLines, DigestAlgorithm::kMd5},
      {"a.sfv", ChecksumFormat::kSfv, DigestAlgorithm::kCrc32},
      {"a.crc", ChecksumFormat::kCrcFile, DigestAlgorithm::kCrc32},
      {"SHA512SUMS", ChecksumFormat::kDigestLines, DigestAlgorithm::kSha512},
      {"SHA256SUMS", ChecksumFormat::kDigestLines, DigestAlgorithm::kSha256},
      {"sha1sums", ChecksumFormat::kDigestLines, DigestAlgorithm::kSha1},
      {"MD5SUMS", ChecksumFormat::kDigestLines, DigestAlgorithm::kMd5},
      {"SHA256SUMS.sfv", ChecksumFormat::kSfv, DigestAlgorithm::kCrc32},
  };
  for (const Case& c : cases) {
    const std::optional<ChecksumFileKind> kind = ChecksumFileKindOf(c.name);
    ASSERT_TRUE(kind) << c.name;
    EXPECT_EQ(kind->format, c.format) << c.name;
    EXPECT_EQ(kind->algorithm, c.algorithm) << c.name;
  }
  for (const char* name :
       {"archive.zip", "archive.sha", "archive.sha2", "x.md5.txt",
        "SHA256SUMS.txt", "MYSHA256SUMS", "sfv", "archive.sha384", ""}) {
    EXPECT_FALSE(ChecksumFileKindOf(name)) << name;
    EXPECT_EQ(ParseChecksumFile(name, "").verdict,
              ChecksumVerdict::kNotChecksumFile)
        << name;
  }
}

// How a file's text is laid down in bytes.
enum class Encoding { kUtf8, kUtf8Bom, kUtf16LeBom, kUtf16BeBom };
enum class LineEnd { kLf, kCrLf };

const char* EncodingName(Encoding encoding) {
  switch (encoding) {
    case Encoding::kUtf8:
      return "utf8";
    case Encoding::kUtf8Bom:
      return "utf8 bom";
    case Encoding::kUtf16LeBom:
      return "utf16le bom";
    case Encoding::kUtf16BeBom:
      return "utf16be bom";
  }
  return "";
}

// Test-side UTF-16 of plain ASCII text, one unit a byte.
std::string Encode(const std::string& text, Encoding encoding) {
  switch (encoding) {
    case Encoding::kUtf8:
      return text;
    case Encoding::kUtf8Bom:
      return "\xEF\xBB\xBF" + text;
    case Encoding::kUtf16LeBom:
    case Encoding::kUtf16BeBom: {
      const bool little = encoding == Encoding::kUtf16LeBom;
      std::string bytes = little ? "\xFF\xFE" : "\xFE\xFF";
      for (const char c : text) {
        if (little) {
          bytes += c;
          bytes += '\0';
        } else {
          bytes += '\0';
          bytes += c;
        }
      }
      return bytes;
    }
  }
  return text;
}

std::string Lines(const std::vector<std::string>& lines, LineEnd end) {
  std::string text;
  for (const std::string& line : lines) {
    text += line;
    text += end == LineEnd::kCrLf ? "\r\n" : "\n";
  }
  return text;
}

struct GoodLine {
  const char* file;  // the checksum file's name
  std::string line;
  const char* name;  // the entry's name
  DigestAlgorithm algorithm;
  const char* hex;
  std::optional<uint64_t> size;
};

void PrintTo(const GoodLine& line, std::ostream* os) {
  *os << line.file << ": " << line.line;
}

std::string CommentFor(const char* file) {
  const std::optional<ChecksumFileKind> kind = ChecksumFileKindOf(file);
  if (kind->format == ChecksumFormat::kSfv) return "; made by a tool";
  if (kind->format == ChecksumFormat::kDigestLines) return "# made by a tool";
  return "";
}

const GoodLine kGoodLines[] = {
    // coreutils as sha256sum, sha256sum -b, md5sum, sha1sum, sha512sum
    // write them
    {"x.sha256",
     std::string(kSha256Abc) + "  a b.txt",
     "a b.txt",
     DigestAlgorithm::kSha256,
     kSha256Abc,
     {}},
    {"x.sha256",
     std::string(kSha256Abc) + " *a b.txt",
     "a b.txt",
     DigestAlgorithm::kSha256,
     kSha256Abc,
     {}},
    {"x.sha256",
     std::string(kSha256AbcUpper) + " *ARCHIVE.ZIP",
     "ARCHIVE.ZIP",
     DigestAlgorithm::kSha256,
     kSha256Abc,
     {}},
    {"x.md5",
     std::string(kMd5Abc) + "  archive.zip",
     "archive.zip",
     DigestAlgorithm::kMd5,
     kMd5Abc,
     {}},
    {"MD5SUMS",
     std::string(kMd5Abc) + " *archive.zip",
     "archive.zip",
     DigestAlgorithm::kMd5,
     kMd5Abc,
     {}},
    {"x.sha1",
     std::string(kSha1Abc) + "  archive.zip",
     "archive.zip",
     DigestAlgorithm::kSha1,
     kSha1Abc,
     {}},
    {"SHA512SUMS",
     std::string(kSha512Abc) + "  archive.zip",
     "archive.zip",
     DigestAlgorithm::kSha512,
     kSha512Abc,
     {}},
    // BSD -r and OpenSSL -r: one blank, no mode
    {"SHA256SUMS",
     std::string(kSha256Abc) + " archive.zip",
     "archive.zip",
     DigestAlgorithm::kSha256,
     kSha256Abc,
     {}},
    {"x.sha256",
     std::string(kSha256Abc) + "\tarchive.zip",
     "archive.zip",
     DigestAlgorithm::kSha256,
     kSha256Abc,
     {}},
    // a name's own leading blank survives the mode character
    {"x.sha256",
     std::string(kSha256Abc) + "   lead",
     " lead",
     DigestAlgorithm::kSha256,
     kSha256Abc,
     {}},
    {"x.sha256",
     "  " + std::string(kSha256Abc) + "  indented",
     "indented",
     DigestAlgorithm::kSha256,
     kSha256Abc,
     {}},
    // escaped names, as sha256sum writes them
    {"x.sha256",
     "\\" + std::string(kSha256Abc) + "  back\\\\slash",
     "back\\slash",
     DigestAlgorithm::kSha256,
     kSha256Abc,
     {}},
    {"x.sha256",
     "\\" + std::string(kSha256Abc) + "  new\\nline",
     "new\nline",
     DigestAlgorithm::kSha256,
     kSha256Abc,
     {}},
    {"x.sha256",
     "\\" + std::string(kSha256Abc) + " *cr\\rx",
     "cr\rx",
     DigestAlgorithm::kSha256,
     kSha256Abc,
     {}},
    // Windows tools: ".\" in front, backslash folders
    {"x.sha256",
     std::string(kSha256Abc) + " *.\\archive.zip",
     ".\\archive.zip",
     DigestAlgorithm::kSha256,
     kSha256Abc,
     {}},
    {"x.md5",
     std::string(kMd5Abc) + " *sub\\dir\\archive.zip",
     "sub\\dir\\archive.zip",
     DigestAlgorithm::kMd5,
     kMd5Abc,
     {}},
    {"x.sha1",
     std::string(kSha1Abc) + "  ./archive.zip",
     "./archive.zip",
     DigestAlgorithm::kSha1,
     kSha1Abc,
     {}},
    // BSD tags: coreutils --tag, BSD sha256, OpenSSL 1.1 and 3 dgst
    {"x.sha256",
     "SHA256 (a b.txt) = " + std::string(kSha256Abc),
     "a b.txt",
     DigestAlgorithm::kSha256,
     kSha256Abc,
     {}},
    {"x.sha256",
     "\\SHA256 (back\\\\slash) = " + std::string(kSha256Abc),
     "back\\slash",
     DigestAlgorithm::kSha256,
     kSha256Abc,
     {}},
    {"x.sha256",
     "SHA256 (f (1).zip) = " + std::string(kSha256AbcUpper),
     "f (1).zip",
     DigestAlgorithm::kSha256,
     kSha256Abc,
     {}},
    {"x.sha256",
     "SHA256(a b.txt)= " + std::string(kSha256Abc),
     "a b.txt",
     DigestAlgorithm::kSha256,
     kSha256Abc,
     {}},
    {"x.sha256",
     "SHA2-256(a b.txt)= " + std::string(kSha256Abc),
     "a b.txt",
     DigestAlgorithm::kSha256,
     kSha256Abc,
     {}},
    {"x.sha512",
     "SHA2-512(a)= " + std::string(kSha512Abc),
     "a",
     DigestAlgorithm::kSha512,
     kSha512Abc,
     {}},
    {"x.sha512",
     "SHA512 (a) = " + std::string(kSha512Abc),
     "a",
     DigestAlgorithm::kSha512,
     kSha512Abc,
     {}},
    {"x.md5",
     "MD5 (a) = " + std::string(kMd5Abc),
     "a",
     DigestAlgorithm::kMd5,
     kMd5Abc,
     {}},
    {"x.md5",
     "MD5(a)= " + std::string(kMd5Abc),
     "a",
     DigestAlgorithm::kMd5,
     kMd5Abc,
     {}},
    {"SHA1SUMS",
     "SHA1 (a) = " + std::string(kSha1Abc),
     "a",
     DigestAlgorithm::kSha1,
     kSha1Abc,
     {}},
    // a tag names its own algorithm, whatever the file's name says
    {"SHA256SUMS",
     "MD5 (a) = " + std::string(kMd5Abc),
     "a",
     DigestAlgorithm::kMd5,
     kMd5Abc,
     {}},
    // SFV
    {"x.sfv",
     "archive.zip 352441C2",
     "archive.zip",
     DigestAlgorithm::kCrc32,
     "352441c2",
     {}},
    {"x.sfv",
     "my archive (1).zip   352441c2",
     "my archive (1).zip",
     DigestAlgorithm::kCrc32,
     "352441c2",
     {}},
    {"x.sfv",
     "archive.zip\t0000abcd",
     "archive.zip",
     DigestAlgorithm::kCrc32,
     "0000abcd",
     {}},
    {"x.sfv",
     "archive.zip ABCD",
     "archive.zip",
     DigestAlgorithm::kCrc32,
     "0000abcd",
     {}},
    {"x.sfv",
     "archive.zip 0",
     "archive.zip",
     DigestAlgorithm::kCrc32,
     "00000000",
     {}},
    {"x.sfv",
     "  .\\sub\\archive.zip 352441c2  ",
     ".\\sub\\archive.zip",
     DigestAlgorithm::kCrc32,
     "352441c2",
     {}},
    // .crc files as Total Commander and Krusader write them
    {"archive.crc", "filename=archive.zip\nsize=432998467868\ncrc32=21EB719A",
     "archive.zip", DigestAlgorithm::kCrc32, "21eb719a", 432998467868u},
    {"archive.crc",
     "crc32=21eb719a\nfilename=my archive.zip",
     "my archive.zip",
     DigestAlgorithm::kCrc32,
     "21eb719a",
     {}},
    {"archive.crc", "filename=archive.zip\nsize=0\ncrc32=0", "archive.zip",
     DigestAlgorithm::kCrc32, "00000000", 0u},
    {"archive.crc",
     "filename=archive.zip\nsize=18446744073709551615\ncrc32=1\nversion=2",
     "archive.zip", DigestAlgorithm::kCrc32, "00000001", 18446744073709551615u},
};

class GoodLines
    : public ::testing::TestWithParam<std::tuple<GoodLine, Encoding, LineEnd>> {
};

// Each line, between a comment and blank lines, in every encoding and with
// both line ends.
TEST_P(GoodLines, GiveTheirEntry) {
  const auto& [good, encoding, end] = GetParam();
  std::vector<std::string> lines;
  const std::string comment = CommentFor(good.file);
  if (!comment.empty()) lines.push_back(comment);
  lines.push_back("");
  // a .crc file's lines come in one case; split them
  std::string rest = good.line;
  for (size_t at; (at = rest.find('\n')) != std::string::npos;) {
    lines.push_back(rest.substr(0, at));
    rest.erase(0, at + 1);
  }
  lines.push_back(rest);
  lines.push_back("   ");
  const std::string bytes = Encode(Lines(lines, end), encoding);

  const ChecksumFile file = ParseChecksumFile(good.file, bytes);
  ASSERT_EQ(file.verdict, ChecksumVerdict::kParsed)
      << good.line << "\nbad line " << file.bad_line;
  ASSERT_EQ(file.entries.size(), 1u);
  const ChecksumEntry& entry = file.entries[0];
  EXPECT_EQ(entry.name, good.name);
  EXPECT_EQ(entry.algorithm, good.algorithm);
  EXPECT_EQ(HexOf(entry.digest), good.hex);
  EXPECT_EQ(entry.size, good.size);
}

INSTANTIATE_TEST_SUITE_P(
    EveryFormat, GoodLines,
    ::testing::Combine(::testing::ValuesIn(kGoodLines),
                       ::testing::Values(Encoding::kUtf8, Encoding::kUtf8Bom,
                                         Encoding::kUtf16LeBom,
                                         Encoding::kUtf16BeBom),
                       ::testing::Values(LineEnd::kLf, LineEnd::kCrLf)),
    [](const auto& info) {
      const GoodLine& line = std::get<0>(info.param);
      return CaseName(
          info.index,
          std::string(line.file) + " " + line.name + " " +
              EncodingName(std::get<1>(info.param)) +
              (std::get<2>(info.param) == LineEnd::kLf ? " lf" : " crlf"));
    });

struct BadFile {
  const char* file;
  std::string bytes;
  size_t bad_line;
};

void PrintTo(const BadFile& bad, std::ostream* os) {
  *os << bad.file << ": " << bad.bytes.substr(0, 60);
}

const BadFile kBadFiles[] = {
    {"x.sha256", "hello world\n", 1},
    {"x.sha256", "<html><body>404 Not Found</body></html>\n", 1},
    // one hex digit short, one too many, a digest of another algorithm
    {"x.sha256", std::string(kSha256Abc).substr(1) + "  a\n", 1},
    {"x.sha256", std::string(kSha256Abc) + "0  a\n", 1},
    {"x.sha256", std::string(kMd5Abc) + "  a\n", 1},
    {"SHA512SUMS", std::string(kSha256Abc) + "  a\n", 1},
    {"x.sha256", std::string(kSha256Abc) + "\n", 1},
    {"x.sha256", std::string(kSha256Abc) + "  \n", 1},
    {"x.sha256", std::string(kSha256Abc) + "g  a\n", 1},
    {"x.sha256", "\\" + std::string(kSha256Abc) + "  a\\tb\n", 1},
    {"x.sha256", "\\" + std::string(kSha256Abc) + "  a\\\n", 1},
    {"x.sha256", "SHA384 (a) = " + std::string(kSha256Abc) + "\n", 1},
    {"x.sha256", "SHA256 (a) " + std::string(kSha256Abc) + "\n", 1},
    {"x.sha256", "SHA256 a) = " + std::string(kSha256Abc) + "\n", 1},
    {"x.sha256", "SHA256 () = " + std::string(kSha256Abc) + "\n", 1},
    {"x.sha256", "SHA256 (a = " + std::string(kSha256Abc) + "\n", 1},
    {"x.sha256", "SHA256 (a) = " + std::string(kSha256Abc) + " x\n", 1},
    {"x.md5", std::string(kMd5Abc) + "  a" + std::string(1, '\0') + "b\n", 1},
    {"x.sha256", "SHA256 (a) = " + std::string(kMd5Abc) + "\n", 1},
    // the first line that does not fit is named, after good ones
    {"x.md5",
     std::string(kMd5Abc) + "  a\n\n# note\n" + kMd5Abc + "  b\nnonsense\n" +
         kMd5Abc + "  c\n",
     5},
    {"x.sfv", "archive.zip\n", 1},
    {"x.sfv", "archive.zip 123456789\n", 1},
    {"x.sfv", "archive.zip 12345G78\n", 1},
    {"x.sfv", "352441c2\n", 1},
    {"x.sfv", "; fine\narchive.zip 352441c2\n# not an SFV comment\n", 3},
    {"x.crc", "filename=a\ncrc32=352441c2\njunk\n", 3},
    {"x.crc", "filename=a\nsize=12\n", 2},
    {"x.crc", "size=12\ncrc32=352441c2\n", 2},
    {"x.crc", "filename=a\ncrc32=352441c2\ncrc32=352441c2\n", 3},
    {"x.crc", "filename=a\nfilename=b\ncrc32=352441c2\n", 2},
    {"x.crc", "filename=\ncrc32=352441c2\n", 1},
    {"x.crc", "filename=a\nsize=12k\ncrc32=352441c2\n", 2},
    {"x.crc", "filename=a\nsize=18446744073709551616\ncrc32=1\n", 2},
    {"x.crc", "filename=a\ncrc32=1234567890\n", 2},
    // a zip, a PNG and UTF-16 without its mark
    {"x.sha256", std::string("PK\x03\x04\x14\0\0\0", 8), 1},
    {"x.sfv", std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16), 1},
    {"x.sfv", std::string("a\0 \0\x31\0\n\0", 8), 1},
    // broken UTF-16: an odd length, unpaired surrogates
    {"x.sfv",
     "\xFF\xFE"
     "a",
     1},
    // a good line and then half a surrogate pair
    {"x.sfv",
     std::string("\xFF\xFE"
                 "a\0 \0"
                 "1\0\n\0\x00\xD8",
                 12),
     1},
    {"x.sfv",
     std::string("\xFF\xFE"
                 "a\0\x00\xDC"
                 " \0",
                 8),
     1},
    {"x.sfv",
     std::string("\xFE\xFF\xD8\x00\x00"
                 "a",
                 6),
     1},
};

class BadFiles : public ::testing::TestWithParam<BadFile> {};

TEST_P(BadFiles, CannotBeParsed) {
  const BadFile& bad = GetParam();
  const ChecksumFile file = ParseChecksumFile(bad.file, bad.bytes);
  EXPECT_EQ(file.verdict, ChecksumVerdict::kCannotParse) << bad.bytes;
  EXPECT_EQ(file.bad_line, bad.bad_line) << bad.bytes;
  EXPECT_TRUE(file.entries.empty());
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, BadFiles, ::testing::ValuesIn(kBadFiles),
                         [](const auto& info) {
                           return CaseName(info.index, info.param.file);
                         });

TEST(ChecksumFile, EmptyOrOnlyCommentsNamesNothing) {
  const std::pair<const char*, std::string> cases[] = {
      {"x.sha256", ""},
      {"x.sha256", "\xEF\xBB\xBF"},
      {"x.sha256", "\xFF\xFE"},
      {"SHA256SUMS", "# nothing here\r\n\r\n"},
      {"x.sfv", "; Generated by a tool\n;\n\n"},
      {"x.sfv", "\n\n\n"},
      {"x.crc", ""},
      {"x.crc", "\r\n"},
      {"x.crc", "comment=only\n"},
  };
  for (const auto& [name, bytes] : cases) {
    const ChecksumFile file = ParseChecksumFile(name, bytes);
    EXPECT_EQ(file.verdict, ChecksumVerdict::kParsed) << name << ": " << bytes;
    EXPECT_TRUE(file.entries.empty()) << name << ": " << bytes;
  }
}

TEST(ChecksumFile, KeepsEveryEntryInOrder) {
  const ChecksumFile file = ParseChecksumFile(
      "SHA256SUMS", std::string(kSha256Abc) + "  archive.zip\n" +
                        "SHA256 (other.bin) = " + kSha256AbcUpper + "\n" +
                        kSha256Abc + " *archive.zip\n");
  ASSERT_EQ(file.verdict, ChecksumVerdict::kParsed);
  ASSERT_EQ(file.entries.size(), 3u);
  EXPECT_EQ(file.entries[0].name, "archive.zip");
  EXPECT_EQ(file.entries[1].name, "other.bin");
  EXPECT_EQ(file.entries[2].name, "archive.zip");
}

TEST(ChecksumFile, NamesBeyondAsciiFromUtf16) {
  // "Grüße 日本😀.zip 352441c2" as UTF-16 code units
  const std::u16string units =
      u"Gr\u00FC\u00DFe \u65E5\u672C\U0001F600.zip 352441c2\r\n";
  const char* utf8 =
      "Gr\xC3\xBC\xC3\x9F"
      "e \xE6\x97\xA5\xE6\x9C\xAC\xF0\x9F\x98\x80.zip";
  for (const bool little : {true, false}) {
    std::string bytes = little ? "\xFF\xFE" : "\xFE\xFF";
    for (const char16_t unit : units) {
      const char low = static_cast<char>(unit & 0xFF);
      const char high = static_cast<char>(unit >> 8);
      bytes += little ? low : high;
      bytes += little ? high : low;
    }
    const ChecksumFile file = ParseChecksumFile("x.sfv", bytes);
    ASSERT_EQ(file.verdict, ChecksumVerdict::kParsed) << little;
    ASSERT_EQ(file.entries.size(), 1u);
    EXPECT_EQ(file.entries[0].name, utf8) << little;
  }
  // UTF-8 names are kept as they are, with or without a mark
  for (const std::string& prefix :
       {std::string(), std::string("\xEF\xBB\xBF")}) {
    const ChecksumFile file =
        ParseChecksumFile("x.md5", prefix + kMd5Abc + "  " + utf8 + "\n");
    ASSERT_EQ(file.entries.size(), 1u);
    EXPECT_EQ(file.entries[0].name, utf8);
  }
}

TEST(ChecksumFile, AHugeFileParsesInOnePass) {
  // Quadratic work in the number of lines would take minutes here.
  std::string bytes;
  const size_t count = 200000;
  for (size_t i = 0; i < count; ++i) {
    bytes += kSha256Abc;
    bytes += "  part";
    bytes += std::to_string(i);
    bytes += "\r\n";
  }
  const ChecksumFile file = ParseChecksumFile("SHA256SUMS", bytes);
  ASSERT_EQ(file.verdict, ChecksumVerdict::kParsed);
  ASSERT_EQ(file.entries.size(), count);
  EXPECT_EQ(file.entries.back().name, "part" + std::to_string(count - 1));
}

TEST(ChecksumEntryNames, OnlyAFileOfTheSameFolder) {
  struct Case {
    const char* entry;
    const char* file;
    bool exact;
    bool ignoring_case;
  };
  const Case cases[] = {
      {"archive.zip", "archive.zip", true, true},
      {"ARCHIVE.ZIP", "archive.zip", false, true},
      {"./archive.zip", "archive.zip", true, true},
      {"././archive.zip", "archive.zip", true, true},
      {".//archive.zip", "archive.zip", true, true},
      {"archive.zip", "archive.zi", false, false},
      {"archive.zip ", "archive.zip", false, false},
      {"sub/archive.zip", "archive.zip", false, false},
      {"other/dir/archive.zip", "archive.zip", false, false},
      {"../archive.zip", "archive.zip", false, false},
      {"/archive.zip", "archive.zip", false, false},
      {"C:/Downloads/archive.zip", "archive.zip", false, false},
      {"./sub/archive.zip", "archive.zip", false, false},
      // Windows tools write '\\' between folders; on POSIX it may also
      // stand in a name, which is read as it is too.
      {".\\archive.zip", "archive.zip", true, true},
      {".\\.\\archive.zip", "archive.zip", true, true},
      {"sub\\archive.zip", "archive.zip", false, false},
      {"C:\\Downloads\\archive.zip", "archive.zip", false, false},
      {"back\\slash.bin", "back\\slash.bin", true, true},
      {"./", "", false, false},
      {".", ".", true, true},
      {"", "", false, false},
  };
  for (const Case& c : cases) {
    ChecksumEntry entry;
    entry.name = c.entry;
    EXPECT_EQ(EntryNames(entry, c.file), c.exact) << c.entry;
    EXPECT_EQ(NamesFileHere(c.entry, c.file), c.exact) << c.entry;
    EXPECT_EQ(EntryNames(entry, c.file, SameIgnoringAsciiCase), c.ignoring_case)
        << c.entry;
  }
}

TEST(ChecksumEntryNames, WindowsPrefixesAfterParsing) {
  const ChecksumFile file =
      ParseChecksumFile("x.sfv", ".\\archive.zip 1\r\nsub\\archive.zip 2\r\n");
  ASSERT_EQ(file.entries.size(), 2u);
  EXPECT_TRUE(EntryNames(file.entries[0], "archive.zip"));
  EXPECT_FALSE(EntryNames(file.entries[1], "archive.zip"));
}

TEST(ChecksumFileCandidates, InTheirOrder) {
  EXPECT_EQ(ChecksumFileCandidates("archive.zip"),
            (std::vector<std::string>{
                "archive.zip.sha512", "archive.zip.sha256", "archive.zip.sha1",
                "archive.zip.md5", "archive.zip.sfv", "archive.zip.crc",
                "archive.sha512", "archive.sha256", "archive.sha1",
                "archive.md5", "archive.sfv", "archive.crc", "SHA512SUMS",
                "SHA256SUMS", "SHA1SUMS", "MD5SUMS"}));
  EXPECT_EQ(ChecksumFileCandidates("photo_all.tar.gz")[6],
            "photo_all.tar.sha512");
  const std::vector<std::string> without_extension = {
      "archive.sha512", "archive.sha256", "archive.sha1", "archive.md5",
      "archive.sfv",    "archive.crc",    "SHA512SUMS",   "SHA256SUMS",
      "SHA1SUMS",       "MD5SUMS"};
  EXPECT_EQ(ChecksumFileCandidates("archive"), without_extension);
  EXPECT_EQ(ChecksumFileCandidates(".bashrc")[0], ".bashrc.sha512");
  EXPECT_EQ(ChecksumFileCandidates(".bashrc").size(), 10u);
}

TEST(ChecksumFileCandidates, NeverTheResultItself) {
  const std::vector<std::string> sha = ChecksumFileCandidates("x.sha256");
  EXPECT_EQ(std::count(sha.begin(), sha.end(), "x.sha256"), 0);
  EXPECT_EQ(std::count(sha.begin(), sha.end(), "x.sha512"), 1);
  EXPECT_EQ(sha.size(), 15u);

  const std::vector<std::string> sums = ChecksumFileCandidates("SHA256SUMS");
  EXPECT_EQ(std::count(sums.begin(), sums.end(), "SHA256SUMS"), 0);
  EXPECT_EQ(sums.size(), 9u);

  const std::vector<std::string> upper =
      ChecksumFileCandidates("X.SHA256", SameIgnoringAsciiCase);
  EXPECT_EQ(std::count(upper.begin(), upper.end(), "X.sha256"), 0);
  EXPECT_EQ(upper.size(), 15u);
  EXPECT_EQ(ChecksumFileCandidates("X.SHA256").size(), 16u);
}

}  // namespace
}  // namespace plyx
