#include "platform/posix/registry_file_text.h"

#include <array>
#include <cstddef>
#include <cstdio>

#include "platform/ascii.h"
#include "platform/dword.h"
#include "platform/text.h"

namespace plyx {
namespace {

constexpr std::string_view kHeader = "REGEDIT4";

// A physical line without its line break. A CR at the very end of the text
// is the first half of a cut-off CRLF, not content.
std::string_view Content(std::string_view raw) {
  if (!raw.empty() && raw.back() == '\n') raw.remove_suffix(1);
  if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
  return raw;
}

// Whether text can stand in a .reg line: control characters (NUL, a lone
// CR, escape sequences) cannot.
bool IsKeepable(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 && c != '\t') return false;
  }
  return true;
}

std::vector<std::string_view> SplitKey(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t end = path.find('\\', start);
    if (end == std::string_view::npos) {
      parts.push_back(path.substr(start));
      return parts;
    }
    parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
}

// Whether `path` is `ancestor` or lies below it.
bool IsAtOrBelow(std::string_view path, std::string_view ancestor) {
  std::vector<std::string_view> p = SplitKey(path);
  std::vector<std::string_view> a = SplitKey(ancestor);
  if (p.size() < a.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!EqualsFolded(p[i], a[i])) return false;
  }
  return true;
}

// A path that renders as a key line which reads back as the same path.
bool IsWritableKey(std::string_view path) {
  if (path.empty() || path.front() == '-' || !IsKeepable(path)) return false;
  for (std::string_view part : SplitKey(path)) {
    if (part.empty()) return false;
  }
  return true;
}

std::string RenderName(std::string_view name) {
  if (name.empty()) return "@";
  std::string out = "\"";
  for (char c : name) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// A quoted text at the start of s, with the escapes \\ and \". Returns the
// count of characters used, 0 when it is not one.
size_t ParseQuoted(std::string_view s, std::string* out) {
  if (s.empty() || s[0] != '"') return 0;
  out->clear();
  for (size_t i = 1; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"') return i + 1;
    if (c == '\\') {
      if (i + 1 == s.size() || (s[i + 1] != '\\' && s[i + 1] != '"')) {
        return 0;
      }
      c = s[++i];
    }
    *out += c;
  }
  return 0;  // unterminated
}

enum class HexResult { kDone, kContinued, kBad };

// Comma-separated two-digit bytes, as regedit writes them: a line that is
// continued ends in ",\"; a trailing comma alone means the text was cut.
HexResult ParseHexBytes(std::string_view s, bool mayBeEmpty,
                        std::vector<uint8_t>* out) {
  size_t p = 0;
  auto skipBlanks = [&] {
    while (p < s.size() && IsBlank(s[p])) ++p;
  };
  skipBlanks();
  if (p == s.size()) return mayBeEmpty ? HexResult::kDone : HexResult::kBad;
  for (;;) {
    if (p + 2 > s.size()) return HexResult::kBad;
    int high = HexValue(s[p]);
    int low = HexValue(s[p + 1]);
    if (high < 0 || low < 0) return HexResult::kBad;
    out->push_back(static_cast<uint8_t>(high * 16 + low));
    p += 2;
    skipBlanks();
    if (p == s.size()) return HexResult::kDone;
    if (s[p] != ',') return HexResult::kBad;
    ++p;
    skipBlanks();
    if (p == s.size()) return HexResult::kBad;
    if (s[p] == '\\') {
      ++p;
      skipBlanks();
      return p == s.size() ? HexResult::kContinued : HexResult::kBad;
    }
  }
}

// A line that may carry on hex data: anything that does not start a
// statement of its own.
bool CanContinue(std::string_view content) {
  std::string_view t = TrimLeft(content);
  return IsKeepable(content) && !t.empty() && t[0] != '[' && t[0] != '"' &&
         t[0] != '@' && t[0] != ';';
}

// The data of a value line: "text", dword:XXXXXXXX, hex:.. or hex(N):..
// Hex data may go on over the lines after physical[*i]; those it takes are
// added to `raw` and *i moves past them.
bool ParseData(std::string_view data,
               const std::vector<std::string_view>& physical, size_t* i,
               std::vector<std::string>* raw, std::vector<uint8_t>* out) {
  if (!data.empty() && data[0] == '"') {
    std::string text;
    if (ParseQuoted(data, &text) != data.size()) return false;
    out->assign(text.begin(), text.end());
    out->push_back(0);
    return true;
  }
  if (StartsWithFolded(data, "dword:")) {
    std::string_view digits = data.substr(6);
    if (digits.size() != 8) return false;  // shorter may be a cut-off file
    uint32_t value = 0;
    for (char c : digits) {
      int d = HexValue(c);
      if (d < 0) return false;
      value = value * 16 + static_cast<uint32_t>(d);
    }
    const std::array<uint8_t, 4> bytes = DwordBytes(value);
    out->insert(out->end(), bytes.begin(), bytes.end());
    return true;
  }
  if (!StartsWithFolded(data, "hex")) return false;
  std::string_view bytes = data.substr(3);
  if (!bytes.empty() && bytes[0] == '(') {
    // The type number, 1 to 8 hex digits, is only checked: the caller gets
    // the data whatever its type.
    size_t close = bytes.find(')');
    if (close == std::string_view::npos || close < 2 || close > 9) {
      return false;
    }
    for (size_t k = 1; k < close; ++k) {
      if (HexValue(bytes[k]) < 0) return false;
    }
    bytes.remove_prefix(close + 1);
  }
  if (bytes.empty() || bytes[0] != ':') return false;
  HexResult r = ParseHexBytes(bytes.substr(1), true, out);
  while (r == HexResult::kContinued && *i + 1 < physical.size() &&
         CanContinue(Content(physical[*i + 1]))) {
    ++*i;
    raw->emplace_back(physical[*i]);
    r = ParseHexBytes(TrimLeft(Content(physical[*i])), false, out);
  }
  return r == HexResult::kDone;
}

}  // namespace

