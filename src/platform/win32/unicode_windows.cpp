#include "platform/unicode.h"
#include "platform/win32/windows_headers.h"

namespace plyx {

std::optional<std::string> Utf8FromUtf16(const std::u16string& units) {
  if (units.empty()) return std::string();
  const auto* wide = reinterpret_cast<const wchar_t*>(units.data());
  const int count = static_cast<int>(units.size());
  // WC_ERR_INVALID_CHARS: an unpaired surrogate fails instead of becoming
  // U+FFFD.
  const int size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide,
                                       count, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::nullopt;
  std::string text(static_cast<size_t>(size), '\0');
  if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, count,
                          text.data(), size, nullptr, nullptr) != size) {
    return std::nullopt;
  }
  return text;
}

}  // namespace plyx
