// The Win32 platform's streams, clock and start; its other methods live in
// the rooms named in win32_platform.h.
#include "platform/win32/win32_platform.h"

#include <cstdlib>

namespace plyx {
namespace win32 {

Win32Platform::Win32Platform(int argc, char** argv)
    : StdioPlatform(argc, argv),
      out_(STD_OUTPUT_HANDLE),
      err_(STD_ERROR_HANDLE),
      start_ticks_(GetTickCount64()) {}

Win32Platform::~Win32Platform() {
  out_.Flush();
  err_.Flush();
}

void Win32Platform::Exit(int status) {
  out_.Flush();
  err_.Flush();
  std::exit(status);
}

void Win32Platform::PassOnOut() {
  if (out_.console()) out_.Flush();
}

void Win32Platform::WriteErr(std::string_view text) {
  out_.Flush();
  err_.Write(text);
  err_.Flush();
}

int32_t Win32Platform::ClockMilliseconds() {
  return static_cast<int32_t>(
      static_cast<uint32_t>(GetTickCount64() - start_ticks_));
}

}  // namespace win32

std::unique_ptr<Platform> CreateNativePlatform(int argc, char** argv) {
  win32::SecureStandardHandles();
  return std::make_unique<win32::Win32Platform>(argc, argv);
}

}  // namespace plyx
