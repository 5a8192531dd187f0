// The Win32 platform: the real services behind plyx.exe. Names are UTF-8
// inside the program; the W calls see them as UTF-16. Each method is
// defined in the room of its service: files, attributes and listings
// (files.cpp), what Windows makes of a name (paths.cpp), key presses
// (console_keys.cpp), the registry (registry.cpp), the user's secret
// (user_secret.cpp); the streams, the clock
// and the start in win32_platform.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/name_rules.h"
#include "platform/platform.h"
#include "platform/stdio_platform.h"
#include "platform/win32/console_output.h"
#include "platform/win32/windows_headers.h"

namespace plyx {
namespace win32 {

class Win32Platform final : public StdioPlatform {
 public:
  Win32Platform(int argc, char** argv);
  ~Win32Platform() override;

  [[noreturn]] void Exit(int status) override;

  // A console shows what was printed at FlushOut, before the program does
  // something the user waits for; a file or a pipe gets whole buffers.
  void WriteOut(std::string_view text) override { out_.Write(text); }
  void WriteErr(std::string_view text) override;
  // The text stays UTF-8: each stream converts what it writes for where it
  // goes, UTF-16 for a console, the OEM code page for a file or a pipe.
  std::string ToConsoleText(std::string_view text) override {
    return std::string(text);
  }

  // Keys from "CONIN$", echoed on "CONOUT$" (console_keys.cpp).
  int ReadKey() override;
  bool KeyCodePending() override { return pending_scan_code_ >= 0; }
  void DiscardTypeAhead() override;

  // Registry (registry.cpp).
  std::unique_ptr<RegistryKey> OpenKey(const std::string& path) override;
  std::unique_ptr<RegistryKey> CreateKey(const std::string& path) override;

  // Names (paths.cpp).
  bool NamesDevice(const std::string& name) override;
  size_t NameStart(const std::string& name) override {
    return WindowsNameStart(name);
  }
  std::string NameAsOpened(const std::string& name) override;
  std::string NameKey(std::string_view name) override;

  // Files, attributes and listings (files.cpp).
  bool Exists(const std::string& name) override;
  bool Lookup(const std::string& name, EntryStatus* status) override;
  std::unique_ptr<File> OpenForReading(const std::string& name,
                                       int* error) override;
  std::unique_ptr<File> CreateNewFile(const std::string& name,
                                      int* error) override;
  KernelCopy CopyInKernel(File&, File&, uint64_t) override {
    return KernelCopy::kUnsupported;
  }
  KernelCopy CloneInKernel(File& from, File& to, uint64_t n) override;
  // Sparse files: FSCTL_QUERY_ALLOCATED_RANGES and FSCTL_SET_SPARSE.
  bool DataRange(File& file, uint64_t offset, uint64_t* start,
                 uint64_t* end) override;
  KernelCopy CopyHole(File& from, File& to, uint64_t n) override;
  // FlushFileBuffers on the file makes its entry durable as well.
  int SyncFolderOf(const std::string& /*fileName*/) override { return 0; }
  std::unique_ptr<File> OpenForUpdate(const std::string& name,
                                      int* error) override;
  int Rename(const std::string& from, const std::string& to) override;
  bool FreeSpace(const std::string& fileName, uint64_t* bytes) override;
  int Remove(const std::string& name) override;
  bool GetAttributes(const std::string& name, uint32_t* attributes,
                     int* error) override;
  bool SetAttributes(const std::string& name, uint32_t attributes) override;
  AttributeWrite SetAttributesIfUnchanged(
      const std::string& name, uint32_t attributes,
      const FileIdentity& expected) override;
  std::unique_ptr<DirectoryListing> ListDirectory(
      const std::string& folder, const std::string& pattern) override;
  bool NamesEndingIn(const std::string& folder,
                     const std::vector<std::string>& suffixes,
                     std::vector<std::string>* names, int* error) override;

  // The user's secret (user_secret.cpp).
  bool UserSecret(bool create, std::vector<uint8_t>* secret,
                  std::string* why) override;

  int32_t ClockMilliseconds() override;

 private:
  void PassOnOut() override;

  std::vector<uint8_t> secret_;  // once read
  OutputStream out_;
  OutputStream err_;
  const ULONGLONG start_ticks_;
  // The scan code still owed for a key that gave 0 or 224; -1 when none.
  int pending_scan_code_ = -1;
};

}  // namespace win32
}  // namespace plyx
