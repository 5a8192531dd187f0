// The Win32 platform: the real services behind plyx.exe.

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/ascii.h"
#include "platform/platform.h"
#include "platform/stdio_platform.h"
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

class Win32Platform final : public StdioPlatform {
 public:
  Win32Platform(int argc, char** argv)
      : StdioPlatform(argc, argv),
        stdout_is_console_(IsConsole(STD_OUTPUT_HANDLE)),
        start_ticks_(GetTickCount64()) {}

  void WriteOut(std::string_view text) override {
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (stdout_is_console_) std::fflush(stdout);
  }

  int ReadKey() override { return keys_.Read(); }
  bool KeyCodePending() override { return keys_.Pending(); }
  void DiscardTypeAhead() override { keys_.DiscardTypeAhead(); }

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
  bool Lookup(const std::string& name, EntryStatus* status) override {
    return win32::LookUp(name, status);
  }
  std::unique_ptr<File> CreateNewFile(const std::string& name,
                                      int* error) override {
    return win32::CreateNewFile(name, error);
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
      const std::string& folder, const std::string& pattern) override {
    return win32::ListMatches(folder, pattern);
  }
  std::vector<std::string> NamesEndingIn(
      const std::string& folder,
      const std::vector<std::string>& suffixes) override {
    std::vector<std::string> names;
    std::unique_ptr<DirectoryListing> listing =
        win32::ListMatches(folder, "*");
    std::string name;
    while (listing && listing->Next(&name)) {
      for (const std::string& suffix : suffixes) {
        if (name.size() > suffix.size() &&
            EqualsFolded(name.substr(name.size() - suffix.size()), suffix)) {
          names.push_back(name);
          break;
        }
      }
    }
    return names;
  }
  std::string NameKey(std::string_view name) override {
    std::string key(name);
    for (char& c : key) c = FoldAscii(c);
    return key;
  }
  std::string SystemErrorText(int error) override {
    return std::strerror(error);
  }

  int32_t ClockMilliseconds() override {
    return static_cast<int32_t>(
        static_cast<uint32_t>(GetTickCount64() - start_ticks_));
  }

 private:
  const bool stdout_is_console_;
  const ULONGLONG start_ticks_;
  win32::ConsoleKeys keys_;
};

}  // namespace

std::unique_ptr<Platform> CreateNativePlatform(int argc, char** argv) {
  return std::make_unique<Win32Platform>(argc, argv);
}

}  // namespace plyx
