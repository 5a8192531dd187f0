#include "join/journal.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <type_traits>

#include "core/console.h"
#include "platform/digest.h"

namespace plyx {
namespace {

constexpr std::string_view kSuffix = ".plyx-journal";
constexpr std::string_view kHeader = "plyx moving join 1\n";
constexpr std::string_view kChecksumKey = "crc32 ";

// Names are written as hex, so that no byte of a name (a line break, a
// blank) can change how the record reads.
std::string HexName(std::string_view name) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::optional<std::string> NameOfHex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string name;
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int high = HexDigit(hex[i]);
    const int low = HexDigit(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    name += static_cast<char>(high << 4 | low);
  }
  return name;
}

std::string IdentityText(const FileIdentity& id) {
  return Format(
      "%" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRId64 " %" PRId64,
      id.volume, id.fileLow, id.fileHigh, id.size, id.modified, id.changed);
}

std::string Crc32Of(std::string_view text) {
  return HexOf(DigestOf(DigestAlgorithm::kCrc32, text.data(), text.size()));
}

// Splits off the next blank-separated field of `line`.
std::string_view Field(std::string_view& line) {
  const size_t end = line.find(' ');
  const std::string_view field = line.substr(0, end);
  line.remove_prefix(end == std::string_view::npos ? line.size() : end + 1);
  return field;
}

template <typename Number>
bool ReadNumber(std::string_view& line, Number* value) {
  const std::string field(Field(line));
  if (field.empty() || field.size() > 20) return false;
  char* end = nullptr;
  if constexpr (std::is_signed_v<Number>) {
    *value = static_cast<Number>(std::strtoll(field.c_str(), &end, 10));
  } else {
    if (field[0] == '-') return false;
    *value = static_cast<Number>(std::strtoull(field.c_str(), &end, 10));
  }
  return end == field.c_str() + field.size();
}

bool ReadIdentity(std::string_view& line, FileIdentity* id) {
  return ReadNumber(line, &id->volume) && ReadNumber(line, &id->fileLow) &&
         ReadNumber(line, &id->fileHigh) && ReadNumber(line, &id->size) &&
         ReadNumber(line, &id->modified) && ReadNumber(line, &id->changed) &&
         line.empty();
}

}  // namespace

std::string JournalNameFor(const std::string& resultName) {
  return resultName + std::string(kSuffix);
}

std::string EncodeJournal(const Journal& journal) {
  std::string text(kHeader);
  text += "first " + HexName(journal.firstPart) + "\n";
  text += "result " + HexName(journal.result) + " " +
          IdentityText(journal.resultFile) + "\n";
  text += "began " + journal.began + "\n";
  text += Format("durable %" PRIu64 "\n", journal.durable);
  for (const JournalPart& part : journal.parts) {
    text +=
        "part " + HexName(part.name) + " " + IdentityText(part.identity) + "\n";
  }
  text += std::string(kChecksumKey) + Crc32Of(text) + "\n";
  return text;
}

std::optional<Journal> DecodeJournal(std::string_view text) {
  const size_t last = text.rfind(kChecksumKey);
  if (last == std::string_view::npos ||
      text.substr(0, kHeader.size()) != kHeader ||
      (last != 0 && text[last - 1] != '\n') ||
      text.substr(last) !=
          std::string(kChecksumKey) + Crc32Of(text.substr(0, last)) + "\n") {
    return std::nullopt;
  }
  std::string_view body = text.substr(kHeader.size(), last - kHeader.size());
  Journal journal;
  bool first = false, result = false, began = false, durable = false;
  while (!body.empty()) {
    const size_t end = body.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view line = body.substr(0, end);
    body.remove_prefix(end + 1);
    const std::string_view key = Field(line);
    if (key == "first" && !first) {
      std::optional<std::string> name = NameOfHex(Field(line));
      if (!name || !line.empty()) return std::nullopt;
      journal.firstPart = std::move(*name);
      first = true;
    } else if (key == "result" && !result) {
      std::optional<std::string> name = NameOfHex(Field(line));
      if (!name || !ReadIdentity(line, &journal.resultFile)) {
        return std::nullopt;
      }
      journal.result = std::move(*name);
      result = true;
    } else if (key == "began" && !began) {
      journal.began = std::string(line);
      if (journal.began != "copied") return std::nullopt;
      began = true;
    } else if (key == "durable" && !durable) {
      if (!ReadNumber(line, &journal.durable) || !line.empty()) {
        return std::nullopt;
      }
      durable = true;
    } else if (key == "part") {
      JournalPart part;
      std::optional<std::string> name = NameOfHex(Field(line));
      if (!name || !ReadIdentity(line, &part.identity)) return std::nullopt;
      part.name = std::move(*name);
      journal.parts.push_back(std::move(part));
    } else {
      return std::nullopt;
    }
  }
  if (!first || !result || !began || !durable || journal.parts.empty()) {
    return std::nullopt;
  }
  return journal;
}

}  // namespace plyx
