#include "verify/checksum_file.h"

#include <cstddef>
#include <utility>

#include "platform/ascii.h"
#include "platform/text.h"
#include "platform/unicode.h"

namespace plyx {
namespace {

constexpr std::string_view kHexDigits = "0123456789abcdefABCDEF";

// Every kind of checksum file, in the order they are looked for; the names
// the program knows, the candidates for a result and the endings a listing
// keeps all come from here.
struct NamedKind {
  std::string_view suffix;  // R.sha256
  std::string_view sums;    // the SUMS file of the kind, if it has one
  ChecksumFileKind kind;
};

constexpr ChecksumFormat kLines = ChecksumFormat::kDigestLines;

// clang-format off
constexpr NamedKind kNamedKinds[] = {
    {".sha512", "SHA512SUMS", {kLines, DigestAlgorithm::kSha512}},
    {".sha384", "SHA384SUMS", {kLines, DigestAlgorithm::kSha384}},
    {".sha256", "SHA256SUMS", {kLines, DigestAlgorithm::kSha256}},
    {".sha224", "SHA224SUMS", {kLines, DigestAlgorithm::kSha224}},
    {".sha1",   "SHA1SUMS",   {kLines, DigestAlgorithm::kSha1}},
    {".md5",    "MD5SUMS",    {kLines, DigestAlgorithm::kMd5}},
    {".b2",     "B2SUMS",     {kLines, DigestAlgorithm::kBlake2b512}},
    {".sfv",    "",           {ChecksumFormat::kSfv, DigestAlgorithm::kCrc32}},
    {".crc",    "",           {ChecksumFormat::kCrcFile, DigestAlgorithm::kCrc32}},
};
// clang-format on

// The tags of BSD-style lines, in any letter case: coreutils --tag and BSD
// write the plain names (b2sum "BLAKE2b"), rhash --bsd the same padded with
// blanks and "CRC32", OpenSSL 3's dgst the SHA2- forms and "BLAKE2B-512",
// OpenSSL 1.1 "BLAKE2b512".
struct Tag {
  std::string_view text;
  DigestAlgorithm algorithm;
};
constexpr Tag kTags[] = {
    {"CRC32", DigestAlgorithm::kCrc32},
    {"MD5", DigestAlgorithm::kMd5},
    {"SHA1", DigestAlgorithm::kSha1},
    {"SHA-1", DigestAlgorithm::kSha1},
    {"SHA224", DigestAlgorithm::kSha224},
    {"SHA-224", DigestAlgorithm::kSha224},
    {"SHA2-224", DigestAlgorithm::kSha224},
    {"SHA256", DigestAlgorithm::kSha256},
    {"SHA-256", DigestAlgorithm::kSha256},
    {"SHA2-256", DigestAlgorithm::kSha256},
    {"SHA384", DigestAlgorithm::kSha384},
    {"SHA-384", DigestAlgorithm::kSha384},
    {"SHA2-384", DigestAlgorithm::kSha384},
    {"SHA512", DigestAlgorithm::kSha512},
    {"SHA-512", DigestAlgorithm::kSha512},
    {"SHA2-512", DigestAlgorithm::kSha512},
    {"BLAKE2b", DigestAlgorithm::kBlake2b512},
    {"BLAKE2b-512", DigestAlgorithm::kBlake2b512},
    {"BLAKE2b512", DigestAlgorithm::kBlake2b512},
};

// The armour of a clear-signed text.
constexpr std::string_view kBeginSigned = "-----BEGIN PGP SIGNED MESSAGE-----";
constexpr std::string_view kBeginSignature = "-----BEGIN PGP SIGNATURE-----";
constexpr std::string_view kEndSignature = "-----END PGP SIGNATURE-----";

// nullptr for a tag of no algorithm the program has.
const Tag* KnownTag(std::string_view tag) {
  for (const Tag& known : kTags) {
    if (EqualsFolded(tag, known.text)) return &known;
  }
  return nullptr;
}

bool IsHex(std::string_view text) {
  return !text.empty() &&
         text.find_first_not_of(kHexDigits) == std::string_view::npos;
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

std::string NotADigest(DigestAlgorithm algorithm) {
  const char* article = algorithm == DigestAlgorithm::kMd5 ? "an " : "a ";
  return std::string("not ") + article + DigestName(algorithm) + " digest";
}

std::string CannotBeChecked(std::string_view what) {
  return std::string(what) + " cannot be checked here";
}

// The file's text as UTF-8, its byte-order mark gone; nullopt for broken
// UTF-16. Text without a mark that is not UTF-8 was written in the ANSI
// code page.
std::optional<std::string> TextOf(std::string_view bytes) {
  const bool little = StartsWith(bytes, "\xFF\xFE");
  const bool big = StartsWith(bytes, "\xFE\xFF");
  if (!little && !big) {
    if (StartsWith(bytes, "\xEF\xBB\xBF")) {
      bytes.remove_prefix(3);
      return std::string(bytes);
    }
    if (IsUtf8(bytes)) return std::string(bytes);
    return Utf8FromAnsi(bytes);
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

// What the file says, line by line.
class Reader {
 public:
  explicit Reader(ChecksumFile* file) : file_(*file) {}

  void Entry(size_t line, std::string name, DigestAlgorithm algorithm,
             std::vector<uint8_t> digest,
             std::optional<uint64_t> size = std::nullopt) {
    ChecksumEntry entry;
    entry.name = std::move(name);
    entry.algorithm = algorithm;
    entry.digest = std::move(digest);
    entry.size = size;
    entry.line = line;
    file_.entries.push_back(std::move(entry));
  }

  // A line of no form this reader knows, or whose name cannot be read.
  void Unknown(size_t line, std::string_view text) {
    Unchecked(line, text, std::string(), std::string());
  }

  void Unchecked(size_t line, std::string_view text, std::string name,
                 std::string why) {
    UncheckedLine unchecked;
    unchecked.line = line;
    unchecked.text = std::string(text);
    unchecked.name = std::move(name);
    unchecked.why = std::move(why);
    file_.unchecked.push_back(std::move(unchecked));
  }

 private:
  ChecksumFile& file_;
};

// A BSD tag line's parts: TAG, blanks, "(NAME)", blanks, "=", blanks, HEX.
struct TaggedLine {
  std::string_view tag;
  std::string_view name;
  std::string_view digest;
};

constexpr bool IsTagCharacter(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
         (c >= 'a' && c <= 'z') || c == '-' || c == '_' || c == '/';
}

std::optional<TaggedLine> SplitTagged(std::string_view line) {
  size_t tag_end = 0;
  while (tag_end < line.size() && IsTagCharacter(line[tag_end])) ++tag_end;
  TaggedLine tagged;
  tagged.tag = line.substr(0, tag_end);
  // A tag of hex digits alone is the digest of an untagged line.
  if (tagged.tag.empty() || IsHex(tagged.tag)) return std::nullopt;
  const std::string_view rest = TrimLeft(line.substr(tag_end));
  if (!StartsWith(rest, "(")) return std::nullopt;
  // Names are not escaped by BSD, so the name ends at the last ')'.
  const size_t close = rest.rfind(')');
  if (close == std::string_view::npos || close < 2) return std::nullopt;
  tagged.name = rest.substr(1, close - 1);
  const std::string_view tail = TrimLeft(rest.substr(close + 1));
  if (!StartsWith(tail, "=")) return std::nullopt;
  tagged.digest = Trim(tail.substr(1));
  if (tagged.digest.empty()) return std::nullopt;
  return tagged;
}

// An untagged line's parts: HEX, one blank, then ' ' or '*' for text or
// binary mode, or the name at once as BSD's -r writes it.
struct UntaggedLine {
  std::string_view digest;
  std::string_view name;
};

std::optional<UntaggedLine> SplitUntagged(std::string_view line) {
  const size_t hex_end = line.find_first_not_of(kHexDigits);
  if (hex_end == 0 || hex_end == std::string_view::npos ||
      !IsBlank(line[hex_end])) {
    return std::nullopt;
  }
  UntaggedLine untagged;
  untagged.digest = line.substr(0, hex_end);
  untagged.name = line.substr(hex_end + 1);
  if (StartsWith(untagged.name, " ") || StartsWith(untagged.name, "*")) {
    untagged.name.remove_prefix(1);
  }
  if (untagged.name.empty()) return std::nullopt;
  return untagged;
}

// Why an untagged digest that does not fit the file's algorithm cannot be
// checked. b2sum -l writes BLAKE2b of any whole number of bytes up to 64
// without saying so but in the digest's length.
std::string UntaggedMismatch(std::string_view hex, DigestAlgorithm algorithm) {
  if (algorithm == DigestAlgorithm::kBlake2b512 && hex.size() % 2 == 0 &&
      hex.size() <= 2 * DigestSize(algorithm)) {
    return CannotBeChecked("BLAKE2b-" + std::to_string(hex.size() * 4));
  }
  return NotADigest(algorithm);
}

void DigestLine(Reader& reader, size_t number, std::string_view line,
                DigestAlgorithm file_algorithm) {
  std::string_view rest = TrimLeft(line);
  const bool escaped = StartsWith(rest, "\\");
  if (escaped) rest.remove_prefix(1);

  std::string_view written_name;
  std::string_view hex;
  DigestAlgorithm algorithm = file_algorithm;
  std::string why;  // not empty: the line cannot be checked
  if (const std::optional<TaggedLine> tagged = SplitTagged(rest)) {
    written_name = tagged->name;
    hex = tagged->digest;
    if (const Tag* known = KnownTag(tagged->tag)) {
      algorithm = known->algorithm;
    } else {
      why = CannotBeChecked(tagged->tag);
    }
  } else if (const std::optional<UntaggedLine> untagged = SplitUntagged(rest)) {
    written_name = untagged->name;
    hex = untagged->digest;
    if (hex.size() != 2 * DigestSize(file_algorithm)) {
      why = UntaggedMismatch(hex, file_algorithm);
    }
  } else {
    reader.Unknown(number, line);
    return;
  }

  std::optional<std::string> name =
      escaped ? Unescaped(written_name) : std::string(written_name);
  if (!name) {
    reader.Unknown(number, line);
    return;
  }
  if (!why.empty()) {
    reader.Unchecked(number, line, std::move(*name), std::move(why));
    return;
  }
  std::optional<std::vector<uint8_t>> digest =
      DecodeHex(hex, DigestSize(algorithm));
  if (!digest) {
    reader.Unchecked(number, line, std::move(*name), NotADigest(algorithm));
    return;
  }
  reader.Entry(number, std::move(*name), algorithm, std::move(*digest));
}

// NAME, blanks, CRC; the name may hold blanks itself.
void SfvLine(Reader& reader, size_t number, std::string_view line) {
  const std::string_view trimmed = Trim(line);
  const size_t split = trimmed.find_last_of(kBlanks);
  const std::string_view name = split == std::string_view::npos
                                    ? std::string_view()
                                    : TrimRight(trimmed.substr(0, split));
  const std::string_view crc = split == std::string_view::npos
                                   ? std::string_view()
                                   : trimmed.substr(split + 1);
  if (name.empty() || !IsHex(crc)) {
    reader.Unknown(number, line);
    return;
  }
  std::optional<std::vector<uint8_t>> digest = DecodeCrc(crc);
  if (!digest) {
    reader.Unchecked(number, line, std::string(name),
                     NotADigest(DigestAlgorithm::kCrc32));
    return;
  }
  reader.Entry(number, std::string(name), DigestAlgorithm::kCrc32,
               std::move(*digest));
}

// One file's filename=, size= and crc32= lines, in any order; keys of
// other kinds are passed over. A value that cannot be used is reported at
// its own line under the name, which may come after it; a name without a
// CRC32, or values without a name, once.
class CrcFile {
 public:
  void Unknown(size_t number, std::string_view line) {
    Report(number, line, std::string(), std::string());
  }

  void Line(size_t number, std::string_view line) {
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) return Unknown(number, line);
    const std::string_view key = Trim(line.substr(0, equals));
    const std::string_view value = line.substr(equals + 1);
    if (EqualsFolded(key, "filename")) {
      if (value.empty()) {
        Unknown(number, line);
      } else if (name_.line != 0) {
        Report(number, line, std::string(value), "a second filename= line");
      } else {
        name_ = {number, std::string(line)};
        name_text_ = std::string(value);
      }
    } else if (EqualsFolded(key, "size")) {
      TakeValue(number, line, "size", &size_, &size_value_,
                DecodeDecimal(Trim(value)), "not a size in bytes");
    } else if (EqualsFolded(key, "crc32")) {
      TakeValue(number, line, "crc32", &crc_, &crc_value_,
                DecodeCrc(Trim(value)), NotADigest(DigestAlgorithm::kCrc32));
    }
  }

  void Finish(Reader& reader) {
    const bool named = name_.line != 0;
    if (named && crc_value_) {
      reader.Entry(crc_.line, name_text_, DigestAlgorithm::kCrc32,
                   std::move(*crc_value_), size_value_);
    } else if (named && crc_.line == 0) {
      Insert({name_.line, name_.text, name_text_, "no CRC32 is given"});
    } else if (!named && crc_value_) {
      Insert({crc_.line, crc_.text, std::string(), std::string()});
    } else if (!named && crc_.line == 0 && size_value_) {
      Insert({size_.line, size_.text, std::string(), std::string()});
    }
    for (const size_t at : value_reports_) {
      if (named) {
        unchecked_[at].name = name_text_;
      } else {
        unchecked_[at].why.clear();
      }
    }
    for (UncheckedLine& unchecked : unchecked_) {
      reader.Unchecked(unchecked.line, unchecked.text,
                       std::move(unchecked.name), std::move(unchecked.why));
    }
  }

 private:
  struct Seen {
    size_t line = 0;  // 0: not seen
    std::string text;
  };

  void Report(size_t number, std::string_view line, std::string name,
              std::string why) {
    unchecked_.push_back(
        {number, std::string(line), std::move(name), std::move(why)});
  }
  // A size= or crc32= line: the first of its key is taken, its value
  // reported when it cannot be used.
  template <typename Value>
  void TakeValue(size_t number, std::string_view line, const char* key,
                 Seen* seen, std::optional<Value>* slot,
                 std::optional<Value> value, const std::string& unusable) {
    if (seen->line != 0) {
      ReportValue(number, line, std::string("a second ") + key + "= line");
      return;
    }
    *seen = {number, std::string(line)};
    *slot = std::move(value);
    if (!*slot) ReportValue(number, line, unusable);
  }
  void ReportValue(size_t number, std::string_view line, std::string why) {
    value_reports_.push_back(unchecked_.size());
    Report(number, line, std::string(), std::move(why));
  }
  // Among the reports, by its line; before the names are filled in.
  void Insert(UncheckedLine unchecked) {
    size_t at = unchecked_.size();
    while (at > 0 && unchecked_[at - 1].line > unchecked.line) --at;
    for (size_t& index : value_reports_) {
      if (index >= at) ++index;
    }
    unchecked_.insert(unchecked_.begin() + static_cast<std::ptrdiff_t>(at),
                      std::move(unchecked));
  }

  Seen name_;
  std::string name_text_;
  Seen size_;
  std::optional<uint64_t> size_value_;
  Seen crc_;
  std::optional<std::vector<uint8_t>> crc_value_;
  std::vector<UncheckedLine> unchecked_;
  std::vector<size_t> value_reports_;  // of unchecked_, to take the name
};

// Calls `take(number, line)` for each line that is not blank, without its
// line end. The armour of a clear-signed text and its signature are passed
// over, and the signed text's dash escapes undone.
template <typename Take>
void EachLine(std::string_view text, Take take) {
  enum class Armour { kNone, kHeaders, kSigned, kSignature };
  Armour armour = Armour::kNone;
  size_t number = 0;
  while (!text.empty()) {
    ++number;
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string_view bare = TrimRight(line);
    switch (armour) {
      case Armour::kNone:
        if (bare == kBeginSigned) {
          armour = Armour::kHeaders;
          continue;
        }
        if (bare == kBeginSignature) {
          armour = Armour::kSignature;
          continue;
        }
        break;
      case Armour::kHeaders:  // "Hash: SHA256" up to the first blank line
        if (bare.empty()) armour = Armour::kSigned;
        continue;
      case Armour::kSigned:
        if (bare == kBeginSignature) {
          armour = Armour::kSignature;
          continue;
        }
        if (StartsWith(line, "- ")) line.remove_prefix(2);
        break;
      case Armour::kSignature:
        if (bare == kEndSignature) armour = Armour::kNone;
        continue;
    }
    if (!Trim(line).empty()) take(number, line);
  }
}

}  // namespace

std::optional<ChecksumFileKind> ChecksumFileKindOf(std::string_view bare_name) {
  for (const NamedKind& named : kNamedKinds) {
    if (EndsWithFolded(bare_name, named.suffix) ||
        (!named.sums.empty() && EqualsFolded(bare_name, named.sums))) {
      return named.kind;
    }
  }
  return std::nullopt;
}

std::vector<std::string> ChecksumFileEndings() {
  std::vector<std::string> endings;
  for (const NamedKind& named : kNamedKinds) endings.emplace_back(named.suffix);
  for (const NamedKind& named : kNamedKinds) {
    if (!named.sums.empty()) endings.emplace_back(named.sums);
  }
  return endings;
}

std::optional<std::string_view> ChecksumStem(std::string_view bare_name) {
  const size_t dot = bare_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return bare_name.substr(0, dot);
}

ChecksumFile ParseChecksumFile(std::string_view bare_name,
                               std::string_view bytes) {
  ChecksumFile file;
  const std::optional<ChecksumFileKind> kind = ChecksumFileKindOf(bare_name);
  if (!kind) return file;
  file.is_checksum_file = true;
  const std::optional<std::string> text = TextOf(bytes);
  if (!text) {
    file.not_text = true;
    return file;
  }
  Reader reader(&file);
  CrcFile crc_file;
  EachLine(*text, [&](size_t number, std::string_view line) {
    // No name holds a NUL; UTF-16 without its mark shows up this way.
    const bool nul = line.find('\0') != std::string_view::npos;
    switch (kind->format) {
      case ChecksumFormat::kDigestLines:
        if (nul) return reader.Unknown(number, line);
        if (TrimLeft(line)[0] == '#') return;
        return DigestLine(reader, number, line, kind->algorithm);
      case ChecksumFormat::kSfv:
        if (nul) return reader.Unknown(number, line);
        if (TrimLeft(line)[0] == ';') return;
        return SfvLine(reader, number, line);
      case ChecksumFormat::kCrcFile:
        if (nul) return crc_file.Unknown(number, line);
        return crc_file.Line(number, line);
    }
  });
  if (kind->format == ChecksumFormat::kCrcFile) crc_file.Finish(reader);
  return file;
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
  std::vector<std::string> names;
  const auto add = [&](std::string name) {
    if (!same(name, result)) names.push_back(std::move(name));
  };
  const std::optional<std::string_view> stem = ChecksumStem(result);
  for (const std::optional<std::string_view> base :
       {std::optional<std::string_view>(result), stem}) {
    if (!base) continue;
    for (const NamedKind& named : kNamedKinds) {
      add(std::string(*base) + std::string(named.suffix));
    }
  }
  for (const NamedKind& named : kNamedKinds) {
    if (!named.sums.empty()) add(std::string(named.sums));
  }
  return names;
}

}  // namespace plyx
