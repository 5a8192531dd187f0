// The platform on Linux and other POSIX systems. Each method is defined in
// the room that stands in for its Windows service: the console is a
// terminal and /dev/tty (terminal.cpp, terminal_text.cpp), the registry a
// text file (registry_file.cpp), the read-only attribute the owner-write
// bit (files.cpp), a listing opendir and fnmatch (listing.cpp), the
// user's secret a file beside the settings (user_secret.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/held_text.h"
#include "platform/name_rules.h"
#include "platform/platform.h"
#include "platform/stdio_platform.h"

namespace plyx::posix {

class PosixPlatform final : public StdioPlatform {
 public:
  PosixPlatform(int argc, char** argv);

  // Console (terminal.cpp): standard output held until FlushOut, to a
  // terminal with its tabs written as blanks, to a file or pipe through
  // the C runtime's buffer; keys read from /dev/tty in raw mode and
  // echoed there.
  ~PosixPlatform() override;
  void WriteOut(std::string_view text) override;
  // All of standard output that is held, handed on now: before the error
  // stream, a key read or the end.
  void WriteHeld() override;
  int ReadKey() override;
  bool KeyCodePending() override { return pending_scan_code_ >= 0; }
  void DiscardTypeAhead() override;
  // terminal_text.cpp.
  std::string ToConsoleText(std::string_view text) override;
  void AppendConsoleText(std::string& shown, std::string_view text) override;

  // Registry (registry_file.cpp).
  std::unique_ptr<RegistryKey> OpenKey(const std::string& path) override;
  std::unique_ptr<RegistryKey> CreateKey(const std::string& path) override;

  // Files (files.cpp).
  bool Exists(const std::string& name) override;
  size_t NameStart(const std::string& name) override {
    return PosixNameStart(name);
  }
  bool Lookup(const std::string& name, EntryStatus* status) override;
  std::unique_ptr<File> OpenForReading(const std::string& name,
                                       int* error) override;
  std::unique_ptr<File> CreateNewFile(const std::string& name,
                                      int* error) override;
  KernelCopy CopyInKernel(File& from, File& to, uint64_t n) override;
  KernelCopy CloneInKernel(File& from, File& to, uint64_t n) override;
  bool DataRange(File& file, uint64_t offset, uint64_t* start,
                 uint64_t* end) override;
  KernelCopy CopyHole(File& from, File& to, uint64_t n) override;
  int SyncFolderOf(const std::string& fileName) override;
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

  // Listings (listing.cpp), taken whole when opened and handed on in byte
  // order, so that runs repeat.
  std::unique_ptr<DirectoryListing> ListDirectory(
      const std::string& folder, const std::string& pattern) override;
  bool NamesEndingIn(const std::string& folder,
                     const std::vector<std::string>& suffixes,
                     std::vector<std::string>* names, int* error) override;

  // user_secret.cpp.
  bool UserSecret(bool create, std::vector<uint8_t>* secret,
                  std::string* why) override;

  int32_t ClockMilliseconds() override;

 private:
  // Standard output held for a terminal, or a block of it for a file or a
  // pipe, written (terminal.cpp).
  void PassOnOut() override;

  std::optional<std::vector<uint8_t>> secret_;  // once read
  const int64_t start_;  // the clock's reading at the start, in ms
  const bool stdout_is_terminal_;
  size_t column_ = 0;     // of the terminal's cursor, for the tabs
  HeldText held_;         // standard output not yet written
  std::string expanded_;  // a text for the terminal, its tabs as blanks
  // Held for a file or a pipe until there is this much of it.
  static constexpr size_t kHeldForFile = 4096;
  int pending_scan_code_ = -1;
};

}  // namespace plyx::posix
