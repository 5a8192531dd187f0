#include "platform/unicode.h"

namespace plyx {
namespace {

void AppendUtf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | code >> 6);
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | code >> 12);
    out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | code >> 18);
    out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// The characters of Windows-1252's bytes 0x80-0x9F, as the code page
// defines them; 0 for the five it leaves without one. Every other byte is
// the code point of its value.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

}  // namespace

std::optional<std::string> DecodeUtf16(const std::u16string& units) {
  std::string out;
  out.reserve(units.size() * 3);
  for (size_t i = 0; i < units.size(); ++i) {
    char32_t code = units[i];
    if (code >= 0xDC00 && code <= 0xDFFF) return std::nullopt;  // no lead
    if (code >= 0xD800 && code <= 0xDBFF) {
      if (i + 1 == units.size()) return std::nullopt;
      const char32_t trail = units[i + 1];
      if (trail < 0xDC00 || trail > 0xDFFF) return std::nullopt;
      code = 0x10000 + ((code - 0xD800) << 10) + (trail - 0xDC00);
      ++i;
    }
    AppendUtf8(out, code);
  }
  return out;
}

std::optional<std::string> DecodeWindows1252(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 3);
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    char32_t code = byte;
    if (byte >= 0x80 && byte <= 0x9F) {
      code = kWindows1252High[byte - 0x80];
      if (code == 0) return std::nullopt;
    }
    AppendUtf8(out, code);
  }
  return out;
}

}  // namespace plyx
