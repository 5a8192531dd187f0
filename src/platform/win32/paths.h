// From a name as the user gave it (UTF-8, relative or absolute, any length)
// to the path the W calls take, and what Windows makes of the name.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace plyx {
namespace win32 {

struct NativePath {
  // For the W calls: the full path in its \\?\ (or \\?\UNC\) form, which
  // no length limit and no further rewriting applies to.
  std::wstring path;
  // The name stands for a device (CON, NUL, COM1, LPT1, a volume, ...),
  // which is never opened: no byte may be read from or written to it.
  bool device = false;
  // A Win32 error when the name cannot be made a path; 0 otherwise.
  unsigned long error = 0;
};

// The path for `name`, made by GetFullPathNameW from the current folder.
// A name already in the \\?\ form is taken as it is.
NativePath ToNativePath(const std::string& name);

// The \\?\ form of a full path as GetFullPathNameW gives it: C:\x becomes
// \\?\C:\x, \\server\share\x becomes \\?\UNC\server\share\x; a path in a
// device form (\\?\..., \\.\...) stays as it is.
std::wstring ExtendedLengthPath(const std::wstring& full);

// Whether a full path names a device itself rather than a file on one:
// \\.\CON, \\.\COM1, \\.\C:, \\?\NUL - one component behind the prefix.
bool IsDevicePath(std::wstring_view full);

// Whether the last component of `name` is a DOS device name: CON, PRN,
// AUX, NUL, COM1-COM9, LPT1-LPT9 (also with a superscript 1, 2 or 3), in
// any case, with any extension, trailing dots or blanks.
bool IsDosDeviceName(std::string_view name);

// Whether `name` matches a wildcard pattern of '*' (any run of characters)
// and '?' (one character), letters compared without case as the file
// system compares them. Unlike FindFirstFileW, which also matches the
// generated 8.3 short names, only the name itself counts.
bool MatchesWildcard(std::wstring_view pattern, std::wstring_view name);

}  // namespace win32
}  // namespace plyx
