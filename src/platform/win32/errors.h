// Win32 error codes as the C runtime's error numbers, whose texts the
// program prints: the number the POSIX build would report for the same
// failure wherever there is one.
#pragma once

namespace plyx {
namespace win32 {

// For a failed open, read, write, flush or query.
int ErrorNumberFromWin32(unsigned long code);

// For a failed delete: a file in use, locked, on a write-protected medium
// or refused for lack of access, and a folder, are all kErrorPermissionDenied.
int DeleteErrorFromWin32(unsigned long code);

}  // namespace win32
}  // namespace plyx
