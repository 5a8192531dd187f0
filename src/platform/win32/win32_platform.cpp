// The Win32 platform: the real services behind plyx.exe. Names are UTF-8
// inside the program; the W calls see them as UTF-16.

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/name_rules.h"
#include "platform/platform.h"
#include "platform/stdio_platform.h"
#include "platform/text.h"
#include "platform/win32/console_keys.h"
#include "platform/win32/console_output.h"
#include "platform/win32/files.h"
#include "platform/win32/paths.h"
#include "platform/win32/registry.h"
#include "platform/win32/unicode.h"
#include "platform/win32/windows_headers.h"

namespace plyx {
namespace {

class Win32Platform final : public StdioPlatform {
 public:
  Win32Platform(int argc, char** argv)
      : StdioPlatform(argc, argv),
        out_(STD_OUTPUT_HANDLE),
        err_(STD_ERROR_HANDLE),
        start_ticks_(GetTickCount64()) {}
  ~Win32Platform() override {
    out_.Flush();
    err_.Flush();
  }

  [[noreturn]] void Exit(int status) override {
    out_.Flush();
    err_.Flush();
    std::exit(status);
  }

  // A console shows what was printed at FlushOut, before the program does
  // something the user waits for; a file or a pipe gets whole buffers.
  void WriteOut(std::string_view text) override { out_.Write(text); }
  void FlushOut() override {
    if (out_.console()) out_.Flush();
  }
  void WriteErr(std::string_view text) override {
    out_.Flush();
    err_.Write(text);
    err_.Flush();
  }

  int ReadKey() override {
    if (!keys_.Pending()) out_.Flush();  // the question shows before the wait
    return keys_.Read();
  }
  bool KeyCodePending() override { return keys_.Pending(); }
  void DiscardTypeAhead() override { keys_.DiscardTypeAhead(); }

  // The text stays UTF-8: each stream converts what it writes for where it
  // goes, UTF-16 for a console, the OEM code page for a file or a pipe.
  std::string ToConsoleText(std::string_view text) override {
    return std::string(text);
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
  bool NamesDevice(const std::string& name) override {
    return win32::ToNativePath(name).device;
  }
  bool Lookup(const std::string& name, EntryStatus* status) override {
    return win32::LookUp(name, status);
  }
  size_t NameStart(const std::string& name) override {
    return WindowsNameStart(name);
  }
  std::string NameAsOpened(const std::string& name) override {
    return win32::NameAsOpened(name);
  }
  std::unique_ptr<File> OpenForReading(const std::string& name,
                                       int* error) override {
    return win32::OpenFileForReading(name, error);
  }
  std::unique_ptr<File> CreateNewFile(const std::string& name,
                                      int* error) override {
    return win32::CreateNewFile(name, error);
  }
  KernelCopy CopyInKernel(File&, File&, uint64_t) override {
    return KernelCopy::kUnsupported;
  }
  KernelCopy CloneInKernel(File& from, File& to, uint64_t n) override {
    return win32::CloneBlocks(from, to, n);
  }
  // FlushFileBuffers on the file makes its entry durable as well.
  int SyncFolderOf(const std::string& /*fileName*/) override { return 0; }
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
  AttributeWrite SetAttributesIfUnchanged(
      const std::string& name, uint32_t attributes,
      const FileIdentity& expected) override {
    return win32::WriteAttributesIfUnchanged(name, attributes, expected);
  }
  std::unique_ptr<DirectoryListing> ListDirectory(
      const std::string& folder, const std::string& pattern) override {
    return win32::ListMatches(folder, pattern);
  }
  bool NamesEndingIn(const std::string& folder,
                     const std::vector<std::string>& suffixes,
                     std::vector<std::string>* names, int* error) override {
    return win32::NamesEndingIn(folder, suffixes, names, error);
  }
  // NTFS and FAT compare names by their upper-case forms.
  std::string NameKey(std::string_view name) override {
    const std::wstring wide = win32::Widen(name);
    std::wstring upper(wide.size(), L'\0');
    if (wide.empty() ||
        LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.data(),
                      static_cast<int>(wide.size()), upper.data(),
                      static_cast<int>(upper.size()), nullptr, nullptr,
                      0) != static_cast<int>(wide.size())) {
      return std::string(name);
    }
    return win32::Narrow(upper);
  }
  std::string SystemErrorText(int error) override {
    return std::strerror(error);
  }

  int32_t ClockMilliseconds() override {
    return static_cast<int32_t>(
        static_cast<uint32_t>(GetTickCount64() - start_ticks_));
  }

 private:
  win32::OutputStream out_;
  win32::OutputStream err_;
  const ULONGLONG start_ticks_;
  win32::ConsoleKeys keys_;
};

}  // namespace

std::unique_ptr<Platform> CreateNativePlatform(int argc, char** argv) {
  win32::SecureStandardHandles();
  return std::make_unique<Win32Platform>(argc, argv);
}

}  // namespace plyx