bool SameRegistryKey(std::string_view a, std::string_view b) {
  return SplitKey(a).size() == SplitKey(b).size() && IsAtOrBelow(a, b);
}

bool SameRegistryValueName(std::string_view a, std::string_view b) {
  return EqualsFolded(a, b);
}

RegistryText RegistryText::Parse(std::string_view text) {
  RegistryText doc;
  std::vector<std::string_view> physical;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    end = (end == std::string_view::npos) ? text.size() : end + 1;
    physical.push_back(text.substr(start, end - start));
    start = end;
  }
  if (!physical.empty() && physical[0].size() >= 2 &&
      physical[0].substr(physical[0].size() - 2) == "\r\n") {
    doc.eol_ = "\r\n";
  }

  for (size_t i = 0; i < physical.size(); ++i) {
    Line line;
    line.raw.emplace_back(physical[i]);
    std::string_view content = Content(physical[i]);
    std::string_view t = Trim(content);
    if (!IsKeepable(content)) {
      line.kind = LineKind::kUnkeepable;
    } else if (i == 0 && content == kHeader) {
      line.kind = LineKind::kHeader;
    } else if (t.empty()) {
      line.kind = LineKind::kBlank;
    } else if (t[0] == ';') {
      line.kind = LineKind::kComment;
    } else if (t[0] == '[') {
      if (t.size() >= 3 && t.back() == ']') {
        std::string_view key = t.substr(1, t.size() - 2);
        if (key[0] == '-') {
          if (key.size() > 1) line.kind = LineKind::kKeyDeletion;
        } else {
          line.kind = LineKind::kKey;
          line.key = std::string(key);
        }
      }
    } else if (t[0] == '"' || t[0] == '@') {
      size_t p = (t[0] == '@') ? 1 : ParseQuoted(t, &line.name);
      std::string_view rest = (p == 0) ? "" : TrimLeft(t.substr(p));
      if (!rest.empty() && rest[0] == '=') {
        rest = TrimLeft(rest.substr(1));
        if (rest == "-") {
          line.kind = LineKind::kValueDeletion;
        } else if (ParseData(rest, physical, &i, &line.raw, &line.data)) {
          line.kind = LineKind::kValue;
        } else {
          line.data.clear();
        }
      }
    }
    doc.lines_.push_back(std::move(line));
  }
  return doc;
}

std::optional<size_t> RegistryText::DecidingLine(std::string_view keyPath,
                                                 std::string_view name) const {
  std::optional<size_t> found;
  bool inKey = false;
  for (size_t i = 0; i < lines_.size(); ++i) {
    const Line& line = lines_[i];
    switch (line.kind) {
      case LineKind::kKey:
        inKey = SameRegistryKey(line.key, keyPath);
        break;
      case LineKind::kKeyDeletion:
        inKey = false;
        break;
      case LineKind::kValue:
      case LineKind::kValueDeletion:
        if (inKey && SameRegistryValueName(line.name, name)) {
          found = i;
        }
        break;
      default:
        break;
    }
  }
  return found;
}

bool RegistryText::HasKey(std::string_view keyPath) const {
  for (const Line& line : lines_) {
    if (line.kind == LineKind::kKey && IsAtOrBelow(line.key, keyPath)) {
      return true;
    }
  }
  return false;
}

std::optional<std::vector<uint8_t>> RegistryText::QueryValue(
    std::string_view keyPath, std::string_view name) const {
  std::optional<size_t> i = DecidingLine(keyPath, name);
  if (!i || lines_[*i].kind != LineKind::kValue) return std::nullopt;
  return lines_[*i].data;
}

