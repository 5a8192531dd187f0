#if !PLYX_STATIC_PROGRAM
#include <iconv.h>
#endif

#include <cerrno>
#include <cstring>

#include "platform/unicode.h"

namespace plyx {

std::optional<std::string> Utf8FromUtf16(const std::u16string& units) {
#if PLYX_STATIC_PROGRAM
  return DecodeUtf16(units);
#else
  // The units as iconv reads UTF-16LE: low byte first, whatever the host.
  std::string in(units.size() * 2, '\0');
  for (size_t i = 0; i < units.size(); ++i) {
    in[2 * i] = static_cast<char>(units[i] & 0xFF);
    in[2 * i + 1] = static_cast<char>(units[i] >> 8);
  }
  const iconv_t converter = ::iconv_open("UTF-8", "UTF-16LE");
  if (converter == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  // A unit of the BMP takes at most 3 bytes, a surrogate pair 4.
  std::string out(units.size() * 3, '\0');
  char* from = in.data();
  size_t fromLeft = in.size();
  char* to = out.data();
  size_t toLeft = out.size();
  const size_t done = ::iconv(converter, &from, &fromLeft, &to, &toLeft);
  // A lone high surrogate at the very end is only seen at the flush.
  const bool whole = done != static_cast<size_t>(-1) && fromLeft == 0 &&
                     ::iconv(converter, nullptr, nullptr, &to, &toLeft) !=
                         static_cast<size_t>(-1);
  ::iconv_close(converter);
  if (!whole) return std::nullopt;
  out.resize(out.size() - toLeft);
  return out;
#endif
}

std::string Utf8FromAnsi(std::string_view bytes) { return std::string(bytes); }

std::optional<std::string> Utf8FromWindows1252(std::string_view bytes) {
#if PLYX_STATIC_PROGRAM
  return DecodeWindows1252(bytes);
#else
  const iconv_t converter = ::iconv_open("UTF-8", "WINDOWS-1252");
  if (converter == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string in(bytes);
  // A character of the code page takes at most 3 bytes.
  std::string out(in.size() * 3, '\0');
  char* from = in.data();
  size_t fromLeft = in.size();
  char* to = out.data();
  size_t toLeft = out.size();
  const bool whole = ::iconv(converter, &from, &fromLeft, &to, &toLeft) !=
                         static_cast<size_t>(-1) &&
                     fromLeft == 0;
  ::iconv_close(converter);
  if (!whole) return std::nullopt;
  out.resize(out.size() - toLeft);
  return out;
#endif
}

}  // namespace plyx
