// Unicode text conversion, through the system's own converter (iconv on
// POSIX, WideCharToMultiByte on Windows).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace plyx {

// UTF-16 code units as UTF-8; nullopt for an unpaired surrogate.
std::optional<std::string> Utf8FromUtf16(const std::u16string& units);

// The same by the standard's rules alone, for a static program, which
// cannot load the system's converter (glibc's iconv loads its modules).
std::optional<std::string> DecodeUtf16(const std::u16string& units);

// Text in the ANSI code page as UTF-8, for files that older Windows tools
// wrote. On Windows the system's ANSI code page (CP_ACP) decodes it; on
// POSIX the bytes come back unchanged, since names are bytes there.
std::string Utf8FromAnsi(std::string_view bytes);

// Text in Windows-1252, the code page most older Windows tools wrote file
// names in, as UTF-8, on every platform; nullopt where a byte has no
// character there.
std::optional<std::string> Utf8FromWindows1252(std::string_view bytes);

// The same by the code page's table alone, for the static program.
std::optional<std::string> DecodeWindows1252(std::string_view bytes);

}  // namespace plyx
