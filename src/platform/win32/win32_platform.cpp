// The Win32 platform: the real services behind plyx.exe.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/platform.h"
#include "platform/win32/console_keys.h"
#include "platform/win32/files.h"
#include "platform/win32/registry.h"
#include "platform/win32/windows_headers.h"

// The mingw-w64 start-up code expands wildcards in the command line unless
// told not to; plyx takes patterns such as *.001 literally.
extern "C" {
int _dowildcard = 0;
}

namespace plyx {
namespace {

bool IsConsole(DWORD std_handle) {
  const HANDLE handle = GetStdHandle(std_handle);
  return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
         GetFileType(handle) == FILE_TYPE_CHAR;
}

// PLYX_TEST_ALLOC_LIMIT (decimal bytes) lets tests make larger requests
// fail; no limit when it is unset or not a plain decimal number.
std::optional<size_t> AllocationLimitFromEnvironment() {
  const char* text = std::getenv("PLYX_TEST_ALLOC_LIMIT");
  if (text == nullptr || *text == '\0') return std::nullopt;
  size_t limit = 0;
  for (const char* at = text; *at != '\0'; ++at) {
    if (*at < '0' || *at > '9') return std::nullopt;
    const size_t digit = static_cast<size_t>(*at - '0');
    if (limit > (SIZE_MAX - digit) / 10) return std::nullopt;
    limit = limit * 10 + digit;
  }
  return limit;
}

class Win32Platform final : public Platform {
 public:
  Win32Platform(int argc, char** argv)
      : stdout_is_console_(IsConsole(STD_OUTPUT_HANDLE)),
        start_ticks_(GetTickCount64()),
        allocation_limit_(AllocationLimitFromEnvironment()) {
    for (int i = 0; i < argc; ++i) arguments_.emplace_back(argv[i]);
  }

  const std::vector<std::string>& Arguments() override { return arguments_; }

  [[noreturn]] void Exit(int status) override {
    std::fflush(stdout);
    std::fflush(stderr);
    std::exit(status);
  }

  void WriteOut(std::string_view text) override {
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (stdout_is_console_) std::fflush(stdout);
  }

  void WriteErr(std::string_view text) override {
    std::fflush(stdout);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  }

  int ReadKey() override { return keys_.Read(); }

  std::string ToConsoleText(std::string_view text) override {
    std::string converted(text);
    // The conversion maps byte to byte, so it can work in place on a copy
    // of exactly the text's size.
    if (!converted.empty()) {
      CharToOemBuffA(converted.data(), converted.data(),
                     static_cast<DWORD>(converted.size()));
    }
    return converted;
  }

  std::unique_ptr<RegistryKey> OpenKey(const std::string& path) override {
    return win32::OpenUserKey(path, /*create=*/false);
  }
  std::unique_ptr<RegistryKey> CreateKey(const std::string& path) override {
    return win32::OpenUserKey(path, /*create=*/true);
  }

  bool Exists(const std::string& name) override {
    return win32::PathExists(name);
  }
  std::unique_ptr<File> OpenForReading(const std::string& name,
                                       int* error) override {
    return win32::OpenFileForReading(name, error);
  }
  std::unique_ptr<File> CreateForWriting(const std::string& name,
                                         int* error) override {
    return win32::CreateFileForWriting(name, error);
  }
  KernelCopy CopyInKernel(File&, File&, uint64_t) override {
    return KernelCopy::kUnsupported;
  }
  int Remove(const std::string& name) override {
    return win32::RemoveFile(name);
  }
  bool GetAttributes(const std::string& name, uint32_t* attributes,
                     int* error) override {
    return win32::ReadAttributes(name, attributes, error);
  }
  bool SetAttributes(const std::string& name, uint32_t attributes) override {
    return win32::WriteAttributes(name, attributes);
  }
  std::unique_ptr<DirectoryListing> ListDirectory(
      const std::string& pattern) override {
    return win32::ListMatches(pattern);
  }
  std::string ErrorText(int error) override { return std::strerror(error); }

  int32_t ClockMilliseconds() override {
    return static_cast<int32_t>(
        static_cast<uint32_t>(GetTickCount64() - start_ticks_));
  }

  void* Allocate(size_t size) override {
    if (allocation_limit_ && size > *allocation_limit_) return nullptr;
    return std::malloc(size);
  }
  void Release(void* block) override { std::free(block); }

 private:
  std::vector<std::string> arguments_;
  const bool stdout_is_console_;
  const ULONGLONG start_ticks_;
  const std::optional<size_t> allocation_limit_;
  win32::ConsoleKeys keys_;
};

}  // namespace

std::unique_ptr<Platform> CreateNativePlatform(int argc, char** argv) {
  return std::make_unique<Win32Platform>(argc, argv);
}

}  // namespace plyx
