// The platform on Linux and other POSIX systems, bound together from the
// rooms that stand in for the Windows services: the console is a terminal
// and /dev/tty (terminal), the registry a text file (registry_file), the
// read-only attribute the owner-write bit (files), a listing opendir and
// fnmatch (listing).
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/name_rules.h"
#include "platform/platform.h"
#include "platform/posix/files.h"
#include "platform/posix/listing.h"
#include "platform/posix/registry_file.h"
#include "platform/posix/terminal.h"
#include "platform/posix/terminal_text.h"
#include "platform/stdio_platform.h"

namespace plyx {
namespace {

class PosixPlatform final : public StdioPlatform {
 public:
  PosixPlatform(int argc, char** argv)
      : StdioPlatform(argc, argv), start_(std::chrono::steady_clock::now()) {}

  void WriteOut(std::string_view text) override { terminal_.WriteOut(text); }
  void FlushOut() override { terminal_.FlushOut(); }
  int ReadKey() override { return terminal_.ReadKey(); }
  bool KeyCodePending() override { return terminal_.KeyCodePending(); }
  void DiscardTypeAhead() override { terminal_.DiscardTypeAhead(); }
  std::string ToConsoleText(std::string_view text) override {
    return MaskControls(text);
  }
  void AppendConsoleText(std::string& shown, std::string_view text) override {
    AppendMasked(shown, text);
  }

  std::unique_ptr<RegistryKey> OpenKey(const std::string& path) override {
    return OpenRegistryKey(path, false);
  }
  std::unique_ptr<RegistryKey> CreateKey(const std::string& path) override {
    return OpenRegistryKey(path, true);
  }

  bool Exists(const std::string& name) override {
    return posix::PathExists(name);
  }
  size_t NameStart(const std::string& name) override {
    return PosixNameStart(name);
  }
  bool Lookup(const std::string& name, EntryStatus* status) override {
    return posix::LookUp(name, status);
  }
  std::unique_ptr<File> OpenForReading(const std::string& name,
                                       int* error) override {
    return posix::OpenFileForReading(name, error);
  }
  std::unique_ptr<File> CreateNewFile(const std::string& name,
                                      int* error) override {
    return posix::CreateNewFile(name, error);
  }
  KernelCopy CopyInKernel(File& from, File& to, uint64_t n) override {
    return posix::CopyInKernel(from, to, n);
  }
  KernelCopy CloneInKernel(File& from, File& to, uint64_t n) override {
    return posix::CloneInKernel(from, to, n);
  }
  int SyncFolderOf(const std::string& fileName) override {
    return posix::SyncFolderOf(fileName);
  }
  int Remove(const std::string& name) override {
    return posix::RemoveFile(name);
  }
  bool GetAttributes(const std::string& name, uint32_t* attributes,
                     int* error) override {
    return posix::ReadAttributes(name, attributes, error);
  }
  bool SetAttributes(const std::string& name, uint32_t attributes) override {
    return posix::WriteAttributes(name, attributes);
  }
  AttributeWrite SetAttributesIfUnchanged(
      const std::string& name, uint32_t attributes,
      const FileIdentity& expected) override {
    return posix::WriteAttributesIfUnchanged(name, attributes, expected);
  }
  std::unique_ptr<DirectoryListing> ListDirectory(
      const std::string& folder, const std::string& pattern) override {
    return posix::ListMatches(folder, pattern);
  }
  bool NamesEndingIn(const std::string& folder,
                     const std::vector<std::string>& suffixes,
                     std::vector<std::string>* names, int* error) override {
    return posix::NamesEndingIn(folder, suffixes, names, error);
  }
  std::string SystemErrorText(int error) override {
    return std::strerror(error);
  }

  int32_t ClockMilliseconds() override {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start_);
    return static_cast<int32_t>(static_cast<uint32_t>(elapsed.count()));
  }

 private:
  static std::unique_ptr<RegistryKey> OpenRegistryKey(const std::string& path,
                                                      bool create) {
    const std::string file = RegistryFilePath();
    if (file.empty()) return nullptr;
    return OpenFileRegistryKey(file, path, create);
  }

  const std::chrono::steady_clock::time_point start_;
  posix::Terminal terminal_;
};

// A standard stream closed at the start would be taken by the first file
// opened, and the console's text would go into a result.
void OpenClosedStandardStreams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0 && null != fd) {
      ::dup2(null, fd);
      ::close(null);
    }
  }
}

}  // namespace

std::unique_ptr<Platform> CreateNativePlatform(int argc, char** argv) {
  OpenClosedStandardStreams();
  // A write beyond the file size limit, or to a pipe that was closed, fails
  // and is reported like any other failed write; neither ends the run.
  ::signal(SIGXFSZ, SIG_IGN);
  ::signal(SIGPIPE, SIG_IGN);
  return std::make_unique<PosixPlatform>(argc, argv);
}

}  // namespace plyx
