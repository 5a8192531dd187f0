#include "verify/checksum_file.h"

#include "platform/ascii.h"
#include "platform/unicode.h"

namespace plyx {
namespace {

constexpr std::string_view kBlanks = " \t";
constexpr std::string_view kHexDigits = "0123456789abcdefABCDEF";

struct NamedKind {
  std::string_view name;  // a suffix, or a whole name for the SUMS files
  bool whole_name;
  ChecksumFileKind kind;
};

constexpr ChecksumFormat kLines = ChecksumFormat::kDigestLines;

// clang-format off
constexpr NamedKind kNamedKinds[] = {
    {".sha512", false, {kLines, DigestAlgorithm::kSha512}},
    {".sha256", false, {kLines, DigestAlgorithm::kSha256}},
    {".sha1", false, {kLines, DigestAlgorithm::kSha1}},
    {".md5", false, {kLines, DigestAlgorithm::kMd5}},
    {".sfv", false, {ChecksumFormat::kSfv, DigestAlgorithm::kCrc32}},
    {".crc", false, {ChecksumFormat::kCrcFile, DigestAlgorithm::kCrc32}},
    {"SHA512SUMS", true, {kLines, DigestAlgorithm::kSha512}},
    {"SHA256SUMS", true, {kLines, DigestAlgorithm::kSha256}},
    {"SHA1SUMS", true, {kLines, DigestAlgorithm::kSha1}},
    {"MD5SUMS", true, {kLines, DigestAlgorithm::kMd5}},
};
// clang-format on

// The tags of BSD-style lines: coreutils --tag and BSD write the first
// four, OpenSSL 3's dgst the SHA2- forms.
struct Tag {
  std::string_view text;
  DigestAlgorithm algorithm;
};
constexpr Tag kTags[] = {
    {"MD5", DigestAlgorithm::kMd5},
    {"SHA1", DigestAlgorithm::kSha1},
    {"SHA256", DigestAlgorithm::kSha256},
    {"SHA512", DigestAlgorithm::kSha512},
    {"SHA2-256", DigestAlgorithm::kSha256},
    {"SHA2-512", DigestAlgorithm::kSha512},
};

bool EndsWithIgnoringAsciiCase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         EqualsFolded(text.substr(text.size() - suffix.size()), suffix);
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

std::string_view TrimLeft(std::string_view text) {
  const size_t start = text.find_first_not_of(kBlanks);
  return start == std::string_view::npos ? std::string_view()
                                         : text.substr(start);
}

std::string_view TrimRight(std::string_view text) {
  const size_t end = text.find_last_not_of(kBlanks);
  return end == std::string_view::npos ? std::string_view()
                                       : text.substr(0, end + 1);
}

std::string_view Trim(std::string_view text) {
  return TrimRight(TrimLeft(text));
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = FoldAscii(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Exactly 2 * size hex digits, either case.
std::optional<std::vector<uint8_t>> DecodeHex(std::string_view hex,
                                              size_t size) {
  if (hex.size() != 2 * size) return std::nullopt;
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) {
    const int high = HexValue(hex[2 * i]);
    const int low = HexValue(hex[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return bytes;
}

// A CRC32 of 1 to 8 hex digits: some SFV writers drop leading zeros.
std::optional<std::vector<uint8_t>> DecodeCrc(std::string_view hex) {
  if (hex.empty() || hex.size() > 8) return std::nullopt;
  return DecodeHex(std::string(8 - hex.size(), '0') + std::string(hex), 4);
}

std::optional<uint64_t> DecodeDecimal(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// The file's text as UTF-8, its byte-order mark gone; nullopt for broken
// UTF-16.
std::optional<std::string> TextOf(std::string_view bytes) {
  const bool little = StartsWith(bytes, "\xFF\xFE");
  const bool big = StartsWith(bytes, "\xFE\xFF");
  if (!little && !big) {
    if (StartsWith(bytes, "\xEF\xBB\xBF")) bytes.remove_prefix(3);
    return std::string(bytes);
  }
  bytes.remove_prefix(2);
  if (bytes.size() % 2 != 0) return std::nullopt;
  std::u16string units(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i) {
    const auto first = static_cast<unsigned char>(bytes[2 * i]);
    const auto second = static_cast<unsigned char>(bytes[2 * i + 1]);
    units[i] = static_cast<char16_t>(little ? second << 8 | first
                                            : first << 8 | second);
  }
  return Utf8FromUtf16(units);
}

// Undoes coreutils' escapes (\\, \n, \r); nullopt for any other.
std::optional<std::string> Unescaped(std::string_view name) {
  std::string plain;
  plain.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] != '\\') {
      plain += name[i];
      continue;
    }
    if (++i == name.size()) return std::nullopt;
    switch (name[i]) {
      case '\\':
        plain += '\\';
        break;
      case 'n':
        plain += '\n';
        break;
      case 'r':
        plain += '\r';
        break;
      default:
        return std::nullopt;
    }
  }
  return plain;
}

std::optional<ChecksumEntry> DigestLine(std::string_view line,
                                        DigestAlgorithm file_algorithm) {
  line = TrimLeft(line);
  const bool escaped = StartsWith(line, "\\");
  if (escaped) line.remove_prefix(1);
  if (line.empty()) return std::nullopt;

  ChecksumEntry entry;
  std::string_view hex;
  std::string_view name;
  if (HexValue(line[0]) >= 0) {
    // HEX, one blank, then ' ' or '*' for text or binary mode, or the name
    // at once as BSD's -r writes it.
    const size_t hex_end = line.find_first_not_of(kHexDigits);
    if (hex_end == std::string_view::npos ||
        kBlanks.find(line[hex_end]) == std::string_view::npos) {
      return std::nullopt;
    }
    hex = line.substr(0, hex_end);
    name = line.substr(hex_end + 1);
    if (StartsWith(name, " ") || StartsWith(name, "*")) name.remove_prefix(1);
    entry.algorithm = file_algorithm;
  } else {
    // TAG (NAME) = HEX; names are not escaped by BSD, so the name ends at
    // the last ')'.
    const Tag* tag = nullptr;
    std::string_view rest;
    for (const Tag& candidate : kTags) {
      if (!StartsWith(line, candidate.text)) continue;
      rest = line.substr(candidate.text.size());
      if (StartsWith(rest, " ")) rest.remove_prefix(1);
      if (StartsWith(rest, "(")) {
        tag = &candidate;
        break;
      }
    }
    if (tag == nullptr) return std::nullopt;
    const size_t close = rest.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    name = rest.substr(1, close - 1);
    std::string_view tail = TrimLeft(rest.substr(close + 1));
    if (!StartsWith(tail, "=")) return std::nullopt;
    hex = Trim(tail.substr(1));
    entry.algorithm = tag->algorithm;
  }

  std::optional<std::vector<uint8_t>> digest =
      DecodeHex(hex, DigestSize(entry.algorithm));
  if (!digest || name.empty()) return std::nullopt;
  entry.digest = std::move(*digest);
  if (escaped) {
    std::optional<std::string> plain = Unescaped(name);
    if (!plain) return std::nullopt;
    entry.name = std::move(*plain);
  } else {
    entry.name = std::string(name);
  }
  return entry;
}

// NAME, blanks, CRC; the name may hold blanks itself.
std::optional<ChecksumEntry> SfvLine(std::string_view line) {
  line = Trim(line);
  const size_t split = line.find_last_of(kBlanks);
  if (split == std::string_view::npos) return std::nullopt;
  const std::string_view name = TrimRight(line.substr(0, split));
  std::optional<std::vector<uint8_t>> crc = DecodeCrc(line.substr(split + 1));
  if (!crc || name.empty()) return std::nullopt;
  ChecksumEntry entry;
  entry.name = std::string(name);
  entry.algorithm = DigestAlgorithm::kCrc32;
  entry.digest = std::move(*crc);
  return entry;
}

bool IsBlank(std::string_view line) {
  return line.find_first_not_of(kBlanks) == std::string_view::npos;
}

ChecksumFile CannotParse(size_t line_number) {
  ChecksumFile file;
  file.verdict = ChecksumVerdict::kCannotParse;
  file.bad_line = line_number;
  return file;
}

// Calls `take(line, number)` for each line, without its line end; stops at
// the first line it refuses and returns that line's number, or 0.
template <typename Take>
size_t EachLine(std::string_view text, Take take) {
  size_t number = 0;
  while (!text.empty()) {
    ++number;
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // No name holds a NUL; UTF-16 without its mark shows up this way.
    if (line.find('\0') != std::string_view::npos) return number;
    if (!take(line)) return number;
  }
  return 0;
}

ChecksumFile ParseLines(const std::string& text, ChecksumFileKind kind) {
  ChecksumFile file;
  const char comment = kind.format == ChecksumFormat::kSfv ? ';' : '#';
  const size_t bad = EachLine(text, [&](std::string_view line) {
    if (IsBlank(line) || TrimLeft(line)[0] == comment) return true;
    std::optional<ChecksumEntry> entry = kind.format == ChecksumFormat::kSfv
                                             ? SfvLine(line)
                                             : DigestLine(line, kind.algorithm);
    if (!entry) return false;
    file.entries.push_back(std::move(*entry));
    return true;
  });
  if (bad != 0) return CannotParse(bad);
  file.verdict = ChecksumVerdict::kParsed;
  return file;
}

// One file's filename=, size= and crc32= lines, in any order; keys of
// other kinds are passed over.
ChecksumFile ParseCrcFile(const std::string& text) {
  std::optional<std::string> name;
  std::optional<uint64_t> size;
  std::optional<std::vector<uint8_t>> crc;
  size_t last_line = 0;
  const size_t bad = EachLine(text, [&](std::string_view line) {
    ++last_line;
    if (IsBlank(line)) return true;
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) return false;
    const std::string_view key = Trim(line.substr(0, equals));
    const std::string_view value = line.substr(equals + 1);
    if (EqualsFolded(key, "filename")) {
      if (name || value.empty()) return false;
      name = std::string(value);
    } else if (EqualsFolded(key, "size")) {
      if (size) return false;
      size = DecodeDecimal(Trim(value));
      if (!size) return false;
    } else if (EqualsFolded(key, "crc32")) {
      if (crc) return false;
      crc = DecodeCrc(Trim(value));
      if (!crc) return false;
    }
    return true;
  });
  if (bad != 0) return CannotParse(bad);
  ChecksumFile file;
  if (!name && !size && !crc) {
    file.verdict = ChecksumVerdict::kParsed;  // nothing named
    return file;
  }
  // A part of the three without the name or the CRC describes no file.
  if (!name || !crc) return CannotParse(last_line);
  ChecksumEntry entry;
  entry.name = std::move(*name);
  entry.algorithm = DigestAlgorithm::kCrc32;
  entry.digest = std::move(*crc);
  entry.size = size;
  file.entries.push_back(std::move(entry));
  file.verdict = ChecksumVerdict::kParsed;
  return file;
}

}  // namespace

std::optional<ChecksumFileKind> ChecksumFileKindOf(std::string_view bare_name) {
  for (const NamedKind& named : kNamedKinds) {
    if (named.whole_name ? EqualsFolded(bare_name, named.name)
                         : EndsWithIgnoringAsciiCase(bare_name, named.name)) {
      return named.kind;
    }
  }
  return std::nullopt;
}

ChecksumFile ParseChecksumFile(std::string_view bare_name,
                               std::string_view bytes) {
  const std::optional<ChecksumFileKind> kind = ChecksumFileKindOf(bare_name);
  if (!kind) return ChecksumFile();
  const std::optional<std::string> text = TextOf(bytes);
  if (!text) return CannotParse(1);
  if (kind->format == ChecksumFormat::kCrcFile) return ParseCrcFile(*text);
  return ParseLines(*text, *kind);
}

bool SameBytes(std::string_view entry_name, std::string_view name) {
  return entry_name == name;
}

namespace {

// `name` without any "./" in front ("./" alone, or with more slashes, as
// ".//x"), and with `separators` also ".\"; nullopt when a separator is
// left.
std::optional<std::string_view> WithoutHere(std::string_view name,
                                            std::string_view separators) {
  while (name.size() >= 2 && name[0] == '.' &&
         separators.find(name[1]) != std::string_view::npos) {
    name.remove_prefix(2);
    while (!name.empty() &&
           separators.find(name[0]) != std::string_view::npos) {
      name.remove_prefix(1);  // ".//x" is "./x"
    }
  }
  if (name.empty() ||
      name.find_first_of(separators) != std::string_view::npos) {
    return std::nullopt;
  }
  return name;
}

}  // namespace

std::vector<std::string_view> HereNames(std::string_view written_name) {
  std::vector<std::string_view> names;
  for (const std::string_view separators : {"/", "/\\"}) {
    const std::optional<std::string_view> name =
        WithoutHere(written_name, separators);
    if (name && (names.empty() || names.front() != *name)) {
      names.push_back(*name);
    }
  }
  return names;
}

bool NamesFileHere(std::string_view written_name, std::string_view bare_name,
                   const NameComparison& same) {
  for (const std::string_view name : HereNames(written_name)) {
    if (same(name, bare_name)) return true;
  }
  return false;
}

bool EntryNames(const ChecksumEntry& entry, std::string_view bare_name,
                const NameComparison& same) {
  return NamesFileHere(entry.name, bare_name, same);
}

std::vector<std::string> ChecksumFileCandidates(std::string_view result,
                                                const NameComparison& same) {
  static constexpr std::string_view kSuffixes[] = {
      ".sha512", ".sha256", ".sha1", ".md5", ".sfv", ".crc"};
  static constexpr std::string_view kSumsFiles[] = {"SHA512SUMS", "SHA256SUMS",
                                                    "SHA1SUMS", "MD5SUMS"};
  std::vector<std::string> names;
  const auto add = [&](std::string name) {
    if (!same(name, result)) names.push_back(std::move(name));
  };
  for (const std::string_view suffix : kSuffixes) {
    add(std::string(result) + std::string(suffix));
  }
  const size_t dot = result.rfind('.');
  if (dot != std::string_view::npos && dot != 0) {
    const std::string_view stem = result.substr(0, dot);
    for (const std::string_view suffix : kSuffixes) {
      add(std::string(stem) + std::string(suffix));
    }
  }
  for (const std::string_view sums : kSumsFiles) add(std::string(sums));
  return names;
}

}  // namespace plyx