std::vector<std::string> RegistryText::KeyPaths() const {
  std::vector<std::string> keys;
  for (const Line& line : lines_) {
    if (line.kind != LineKind::kKey) continue;
    bool seen = false;
    for (const std::string& key : keys) {
      seen = seen || SameRegistryKey(key, line.key);
    }
    if (!seen) keys.push_back(line.key);
  }
  return keys;
}

std::vector<std::string> RegistryText::ValueNames(
    std::string_view keyPath) const {
  std::vector<std::string> names;
  bool inKey = false;
  for (const Line& line : lines_) {
    if (line.kind == LineKind::kKey) {
      inKey = SameRegistryKey(line.key, keyPath);
    } else if (line.kind == LineKind::kKeyDeletion) {
      inKey = false;
    } else if (inKey && (line.kind == LineKind::kValue ||
                         line.kind == LineKind::kValueDeletion)) {
      bool seen = false;
      for (const std::string& name : names) {
        seen = seen || SameRegistryValueName(name, line.name);
      }
      if (!seen) names.push_back(line.name);
    }
  }
  return names;
}

void RegistryText::AppendSection(std::string_view keyPath) {
  // A blank line before each section, as regedit writes them.
  if (lines_.empty() || lines_.back().kind != LineKind::kBlank) {
    Line blank;
    blank.kind = LineKind::kBlank;
    blank.raw.push_back(eol_);
    lines_.push_back(std::move(blank));
  }
  Line key;
  key.kind = LineKind::kKey;
  key.key = std::string(keyPath);
  key.raw.push_back("[" + key.key + "]" + eol_);
  lines_.push_back(std::move(key));
}

bool RegistryText::AddKey(std::string_view keyPath) {
  if (!IsWritableKey(keyPath)) return false;
  if (!HasKey(keyPath)) AppendSection(keyPath);
  return true;
}

bool RegistryText::SetDword(std::string_view keyPath, std::string_view name,
                            uint32_t value) {
  if (!IsWritableKey(keyPath) || !IsKeepable(name)) return false;

  Line line;
  line.kind = LineKind::kValue;
  const std::array<uint8_t, 4> bytes = DwordBytes(value);
  line.data.assign(bytes.begin(), bytes.end());
  char digits[9];
  std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(value));

  if (std::optional<size_t> found = DecidingLine(keyPath, name)) {
    // Same place, same spelling of the name, same line break.
    Line& old = lines_[*found];
    line.name = old.name;
    std::string_view end = old.raw.back();
    end.remove_prefix(Content(end).size());
    line.raw.push_back(RenderName(line.name) + "=dword:" + digits +
                       std::string(end));
    old = std::move(line);
    return true;
  }

  // At the end of the key's last section: after its last value, so that
  // blank lines and comments that lead into the next section stay there.
  std::optional<size_t> section;
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (lines_[i].kind == LineKind::kKey &&
        SameRegistryKey(lines_[i].key, keyPath)) {
      section = i;
    }
  }
  if (!section) {
    AppendSection(keyPath);
    section = lines_.size() - 1;
  }
  size_t at = *section + 1;
  for (size_t i = at; i < lines_.size(); ++i) {
    LineKind kind = lines_[i].kind;
    if (kind == LineKind::kKey || kind == LineKind::kKeyDeletion) break;
    if (kind == LineKind::kValue || kind == LineKind::kValueDeletion) {
      at = i + 1;
    }
  }
  line.name = std::string(name);
  line.raw.push_back(RenderName(line.name) + "=dword:" + digits + eol_);
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at),
                std::move(line));
  return true;
}

std::string RegistryText::Terminated(const std::string& raw) const {
  if (!raw.empty() && raw.back() == '\n') return raw;
  if (!raw.empty() && raw.back() == '\r') return raw + "\n";
  return raw + eol_;
}

std::string RegistryText::Render() const {
  std::string out;
  if (lines_.empty() || lines_[0].kind != LineKind::kHeader) {
    out += std::string(kHeader) + eol_;
  }
  for (const Line& line : lines_) {
    if (line.kind == LineKind::kUnkeepable) continue;
    for (const std::string& raw : line.raw) {
      if (line.kind == LineKind::kUnreadable) out += ';';
      out += Terminated(raw);
    }
  }
  return out;
}

bool RegistryText::NeedsRepair() const {
  if (!lines_.empty() && lines_[0].kind != LineKind::kHeader) return true;
  for (const Line& line : lines_) {
    if (line.kind == LineKind::kUnreadable ||
        line.kind == LineKind::kUnkeepable) {
      return true;
    }
  }
  return false;
}

}  // namespace plyx
