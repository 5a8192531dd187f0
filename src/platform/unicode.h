// Unicode text conversion, through the system's own converter (iconv on
// POSIX, WideCharToMultiByte on Windows).
#pragma once

#include <optional>
#include <string>

namespace plyx {

// UTF-16 code units as UTF-8; nullopt for an unpaired surrogate.
std::optional<std::string> Utf8FromUtf16(const std::u16string& units);

}  // namespace plyx
