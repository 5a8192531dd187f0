#include "verify/checksum_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "case_name.h"
#include "platform/text.h"

namespace plyx {
namespace {

using testing::CaseName;

constexpr const char* kSha256Abc =
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr const char* kSha256AbcUpper =
    "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";
constexpr const char* kMd5Abc = "900150983cd24fb0d6963f7d28e17f72";
constexpr const char* kSha1Abc = "a9993e364706816aba3e25717850c26c9cd0d89d";
constexpr const char* kSha224Abc =
    "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7";
constexpr const char* kSha384Abc =
    "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded163"
    "1a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7";
constexpr const char* kSha512Abc =
    "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
    "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f";
constexpr const char* kBlake2bAbc =
    "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
    "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923";
// b2sum -l 256 of "abc"
constexpr const char* kBlake2b256Abc =
    "bddd813c634239723171ef3fee98579b94964e3bb1cb3e427262c8c068d52319";
constexpr const char* kCrcAbc = "352441c2";

bool SameIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return EqualsFolded(a, b);
}

std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(PLYX_TEST_FIXTURES) + "/checksum/" + name,
                   std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// What a test expects of an entry or an unchecked line; a digest of empty
// hex is not looked at.
struct Entry {
  size_t line;
  std::string name;
  DigestAlgorithm algorithm;
  std::string hex;
};

struct Unchecked {
  size_t line;
  std::string name;
  std::string why;
};

void ExpectFile(const ChecksumFile& file, const std::vector<Entry>& entries,
                const std::vector<Unchecked>& unchecked) {
  EXPECT_TRUE(file.is_checksum_file);
  EXPECT_FALSE(file.not_text);
  ASSERT_EQ(file.entries.size(), entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE("entry " + std::to_string(i));
    EXPECT_EQ(file.entries[i].line, entries[i].line);
    EXPECT_EQ(file.entries[i].name, entries[i].name);
    EXPECT_EQ(file.entries[i].algorithm, entries[i].algorithm);
    if (!entries[i].hex.empty()) {
      EXPECT_EQ(HexOf(file.entries[i].digest), entries[i].hex);
    }
  }
  ASSERT_EQ(file.unchecked.size(), unchecked.size());
  for (size_t i = 0; i < unchecked.size(); ++i) {
    SCOPED_TRACE("unchecked " + std::to_string(i) + ": " +
                 file.unchecked[i].text);
    EXPECT_EQ(file.unchecked[i].line, unchecked[i].line);
    EXPECT_EQ(file.unchecked[i].name, unchecked[i].name);
    EXPECT_EQ(file.unchecked[i].why, unchecked[i].why);
  }
}

TEST(ChecksumFileKind, FromTheName) {
  struct Case {
    const char* name;
    ChecksumFormat format;
    DigestAlgorithm algorithm;
  };
  constexpr ChecksumFormat kLines = ChecksumFormat::kDigestLines;
  const Case cases[] = {
      {"archive.zip.sha512", kLines, DigestAlgorithm::kSha512},
      {"archive.sha384", kLines, DigestAlgorithm::kSha384},
      {"archive.sha256", kLines, DigestAlgorithm::kSha256},
      {"ARCHIVE.SHA256", kLines, DigestAlgorithm::kSha256},
      {"archive.Sha224", kLines, DigestAlgorithm::kSha224},
      {"a.sha1", kLines, DigestAlgorithm::kSha1},
      {"a.MD5", kLines, DigestAlgorithm::kMd5},
      {"a.b2", kLines, DigestAlgorithm::kBlake2b512},
      {"a.sfv", ChecksumFormat::kSfv, DigestAlgorithm::kCrc32},
      {"a.crc", ChecksumFormat::kCrcFile, DigestAlgorithm::kCrc32},
      {"SHA512SUMS", kLines, DigestAlgorithm::kSha512},
      {"SHA384SUMS", kLines, DigestAlgorithm::kSha384},
      {"SHA256SUMS", kLines, DigestAlgorithm::kSha256},
      {"SHA224SUMS", kLines, DigestAlgorithm::kSha224},
      {"sha1sums", kLines, DigestAlgorithm::kSha1},
      {"MD5SUMS", kLines, DigestAlgorithm::kMd5},
      {"B2SUMS", kLines, DigestAlgorithm::kBlake2b512},
      {"SHA256SUMS.txt", kLines, DigestAlgorithm::kSha256},
      {"md5sums.TXT", kLines, DigestAlgorithm::kMd5},
      {"B2SUMS.txt", kLines, DigestAlgorithm::kBlake2b512},
      {"SHA256SUMS.sfv", ChecksumFormat::kSfv, DigestAlgorithm::kCrc32},
      {"B2SUMS.sha384", kLines, DigestAlgorithm::kSha384},
  };
  for (const Case& c : cases) {
    const std::optional<ChecksumFileKind> kind = ChecksumFileKindOf(c.name);
    ASSERT_TRUE(kind) << c.name;
    EXPECT_EQ(kind->format, c.format) << c.name;
    EXPECT_EQ(kind->algorithm, c.algorithm) << c.name;
    EXPECT_TRUE(ParseChecksumFile(c.name, "").is_checksum_file) << c.name;
  }
  for (const char* name :
       {"archive.zip", "archive.sha", "archive.sha2", "x.md5.txt",
        "SHA256SUMS.txt.zip", "MYSHA256SUMS", "MYSHA256SUMS.txt",
        "SHA256SUMStxt", "sfv", "archive.sha3", "x.blake2", "archive.b2.zip",
        "B2SUMS2", ""}) {
    EXPECT_FALSE(ChecksumFileKindOf(name)) << name;
    const ChecksumFile file = ParseChecksumFile(name, "x.zip 352441c2\n");
    EXPECT_FALSE(file.is_checksum_file) << name;
    EXPECT_TRUE(file.entries.empty() && file.unchecked.empty()) << name;
  }
}

TEST(ChecksumFileEndings, FindEveryCandidateAndEveryKind) {
  const std::vector<std::string> endings = ChecksumFileEndings();
  EXPECT_EQ(endings, (std::vector<std::string>{".sha512",
                                               ".sha384",
                                               ".sha256",
                                               ".sha224",
                                               ".sha1",
                                               ".md5",
                                               ".b2",
                                               ".sfv",
                                               ".crc",
                                               "SHA512SUMS",
                                               "SHA512SUMS.txt",
                                               "SHA384SUMS",
                                               "SHA384SUMS.txt",
                                               "SHA256SUMS",
                                               "SHA256SUMS.txt",
                                               "SHA224SUMS",
                                               "SHA224SUMS.txt",
                                               "SHA1SUMS",
                                               "SHA1SUMS.txt",
                                               "MD5SUMS",
                                               "MD5SUMS.txt",
                                               "B2SUMS",
                                               "B2SUMS.txt"}));
  // Whatever the result is called, a listing that keeps these endings
  // holds every file that may be read for it, and each is a kind.
  for (const char* result :
       {"archive.zip", "archive", ".bashrc", "a.tar.gz", "SHA256SUMS"}) {
    for (const std::string& candidate : ChecksumFileCandidates(result)) {
      EXPECT_TRUE(EndingSet(endings, false).Ends(candidate)) << candidate;
      EXPECT_TRUE(ChecksumFileKindOf(candidate)) << candidate;
    }
  }
}

// A name ends in the set where it ends in one of its endings, whatever the
// endings beside it in the group of its last byte; the byte before that
// last one rules out most names at once, and must rule out none that ends
// in an ending.
TEST(EndingSet, AllTheNamesThatEndInAnEndingAndNoOther) {
  const std::vector<std::string> endings{".sha1", ".sha512", ".par2", ".b2",
                                         "SUMS",  ".md5",    "x",     ""};
  const struct {
    const char* name;
    bool ends;
    bool endsFolded;
  } cases[] = {
      {"a.sha1", true, true},     {"a.SHA1", false, true},
      {"a.0001", false, false},   {"a.0002", false, false},
      {"a.sha512", true, true},   {"vol00+01.par2", true, true},
      {"a.b2", true, true},       {"ab2", false, false},
      {"SHA256SUMS", true, true}, {"sha256sums", false, true},
      {"a.md5", true, true},      {"a.MD5", false, true},
      {"x", true, true},          {"ax", true, true},
      {"a.0x", true, true},       {"X", false, true},
      {"", false, false},         {"2", false, false},
      {"a.md4", false, false},    {"a.sha2", false, false},
  };
  const EndingSet exact(endings, false);
  const EndingSet folded(endings, true);
  for (const auto& c : cases) {
    EXPECT_EQ(exact.Ends(c.name), c.ends) << c.name;
    EXPECT_EQ(folded.Ends(c.name), c.endsFolded) << c.name;
  }
}

TEST(ChecksumStem, TheLastExtensionOff) {
  const std::pair<const char*, std::optional<std::string_view>> cases[] = {
      {"archive.zip", "archive"}, {"photo_all.tar.gz", "photo_all.tar"},
      {"archive.", "archive"},    {".config.old", ".config"},
      {"archive", std::nullopt},  {".bashrc", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [name, stem] : cases) {
    EXPECT_EQ(ChecksumStem(name), stem) << name;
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

void PrintTo(Encoding encoding, std::ostream* os) {
  *os << EncodingName(encoding);
}
void PrintTo(LineEnd end, std::ostream* os) {
  *os << (end == LineEnd::kLf ? "LF" : "CR LF");
}

std::string Lines(const std::vector<std::string>& lines, LineEnd end) {
  std::string text;
  for (const std::string& line : lines) {
    text += line;
    text += end == LineEnd::kCrLf ? "\r\n" : "\n";
  }
  return text;
}

const auto kEveryEncoding =
    ::testing::Values(Encoding::kUtf8, Encoding::kUtf8Bom,
                      Encoding::kUtf16LeBom, Encoding::kUtf16BeBom);
const auto kEveryLineEnd = ::testing::Values(LineEnd::kLf, LineEnd::kCrLf);

std::string EncodingCaseName(const std::string& what, Encoding encoding,
                             LineEnd end) {
  return what + " " + EncodingName(encoding) +
         (end == LineEnd::kLf ? " lf" : " crlf");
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
    // coreutils as sha256sum, sha256sum -b, md5sum, sha1sum, sha224sum,
    // sha384sum, sha512sum and b2sum write them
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
    {"x.sha224",
     std::string(kSha224Abc) + "  archive.zip",
     "archive.zip",
     DigestAlgorithm::kSha224,
     kSha224Abc,
     {}},
    {"SHA224SUMS",
     std::string(kSha224Abc) + "  archive.zip",
     "archive.zip",
     DigestAlgorithm::kSha224,
     kSha224Abc,
     {}},
    {"x.sha384",
     std::string(kSha384Abc) + "  archive.zip",
     "archive.zip",
     DigestAlgorithm::kSha384,
     kSha384Abc,
     {}},
    {"SHA384SUMS",
     std::string(kSha384Abc) + " *archive.zip",
     "archive.zip",
     DigestAlgorithm::kSha384,
     kSha384Abc,
     {}},
    {"SHA512SUMS",
     std::string(kSha512Abc) + "  archive.zip",
     "archive.zip",
     DigestAlgorithm::kSha512,
     kSha512Abc,
     {}},
    {"x.b2",
     std::string(kBlake2bAbc) + "  archive.zip",
     "archive.zip",
     DigestAlgorithm::kBlake2b512,
     kBlake2bAbc,
     {}},
    {"B2SUMS",
     std::string(kBlake2bAbc) + "  archive.zip",
     "archive.zip",
     DigestAlgorithm::kBlake2b512,
     kBlake2bAbc,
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
    {"x.sha256",
     "SHA-256 (a) = " + std::string(kSha256Abc),
     "a",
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
    {"x.sha224",
     "SHA224 (a) = " + std::string(kSha224Abc),
     "a",
     DigestAlgorithm::kSha224,
     kSha224Abc,
     {}},
    {"x.sha224",
     "SHA2-224(a)= " + std::string(kSha224Abc),
     "a",
     DigestAlgorithm::kSha224,
     kSha224Abc,
     {}},
    {"x.sha384",
     "SHA384 (a) = " + std::string(kSha384Abc),
     "a",
     DigestAlgorithm::kSha384,
     kSha384Abc,
     {}},
    {"x.sha384",
     "SHA2-384(a)= " + std::string(kSha384Abc),
     "a",
     DigestAlgorithm::kSha384,
     kSha384Abc,
     {}},
    // b2sum --tag, OpenSSL 3 and 1.1 dgst -blake2b512
    {"x.b2",
     "BLAKE2b (a) = " + std::string(kBlake2bAbc),
     "a",
     DigestAlgorithm::kBlake2b512,
     kBlake2bAbc,
     {}},
    {"B2SUMS",
     "BLAKE2B-512(a)= " + std::string(kBlake2bAbc),
     "a",
     DigestAlgorithm::kBlake2b512,
     kBlake2bAbc,
     {}},
    {"x.b2",
     "BLAKE2b512(a)= " + std::string(kBlake2bAbc),
     "a",
     DigestAlgorithm::kBlake2b512,
     kBlake2bAbc,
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
    // rhash --bsd pads its tags with blanks, and writes CRC32 too
    {"x.md5",
     "MD5   (data.bin) = " + std::string(kMd5Abc),
     "data.bin",
     DigestAlgorithm::kMd5,
     kMd5Abc,
     {}},
    {"x.sha1",
     "SHA1  (data.bin) = " + std::string(kSha1Abc),
     "data.bin",
     DigestAlgorithm::kSha1,
     kSha1Abc,
     {}},
    {"SHA256SUMS",
     "CRC32 (data.bin) = " + std::string(kCrcAbc),
     "data.bin",
     DigestAlgorithm::kCrc32,
     kCrcAbc,
     {}},
    // tags in the other letter case
    {"x.md5",
     "md5 (a) = " + std::string(kMd5Abc),
     "a",
     DigestAlgorithm::kMd5,
     kMd5Abc,
     {}},
    {"x.b2",
     "blake2b-512 (a) = " + std::string(kBlake2bAbc),
     "a",
     DigestAlgorithm::kBlake2b512,
     kBlake2bAbc,
     {}},
    // a tag names its own algorithm, whatever the file's name says
    {"SHA256SUMS",
     "MD5 (a) = " + std::string(kMd5Abc),
     "a",
     DigestAlgorithm::kMd5,
     kMd5Abc,
     {}},
    {"x.sha1",
     "SHA384 (a) = " + std::string(kSha384Abc),
     "a",
     DigestAlgorithm::kSha384,
     kSha384Abc,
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
  const bool crc_file =
      ChecksumFileKindOf(good.file)->format == ChecksumFormat::kCrcFile;
  size_t digest_line = 0;  // the crc32= line of a .crc file
  std::string rest = good.line;
  for (bool last = false; !last;) {
    const size_t at = rest.find('\n');
    last = at == std::string::npos;
    lines.push_back(rest.substr(0, at));
    if (digest_line == 0 && (!crc_file || StartsWith(lines.back(), "crc32="))) {
      digest_line = lines.size();
    }
    if (!last) rest.erase(0, at + 1);
  }
  lines.push_back("   ");
  const std::string bytes = Encode(Lines(lines, end), encoding);

  const ChecksumFile file = ParseChecksumFile(good.file, bytes);
  ExpectFile(file, {{digest_line, good.name, good.algorithm, good.hex}}, {});
  ASSERT_EQ(file.entries.size(), 1u);
  EXPECT_EQ(file.entries[0].size, good.size);
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, GoodLines,
                         ::testing::Combine(::testing::ValuesIn(kGoodLines),
                                            kEveryEncoding, kEveryLineEnd),
                         [](const auto& info) {
                           const GoodLine& line = std::get<0>(info.param);
                           return CaseName(
                               info.index,
                               EncodingCaseName(
                                   std::string(line.file) + " " + line.name,
                                   std::get<1>(info.param),
                                   std::get<2>(info.param)));
                         });

struct UncheckedCase {
  const char* file;
  std::string line;
  const char* name;  // the unchecked line's
  const char* why;
};

void PrintTo(const UncheckedCase& c, std::ostream* os) {
  *os << c.file << ": " << c.line.substr(0, 60);
}

// A line of the file's own kind that names `name`.
std::string GoodLineFor(const char* file, const std::string& name) {
  const ChecksumFileKind kind = *ChecksumFileKindOf(file);
  if (kind.format == ChecksumFormat::kSfv) return name + " " + kCrcAbc;
  switch (kind.algorithm) {
    case DigestAlgorithm::kSha512:
      return kSha512Abc + ("  " + name);
    case DigestAlgorithm::kBlake2b512:
      return kBlake2bAbc + ("  " + name);
    case DigestAlgorithm::kMd5:
      return kMd5Abc + ("  " + name);
    default:
      return kSha256Abc + ("  " + name);
  }
}

const std::string kSha256 = kSha256Abc;

const UncheckedCase kUncheckedCases[] = {
    // no form that names a file
    {"x.sha256", "hello world", "", ""},
    {"x.sha256", "<html><body>404 Not Found</body></html>", "", ""},
    {"x.sha256", kSha256, "", ""},
    {"x.sha256", kSha256 + "  ", "", ""},
    {"x.sha256", kSha256 + "g  a", "", ""},
    {"x.sha256", "; not a comment here", "", ""},
    {"x.sha256", "\\" + kSha256 + "  a\\tb", "", ""},
    {"x.sha256", "\\" + kSha256 + "  a\\", "", ""},
    {"x.sha256", "SHA256 (a) " + kSha256, "", ""},
    {"x.sha256", "SHA256 a) = " + kSha256, "", ""},
    {"x.sha256", "SHA256 () = " + kSha256, "", ""},
    {"x.sha256", "SHA256 (a = " + kSha256, "", ""},
    {"x.sha256", "SHA256 (a) = ", "", ""},
    {"x.md5", std::string(kMd5Abc) + "  a" + std::string(1, '\0') + "b", "",
     ""},
    // a digest of another length than the file's algorithm: one hex digit
    // short, one too many, another algorithm's
    {"x.sha256", kSha256.substr(1) + "  a", "a", "not a SHA-256 digest"},
    {"x.sha256", kSha256 + "0  a", "a", "not a SHA-256 digest"},
    {"x.sha256", std::string(kMd5Abc) + "  a", "a", "not a SHA-256 digest"},
    {"x.sha256", std::string(kSha1Abc) + " *a b.txt", "a b.txt",
     "not a SHA-256 digest"},
    {"SHA512SUMS", kSha256 + "  a", "a", "not a SHA-512 digest"},
    {"x.md5", "\\" + kSha256 + "  new\\nline", "new\nline",
     "not an MD5 digest"},
    // a tag the program knows with a digest that is not of it
    {"x.sha256", "SHA384 (a) = " + kSha256, "a", "not a SHA-384 digest"},
    {"x.sha256", "SHA256 (a) = " + std::string(kMd5Abc), "a",
     "not a SHA-256 digest"},
    {"x.sha256", "SHA256 (a) = " + kSha256 + " x", "a", "not a SHA-256 digest"},
    {"x.sha256", "SHA256 (a) = " + kSha256.substr(0, 63) + "g", "a",
     "not a SHA-256 digest"},
    // BLAKE2b of another length, which b2sum -l writes both ways
    {"x.b2", std::string(kBlake2b256Abc) + "  data.bin", "data.bin",
     "BLAKE2b-256 cannot be checked here"},
    {"B2SUMS", "6b  data.bin", "data.bin", "BLAKE2b-8 cannot be checked here"},
    {"x.b2", "BLAKE2b-256 (data.bin) = " + std::string(kBlake2b256Abc),
     "data.bin", "BLAKE2b-256 cannot be checked here"},
    {"x.b2", std::string(kBlake2bAbc).substr(1) + "  a", "a",
     "not a BLAKE2b-512 digest"},
    {"x.b2", std::string(kBlake2bAbc) + "00  a", "a",
     "not a BLAKE2b-512 digest"},
    // tags of algorithms the program does not have
    {"x.sha256", "SHA3-256 (a b.txt) = " + kSha256, "a b.txt",
     "SHA3-256 cannot be checked here"},
    {"x.sha256", "\\SHA3-256 (back\\\\slash) = " + kSha256, "back\\slash",
     "SHA3-256 cannot be checked here"},
    {"x.sha256", "RIPEMD-160(a)= " + std::string(kSha1Abc), "a",
     "RIPEMD-160 cannot be checked here"},
    {"x.sha256", "SHA2-512/256(a)= " + kSha256, "a",
     "SHA2-512/256 cannot be checked here"},
    {"x.sha256", "TTH   (a) = asd4ujseh5m47pdyb46kbtsqtsgdklbhyxomuia", "a",
     "TTH cannot be checked here"},
    {"x.sha256", "CRC32C (a) = 364b3fb7", "a", "CRC32C cannot be checked here"},
    // SFV
    {"x.sfv", "archive.zip", "", ""},
    {"x.sfv", "archive.zip 12345G78", "", ""},
    {"x.sfv", "352441c2", "", ""},
    {"x.sfv", "# not an SFV comment", "", ""},
    {"x.sfv", "archive.zip 123456789", "archive.zip", "not a CRC32 digest"},
};

class UncheckedLines : public ::testing::TestWithParam<
                           std::tuple<UncheckedCase, Encoding, LineEnd>> {};

// Each line between two good ones, which it never costs their entries.
TEST_P(UncheckedLines, AreToldWithTheNameTheyGive) {
  const auto& [c, encoding, end] = GetParam();
  const std::string bytes = Encode(
      Lines({GoodLineFor(c.file, "first"), c.line, GoodLineFor(c.file, "last")},
            end),
      encoding);
  const ChecksumFile file = ParseChecksumFile(c.file, bytes);
  const ChecksumFileKind kind = *ChecksumFileKindOf(c.file);
  ExpectFile(
      file, {{1, "first", kind.algorithm, ""}, {3, "last", kind.algorithm, ""}},
      {{2, c.name, c.why}});
  ASSERT_EQ(file.unchecked.size(), 1u);
  EXPECT_EQ(file.unchecked[0].text, c.line);
}

INSTANTIATE_TEST_SUITE_P(
    EveryFormat, UncheckedLines,
    ::testing::Combine(::testing::ValuesIn(kUncheckedCases), kEveryEncoding,
                       kEveryLineEnd),
    [](const auto& info) {
      const UncheckedCase& c = std::get<0>(info.param);
      return CaseName(
          info.index,
          EncodingCaseName(std::string(c.file) + " " + c.line.substr(0, 24),
                           std::get<1>(info.param), std::get<2>(info.param)));
    });

// A .crc file describes one file over several lines; what cannot be used is
// told at its own line, under the file's name wherever that stands.
TEST(CrcFile, WhatCannotBeUsedIsToldUnderTheName) {
  struct Case {
    const char* bytes;
    std::vector<Entry> entries;
    std::vector<Unchecked> unchecked;
  };
  const DigestAlgorithm kCrc = DigestAlgorithm::kCrc32;
  const Case cases[] = {
      {"filename=a\ncrc32=352441c2\njunk\n",
       {{2, "a", kCrc, "352441c2"}},
       {{3, "", ""}}},
      // the size alone is still a size (CrcFile.ASizeAloneIsASize)
      {"filename=a\nsize=12\n",
       {{2, "a", kCrc, ""}},
       {{1, "a", "no CRC32 is given"}}},
      {"size=12\ncrc32=352441c2\n", {}, {{2, "", ""}}},
      {"size=12\n", {}, {{1, "", ""}}},
      {"crc32=1\nsize=5\n", {}, {{1, "", ""}}},
      {"filename=a\ncrc32=352441c2\ncrc32=352441c3\n",
       {{2, "a", kCrc, "352441c2"}},
       {{3, "a", "a second crc32= line"}}},
      {"filename=a\nsize=1\nsize=2\ncrc32=1\n",
       {{4, "a", kCrc, "00000001"}},
       {{3, "a", "a second size= line"}}},
      {"filename=a\nfilename=b\ncrc32=352441c2\n",
       {{3, "a", kCrc, "352441c2"}},
       {{2, "b", "a second filename= line"}}},
      {"filename=\ncrc32=352441c2\n", {}, {{1, "", ""}, {2, "", ""}}},
      {"filename=a\nsize=12k\ncrc32=352441c2\n",
       {{3, "a", kCrc, "352441c2"}},
       {{2, "a", "not a size in bytes"}}},
      // the name after the values it belongs to
      {"size=12k\ncrc32=1\nfilename=a\n",
       {{2, "a", kCrc, "00000001"}},
       {{1, "a", "not a size in bytes"}}},
      {"filename=a\nsize=18446744073709551616\ncrc32=1\n",
       {{3, "a", kCrc, "00000001"}},
       {{2, "a", "not a size in bytes"}}},
      {"filename=a\ncrc32=1234567890\n", {}, {{2, "a", "not a CRC32 digest"}}},
      {"crc32=zz\nfilename=a b\n", {}, {{1, "a b", "not a CRC32 digest"}}},
      {"crc32=zz\n", {}, {{1, "", ""}}},
      {"junk\nfilename=a\n", {}, {{1, "", ""}, {2, "a", "no CRC32 is given"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    ExpectFile(ParseChecksumFile("x.crc", c.bytes), c.entries, c.unchecked);
  }
}

// A .crc file that gives a size and no CRC32 claims the size: one that does
// not match contradicts, one that does proves only the size.
TEST(CrcFile, ASizeAloneIsASize) {
  const ChecksumFile file =
      ParseChecksumFile("data.crc", "filename=data\r\nsize=12\r\n");
  ASSERT_EQ(file.entries.size(), 1u);
  EXPECT_EQ(file.entries[0].name, "data");
  EXPECT_TRUE(file.entries[0].digest.empty());
  EXPECT_EQ(file.entries[0].size, std::optional<uint64_t>(12));
  ASSERT_EQ(file.unchecked.size(), 1u);
  EXPECT_EQ(file.unchecked[0].why, "no CRC32 is given");
  // With its CRC32, the size goes with it.
  const ChecksumFile both =
      ParseChecksumFile("data.crc", "filename=data\nsize=12\ncrc32=352441c2\n");
  ASSERT_EQ(both.entries.size(), 1u);
  EXPECT_EQ(HexOf(both.entries[0].digest), "352441c2");
  EXPECT_EQ(both.entries[0].size, std::optional<uint64_t>(12));
  EXPECT_TRUE(both.unchecked.empty());
}

// What the real tools write (tests/unit/fixtures/checksum/make.sh), read as
// the name it lies under says. Each digest is the real one of the file the
// line names.
TEST(ChecksumFile, WhatTheToolsWrite) {
  const std::map<std::string, std::string> contents = {{"data.bin", "abc"},
                                                       {"-dash.bin", "abc"},
                                                       {"a b.txt", "x"},
                                                       {"new\nline", "y"},
                                                       {"back\\slash", "z"}};
  struct Case {
    const char* fixture;
    const char* read_as;
    std::vector<Entry> entries;
    std::vector<Unchecked> unchecked;
  };
  using D = DigestAlgorithm;
  const std::string dat = "data.bin";
  const std::string ab = "a b.txt";
  const auto cannot = [](const char* tag) {
    return std::string(tag) + " cannot be checked here";
  };
  const Case cases[] = {
      {"coreutils.sha256",
       "archive.zip.sha256",
       {{1, dat, D::kSha256, ""},
        {2, ab, D::kSha256, ""},
        {3, "new\nline", D::kSha256, ""},
        {4, "back\\slash", D::kSha256, ""},
        {5, dat, D::kSha256, ""},
        {6, dat, D::kSha256, ""},
        {7, "new\nline", D::kSha256, ""}},
       {}},
      {"sha1sum.sha256",
       "archive.zip.sha256",
       {},
       {{1, dat, "not a SHA-256 digest"}, {2, ab, "not a SHA-256 digest"}}},
      {"sha224sum.sha224",
       "x.sha224",
       {{1, dat, D::kSha224, ""}, {2, dat, D::kSha224, ""}},
       {}},
      {"SHA384SUMS",
       "SHA384SUMS",
       {{1, dat, D::kSha384, ""}, {2, ab, D::kSha384, ""}},
       {}},
      {"b2sum.b2",
       "archive.zip.b2",
       {{1, dat, D::kBlake2b512, ""}, {2, ab, D::kBlake2b512, ""}},
       {{3, dat, cannot("BLAKE2b-256")}, {4, dat, cannot("BLAKE2b-256")}}},
      {"b2sum.b2",
       "B2SUMS",
       {{1, dat, D::kBlake2b512, ""}, {2, ab, D::kBlake2b512, ""}},
       {{3, dat, cannot("BLAKE2b-256")}, {4, dat, cannot("BLAKE2b-256")}}},
      {"cksum.sha256",
       "SHA256SUMS",
       {{1, dat, D::kSha256, ""},
        {2, dat, D::kSha512, ""},
        {3, dat, D::kBlake2b512, ""}},
       {{4, dat, cannot("SM3")}}},
      {"rhash.sha256",
       "SHA256SUMS",
       {{1, dat, D::kMd5, ""},
        {2, dat, D::kSha1, ""},
        {3, dat, D::kSha256, ""},
        {4, ab, D::kCrc32, ""},
        {5, ab, D::kSha224, ""},
        {6, ab, D::kSha384, ""},
        {7, ab, D::kSha512, ""},
        {9, ab, D::kBlake2b512, ""}},
       {{8, ab, cannot("SHA3-256")}}},
      {"rhash-all.sha512",
       "x.sha512",
       {{1, dat, D::kCrc32, ""},
        {3, dat, D::kMd5, ""},
        {4, dat, D::kSha1, ""},
        {17, dat, D::kSha224, ""},
        {18, dat, D::kSha256, ""},
        {19, dat, D::kSha384, ""},
        {20, dat, D::kSha512, ""},
        {31, dat, D::kBlake2b512, ""}},
       {{2, dat, cannot("MD4")},         {5, dat, cannot("TIGER")},
        {6, dat, cannot("TTH")},         {7, dat, cannot("BTIH")},
        {8, dat, cannot("ED2K")},        {9, dat, cannot("AICH")},
        {10, dat, cannot("WHIRLPOOL")},  {11, dat, cannot("RMD160")},
        {12, dat, cannot("GOST94")},     {13, dat, cannot("GOST94-CRYPTOPRO")},
        {14, dat, cannot("HAS-160")},    {15, dat, cannot("GOST12-256")},
        {16, dat, cannot("GOST12-512")}, {21, dat, cannot("EDON-R256")},
        {22, dat, cannot("EDON-R512")},  {23, dat, cannot("SHA3-224")},
        {24, dat, cannot("SHA3-256")},   {25, dat, cannot("SHA3-384")},
        {26, dat, cannot("SHA3-512")},   {27, dat, cannot("CRC32C")},
        {28, dat, cannot("SNEFRU-128")}, {29, dat, cannot("SNEFRU-256")},
        {30, dat, cannot("BLAKE2s")}}},
      {"rhash.sfv",
       "archive.sfv",
       {{6, dat, D::kCrc32, ""}, {7, ab, D::kCrc32, ""}},
       {}},
      {"cksfv.sfv",
       "archive.sfv",
       {{6, dat, D::kCrc32, ""}, {7, ab, D::kCrc32, ""}},
       {}},
      {"openssl.sha256",
       "archive.zip.sha256",
       {{1, dat, D::kMd5, ""},
        {2, dat, D::kSha1, ""},
        {3, dat, D::kSha224, ""},
        {4, dat, D::kSha256, ""},
        {5, dat, D::kSha384, ""},
        {6, dat, D::kSha512, ""},
        {7, dat, D::kBlake2b512, ""},
        {11, dat, D::kSha256, ""},
        {12, "new\nline", D::kSha256, ""}},
       {{8, dat, cannot("SHA3-256")},
        {9, dat, cannot("RIPEMD-160")},
        {10, dat, cannot("SHA2-512/256")}}},
      // signed by gpg --clearsign; the signature is neither read nor checked
      {"clearsigned.SHA256SUMS",
       "SHA256SUMS",
       {{4, dat, D::kSha256, ""}, {5, ab, D::kSha256, ""}},
       {}},
      // gpg escapes the line of "-dash.bin" as "- -dash.bin ..."
      {"clearsigned.sfv",
       "x.sfv",
       {{9, "-dash.bin", D::kCrc32, ""}, {10, dat, D::kCrc32, ""}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    const ChecksumFile file = ParseChecksumFile(c.read_as, Fixture(c.fixture));
    ExpectFile(file, c.entries, c.unchecked);
    for (const ChecksumEntry& entry : file.entries) {
      const auto content = contents.find(entry.name);
      ASSERT_NE(content, contents.end()) << entry.name;
      EXPECT_EQ(entry.digest, DigestOf(entry.algorithm, content->second.data(),
                                       content->second.size()))
          << "line " << entry.line;
    }
  }
}

// The armour of a clear-signed file by hand, as RFC 4880 allows it.
TEST(ChecksumFile, ClearSignedTextIsReadWithoutItsArmour) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    std::vector<Entry> entries;
    std::vector<Unchecked> unchecked;  // only lines, names none
  };
  const std::string begin = "-----BEGIN PGP SIGNED MESSAGE-----";
  const std::string signature[] = {
      "-----BEGIN PGP SIGNATURE-----", "",
      "iHUEARYIAB0WIQQeblwsY7tsdu4ORJRp3PKeQelVcwUCay1wgwAKCRBp3PKeQelV",
      "=jK+o", "-----END PGP SIGNATURE-----"};
  const auto signed_text = [&](std::vector<std::string> text) {
    std::vector<std::string> lines = {begin, "Hash: SHA256", "Hash: SHA512",
                                      ""};
    lines.insert(lines.end(), text.begin(), text.end());
    lines.insert(lines.end(), std::begin(signature), std::end(signature));
    return lines;
  };
  const auto line = [](const std::string& name) {
    return kSha256 + "  " + name;
  };
  const DigestAlgorithm kSha = DigestAlgorithm::kSha256;
  const Case cases[] = {
      {"any line may be dash-escaped",
       signed_text({"- " + line("a"), line("b")}),
       {{5, "a", kSha, ""}, {6, "b", kSha, ""}},
       {}},
      {"escaped armour is signed text",
       signed_text({"- -----BEGIN PGP SIGNATURE-----", line("c"),
                    "- -----END PGP SIGNATURE-----"}),
       {{6, "c", kSha, ""}},
       {{5, "", ""}, {7, "", ""}}},
      {"what follows the signature is read",
       [&] {
         std::vector<std::string> lines = signed_text({line("a")});
         lines.push_back(line("after"));
         return lines;
       }(),
       {{5, "a", kSha, ""}, {11, "after", kSha, ""}},
       {}},
      {"a signature alone, appended",
       {line("a"), signature[0], signature[1], signature[2], signature[3],
        signature[4], line("b")},
       {{1, "a", kSha, ""}, {7, "b", kSha, ""}},
       {}},
      {"armour with blanks after it",
       {begin + " \t", "Hash: SHA256", "", line("a"), signature[0] + " ",
        signature[2], signature[4] + "  "},
       {{4, "a", kSha, ""}},
       {}},
      {"only what stands alone on its line is armour",
       {" " + begin, line("a"), "x" + signature[0], line("b")},
       {{2, "a", kSha, ""}, {4, "b", kSha, ""}},
       {{1, "", ""}, {3, "", ""}}},
      // Armour that is not well formed hides nothing: its lines are read.
      {"a signature that is never closed",
       {signature[0], line("a"), signature[2], line("b")},
       {{2, "a", kSha, ""}, {4, "b", kSha, ""}},
       {{1, "", ""}, {3, "", ""}}},
      {"armour headers without the blank line after them",
       {begin, "Hash: SHA256", line("a"), signature[0], signature[2],
        signature[4]},
       {{3, "a", kSha, ""}},
       {{1, "", ""}, {2, "", ""}}},
      {"a signed text whose signature is never closed",
       {begin, "Hash: SHA256", "", line("a"), signature[0], signature[2],
        line("b")},
       {{4, "a", kSha, ""}, {7, "b", kSha, ""}},
       {{1, "", ""}, {2, "", ""}, {5, "", ""}, {6, "", ""}}},
      {"a signed text without its signature",
       {begin, "Hash: SHA256", "", line("a")},
       {{4, "a", kSha, ""}},
       {{1, "", ""}, {2, "", ""}}},
      {"a digest line inside a signature block",
       {line("a"), signature[0], line("b"), signature[2], signature[4]},
       {{1, "a", kSha, ""}, {3, "b", kSha, ""}},
       {{2, "", ""}, {4, "", ""}, {5, "", ""}}},
      {"a well-formed block after a broken one",
       {begin, line("a"), begin, "Hash: SHA256", "", line("b"), signature[0],
        signature[2], signature[4]},
       {{2, "a", kSha, ""}, {6, "b", kSha, ""}},
       {{1, "", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const LineEnd end : {LineEnd::kLf, LineEnd::kCrLf}) {
      ExpectFile(ParseChecksumFile("SHA256SUMS", Lines(c.lines, end)),
                 c.entries, c.unchecked);
    }
  }
}

TEST(ChecksumFile, Utf16ThatCannotBeDecodedIsNotText) {
  const std::string cases[] = {
      // an odd length
      "\xFF\xFE"
      "a",
      // a good line and then half a surrogate pair
      std::string("\xFF\xFE"
                  "a\0 \0"
                  "1\0\n\0\x00\xD8",
                  12),
      std::string("\xFF\xFE"
                  "a\0\x00\xDC"
                  " \0",
                  8),
      std::string("\xFE\xFF\xD8\x00\x00"
                  "a",
                  6),
  };
  for (const std::string& bytes : cases) {
    const ChecksumFile file = ParseChecksumFile("x.sfv", bytes);
    EXPECT_TRUE(file.is_checksum_file);
    EXPECT_TRUE(file.not_text) << bytes;
    EXPECT_TRUE(file.entries.empty() && file.unchecked.empty()) << bytes;
  }
}

// A zip, a PNG and UTF-16 without its mark give lines, but no name.
TEST(ChecksumFile, BinaryBytesNameNothing) {
  const std::pair<const char*, std::string> cases[] = {
      {"x.sha256", std::string("PK\x03\x04\x14\0\0\0", 8)},
      {"x.sfv", std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16)},
      {"x.sfv", std::string("a\0 \0\x31\0\n\0", 8)},
      {"SHA256SUMS", std::string("e\0"
                                 "3\0b\0 \0 \0a\0\r\0\n\0",
                                 16)},
      {"x.crc", std::string("f\0i\0l\0e\0n\0a\0m\0e\0=\0a\0\n\0", 22)},
  };
  for (const auto& [name, bytes] : cases) {
    const ChecksumFile file = ParseChecksumFile(name, bytes);
    EXPECT_FALSE(file.not_text) << name;
    EXPECT_TRUE(file.entries.empty()) << name;
    EXPECT_FALSE(file.unchecked.empty()) << name;
    for (const UncheckedLine& line : file.unchecked) {
      EXPECT_EQ(line.name, "") << name << ": " << line.text;
      EXPECT_EQ(line.why, "") << name << ": " << line.text;
    }
  }
}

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
      {"SHA256SUMS",
       "-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA256\n\n# none yet\n"
       "-----BEGIN PGP SIGNATURE-----\n\nabc\n-----END PGP SIGNATURE-----\n"},
  };
  for (const auto& [name, bytes] : cases) {
    const ChecksumFile file = ParseChecksumFile(name, bytes);
    EXPECT_TRUE(file.is_checksum_file) << name;
    EXPECT_FALSE(file.not_text) << name;
    EXPECT_TRUE(file.entries.empty()) << name << ": " << bytes;
    EXPECT_TRUE(file.unchecked.empty()) << name << ": " << bytes;
  }
}

TEST(ChecksumFile, KeepsEveryEntryInOrder) {
  const ChecksumFile file = ParseChecksumFile(
      "SHA256SUMS", std::string(kSha256Abc) + "  archive.zip\n" +
                        "SHA256 (other.bin) = " + kSha256AbcUpper + "\n" +
                        "SHA3-256 (archive.zip) = " + kSha256Abc + "\n\n" +
                        kSha256Abc + " *archive.zip\n");
  ExpectFile(file,
             {{1, "archive.zip", DigestAlgorithm::kSha256, kSha256Abc},
              {2, "other.bin", DigestAlgorithm::kSha256, kSha256Abc},
              {5, "archive.zip", DigestAlgorithm::kSha256, kSha256Abc}},
             {{3, "archive.zip", "SHA3-256 cannot be checked here"}});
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
    ASSERT_EQ(file.entries.size(), 1u) << little;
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

// Names are bytes on POSIX: a name in an ANSI code page (café in 1252)
// stays the bytes the file holds, and so does a mark's UTF-8 that is not.
TEST(ChecksumFile, BytesThatAreNotUtf8StayBytesHere) {
  const std::pair<std::string, std::string> cases[] = {
      {"caf\xE9.zip 352441C2\r\n", "caf\xE9.zip"},
      {"\xEF\xBB\xBF"
       "caf\xE9.zip 352441C2\r\n",
       "caf\xE9.zip"},
      {"\x93\xfa\x96\x7b.zip 352441C2\r\n", "\x93\xfa\x96\x7b.zip"},
  };
  for (const auto& [bytes, name] : cases) {
    const ChecksumFile file = ParseChecksumFile("caf\xE9.sfv", bytes);
    ASSERT_EQ(file.entries.size(), 1u) << name;
    EXPECT_EQ(file.entries[0].name, name);
  }
}

TEST(ChecksumFile, AHugeFileParsesInOnePass) {
  // Quadratic work in the number of lines would take minutes here.
  std::string entries;
  std::string unchecked;
  const size_t count = 200000;
  for (size_t i = 0; i < count; ++i) {
    entries += kSha256Abc;
    entries += "  part" + std::to_string(i) + "\r\n";
    unchecked += "SHA3-256 (part" + std::to_string(i) + ") = ";
    unchecked += kSha256Abc;
    unchecked += "\n";
  }
  const ChecksumFile file = ParseChecksumFile("SHA256SUMS", entries);
  ASSERT_EQ(file.entries.size(), count);
  EXPECT_EQ(file.entries.back().name, "part" + std::to_string(count - 1));
  EXPECT_EQ(file.entries.back().line, count);
  const ChecksumFile bad = ParseChecksumFile("SHA256SUMS", unchecked);
  ASSERT_EQ(bad.unchecked.size(), count);
  EXPECT_EQ(bad.unchecked.back().name, "part" + std::to_string(count - 1));
  // and one long line of many parentheses
  const std::string line =
      "SHA256 (" + std::string(kLongestName, ')') + " = " + kSha256Abc;
  EXPECT_EQ(ParseChecksumFile("SHA256SUMS", line).entries.size(), 1u);
  // A name longer than any file system takes is no name: its line is of no
  // form read, whose text alone is told.
  const std::string longer =
      "SHA256 (" + std::string(kLongestName + 2, ')') + " = " + kSha256Abc;
  const ChecksumFile none = ParseChecksumFile("SHA256SUMS", longer);
  EXPECT_TRUE(none.entries.empty());
  ASSERT_EQ(none.unchecked.size(), 1u);
  EXPECT_TRUE(none.unchecked[0].name.empty());
  EXPECT_EQ(none.unchecked[0].text, longer);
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
            (std::vector<std::string>{"archive.zip.sha512",
                                      "archive.zip.sha384",
                                      "archive.zip.sha256",
                                      "archive.zip.sha224",
                                      "archive.zip.sha1",
                                      "archive.zip.md5",
                                      "archive.zip.b2",
                                      "archive.zip.sfv",
                                      "archive.zip.crc",
                                      "archive.sha512",
                                      "archive.sha384",
                                      "archive.sha256",
                                      "archive.sha224",
                                      "archive.sha1",
                                      "archive.md5",
                                      "archive.b2",
                                      "archive.sfv",
                                      "archive.crc",
                                      "SHA512SUMS",
                                      "SHA384SUMS",
                                      "SHA256SUMS",
                                      "SHA224SUMS",
                                      "SHA1SUMS",
                                      "MD5SUMS",
                                      "B2SUMS",
                                      "SHA512SUMS.txt",
                                      "SHA384SUMS.txt",
                                      "SHA256SUMS.txt",
                                      "SHA224SUMS.txt",
                                      "SHA1SUMS.txt",
                                      "MD5SUMS.txt",
                                      "B2SUMS.txt"}));
  EXPECT_EQ(ChecksumFileCandidates("photo_all.tar.gz")[9],
            "photo_all.tar.sha512");
  const std::vector<std::string> without_extension = {
      "archive.sha512", "archive.sha384", "archive.sha256", "archive.sha224",
      "archive.sha1",   "archive.md5",    "archive.b2",     "archive.sfv",
      "archive.crc",    "SHA512SUMS",     "SHA384SUMS",     "SHA256SUMS",
      "SHA224SUMS",     "SHA1SUMS",       "MD5SUMS",        "B2SUMS",
      "SHA512SUMS.txt", "SHA384SUMS.txt", "SHA256SUMS.txt", "SHA224SUMS.txt",
      "SHA1SUMS.txt",   "MD5SUMS.txt",    "B2SUMS.txt"};
  EXPECT_EQ(ChecksumFileCandidates("archive"), without_extension);
  EXPECT_EQ(ChecksumFileCandidates(".bashrc")[0], ".bashrc.sha512");
  EXPECT_EQ(ChecksumFileCandidates(".bashrc").size(), 23u);
}

TEST(ChecksumFileCandidates, NeverTheResultItself) {
  const std::vector<std::string> sha = ChecksumFileCandidates("x.sha256");
  EXPECT_EQ(std::count(sha.begin(), sha.end(), "x.sha256"), 0);
  EXPECT_EQ(std::count(sha.begin(), sha.end(), "x.sha512"), 1);
  EXPECT_EQ(sha.size(), 31u);

  const std::vector<std::string> sums = ChecksumFileCandidates("SHA256SUMS");
  EXPECT_EQ(std::count(sums.begin(), sums.end(), "SHA256SUMS"), 0);
  EXPECT_EQ(sums.size(), 22u);

  const std::vector<std::string> upper =
      ChecksumFileCandidates("X.SHA256", SameIgnoringAsciiCase);
  EXPECT_EQ(std::count(upper.begin(), upper.end(), "X.sha256"), 0);
  EXPECT_EQ(upper.size(), 31u);
  EXPECT_EQ(ChecksumFileCandidates("X.SHA256").size(), 32u);
}

}  // namespace
}  // namespace plyx
