// The platform on Linux and other POSIX systems. The Windows services stand
// in as follows: the console is /dev/tty, the registry a text file, the
// read-only attribute the owner-write bit, a listing opendir and fnmatch.
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <utility>

#include "platform/platform.h"
#include "platform/posix/key_decoder.h"
#include "platform/posix/registry_file.h"
#include "platform/posix/terminal_text.h"
#include "platform/stdio_platform.h"

namespace plyx {
namespace {

// A wait longer than this after ESC means the Esc key itself; a terminal
// sends the rest of a sequence in the same write.
constexpr int kEscapeWaitMs = 50;
// Once a sequence has begun, its rest is awaited longer, so that a slow
// link cannot split it into keys that would be read as letters.
constexpr int kSequenceWaitMs = 1000;
// One copy_file_range call moves at most this much.
constexpr uint64_t kKernelCopyChunk = uint64_t{1} << 30;

// Owns one file descriptor.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Errors as a Windows C runtime reports them for a refused delete: lack of
// access, a folder, a file in use and a read-only medium all deny it.
int DeleteError(int error) {
  if (error == EACCES || error == EPERM || error == EISDIR ||
      error == EROFS || error == EBUSY || error == ETXTBSY) {
    return kErrorPermissionDenied;
  }
  if (error == ENOENT) return kErrorNoEntry;
  return error;
}

// The folder holding `name`, as the name itself gives it.
std::string FolderOf(const std::string& name) {
  const size_t slash = name.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return name.substr(0, slash);
}

FileIdentity IdentityOf(const struct stat& info) {
  FileIdentity identity;
  identity.volume = static_cast<uint64_t>(info.st_dev);
  identity.fileLow = static_cast<uint64_t>(info.st_ino);
  identity.size = static_cast<uint64_t>(info.st_size);
  identity.modified = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 +
                      info.st_mtim.tv_nsec;
  identity.changed = static_cast<int64_t>(info.st_ctim.tv_sec) * 1000000000 +
                     info.st_ctim.tv_nsec;
  return identity;
}

EntryKind KindOf(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::kRegular;
  if (S_ISDIR(mode)) return EntryKind::kDirectory;
  return EntryKind::kOther;
}

class PosixFile : public File {
 public:
  // `opened`: what fstat gave right after the open, if it was taken, so
  // that the first Length() and Identify() need not ask again.
  PosixFile(int fd, std::string name, const struct stat* opened = nullptr)
      : fd_(fd), name_(std::move(name)) {
    if (opened != nullptr) {
      opened_ = *opened;
      length_taken_ = identity_taken_ = false;
    }
  }
  ~PosixFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  bool Length(uint64_t* length) override {
    struct stat info;
    if (!Status(&length_taken_, &info)) return false;
    *length = static_cast<uint64_t>(info.st_size);
    return true;
  }

  bool Identify(FileIdentity* identity) override {
    struct stat info;
    if (!Status(&identity_taken_, &info)) return false;
    *identity = IdentityOf(info);
    return true;
  }

  size_t Read(void* buffer, size_t n) override {
    error_ = 0;  // a short count without an error is the end of the file
    auto* bytes = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < n) {
      const ssize_t got = ::read(fd_, bytes + done, n - done);
      if (got > 0) {
        done += static_cast<size_t>(got);
      } else if (got == 0) {
        break;
      } else if (errno != EINTR) {
        Fail(errno);
        break;
      }
    }
    return done;
  }

  size_t Write(const void* buffer, size_t n) override {
    const auto* bytes = static_cast<const char*>(buffer);
    size_t done = 0;
    while (done < n) {
      const ssize_t put = ::write(fd_, bytes + done, n - done);
      if (put > 0) {
        done += static_cast<size_t>(put);
      } else if (put == 0) {
        Fail(EIO);
        break;
      } else if (errno != EINTR) {
        Fail(errno);
        break;
      }
    }
    return done;
  }

  bool Sync() override {
    if (::fsync(fd_) != 0) return Fail(errno);
    // The data is safe only once the entry naming it is, too.
    UniqueFd folder(
        ::open(FolderOf(name_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) return Fail(errno);
    if (::fsync(folder.get()) != 0) return Fail(errno);
    return true;
  }

  bool Close() override {
    if (fd_ < 0) return true;
    // The descriptor is gone whatever close() reports, so it is never
    // retried; even EINTR leaves unknown whether the data was written.
    if (::close(std::exchange(fd_, -1)) != 0) return Fail(errno);
    return true;
  }

  int error() const override { return error_; }

  int fd() const { return fd_; }
  void set_error(int error) { error_ = error; }
  // Whether copy_file_range already refused this file as the source for
  // `to`, so that later blocks go straight to the buffered copy.
  bool KernelCopyRefused(const File* to) const {
    return kernel_copy_refused_to_ == to;
  }
  void RefuseKernelCopy(const File* to) { kernel_copy_refused_to_ = to; }

 private:
  bool Fail(int error) {
    error_ = error;
    return false;
  }

  // The status taken at the open the first time `taken` asks, afresh after.
  bool Status(bool* taken, struct stat* info) {
    if (!*taken) {
      *taken = true;
      *info = opened_;
      return true;
    }
    if (::fstat(fd_, info) != 0) return Fail(errno);
    return true;
  }

  int fd_;
  std::string name_;
  struct stat opened_ = {};
  bool length_taken_ = true;
  bool identity_taken_ = true;
  int error_ = 0;
  const File* kernel_copy_refused_to_ = nullptr;
};

// A listing taken whole when it is opened, in byte order.
class SortedListing : public DirectoryListing {
 public:
  explicit SortedListing(std::vector<std::string> names)
      : names_(std::move(names)) {}
  bool Next(std::string* name) override {
    if (next_ == names_.size()) return false;
    *name = names_[next_++];
    return true;
  }

 private:
  std::vector<std::string> names_;
  size_t next_ = 0;
};

// The signals that end the program while a terminal may be in raw mode;
// the mode is put back before they take effect.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The terminal and mode to restore when a signal ends the program at a key
// prompt; set only while RawTerminal holds raw mode.
volatile sig_atomic_t g_rawFd = -1;
struct termios g_savedMode;

extern "C" void RestoreModeAndEnd(int signal) {
  if (g_rawFd >= 0) ::tcsetattr(g_rawFd, TCSANOW, &g_savedMode);
  // The handler was reset to the default on entry; once this returns, the
  // signal raised again ends the program as it would have.
  ::raise(signal);
}

// Raw mode on a terminal for as long as it lives.
class RawTerminal {
 public:
  explicit RawTerminal(int fd) : fd_(fd) {
    if (::tcgetattr(fd_, &saved_) != 0) return;
    g_savedMode = saved_;
    g_rawFd = fd_;
    struct sigaction restore = {};
    restore.sa_handler = RestoreModeAndEnd;
    restore.sa_flags = SA_RESETHAND;
    sigemptyset(&restore.sa_mask);
    for (int sig : kEndingSignals) sigaddset(&restore.sa_mask, sig);
    for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
      // A signal the program was started to ignore stays ignored.
      ::sigaction(kEndingSignals[i], nullptr, &previous_[i]);
      if (previous_[i].sa_handler != SIG_IGN) {
        ::sigaction(kEndingSignals[i], &restore, nullptr);
      }
    }
    struct termios raw = saved_;
    raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP |
                                          INLCR | IGNCR | ICRNL | IXON);
    raw.c_lflag &=
        ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // TCSANOW keeps keys typed ahead of the prompt.
    active_ = ::tcsetattr(fd_, TCSANOW, &raw) == 0;
  }
  ~RawTerminal() {
    if (g_rawFd < 0) return;
    if (active_) ::tcsetattr(fd_, TCSANOW, &saved_);
    g_rawFd = -1;
    for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
      ::sigaction(kEndingSignals[i], &previous_[i], nullptr);
    }
  }
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;
  bool active() const { return active_; }

 private:
  int fd_;
  struct termios saved_;
  struct sigaction previous_[std::size(kEndingSignals)];
  bool active_ = false;
};

// 1 when a byte is waiting within `timeout_ms`, 0 when none came, -1 on
// failure.
int WaitForByte(int fd, int timeout_ms) {
  struct pollfd waiting = {fd, POLLIN, 0};
  for (;;) {
    const int ready = ::poll(&waiting, 1, timeout_ms);
    if (ready >= 0) return ready > 0 ? 1 : 0;
    if (errno != EINTR) return -1;
  }
}

// One byte, or -1 at end of input or on failure.
int ReadByte(int fd) {
  for (;;) {
    unsigned char byte;
    const ssize_t got = ::read(fd, &byte, 1);
    if (got == 1) return byte;
    if (got == 0 || errno != EINTR) return -1;
  }
}

// What the console shows for a key code: printable bytes as they are,
// control codes in caret form so they cannot drive the terminal.
std::string EchoText(int code, bool prefix) {
  if (prefix) return "~";  // 0 or 224 ahead of a scan code
  if (code == 0x7f) return "^?";
  if (code < 0x20) return {'^', static_cast<char>('@' + code)};
  return std::string(1, static_cast<char>(code));
}

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t put = ::write(fd, text.data() + done, text.size() - done);
    if (put > 0) {
      done += static_cast<size_t>(put);
    } else if (put == 0 || errno != EINTR) {
      return false;
    }
  }
  return true;
}

class PosixPlatform final : public StdioPlatform {
 public:
  PosixPlatform(int argc, char** argv)
      : StdioPlatform(argc, argv),
        start_(std::chrono::steady_clock::now()),
        stdout_is_terminal_(::isatty(STDOUT_FILENO) == 1) {}

  bool KeyCodePending() override { return pending_scan_code_ >= 0; }

  void DiscardTypeAhead() override {
    UniqueFd tty(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (tty.get() >= 0) ::tcflush(tty.get(), TCIFLUSH);
  }

  void WriteOut(std::string_view text) override {
    if (!stdout_is_terminal_) {
      std::fwrite(text.data(), 1, text.size(), stdout);
      return;
    }
    const std::string shown = ExpandTabs(text, &column_);
    std::fwrite(shown.data(), 1, shown.size(), stdout);
    std::fflush(stdout);
  }

  int ReadKey() override {
    if (pending_scan_code_ >= 0) return std::exchange(pending_scan_code_, -1);
    std::fflush(stdout);
    UniqueFd tty(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (tty.get() < 0) return -1;
    KeyCodes codes;
    {
      RawTerminal raw(tty.get());
      if (!raw.active()) return -1;
      if (!ReadKeyCodes(tty.get(), &codes)) return -1;
      if (!WriteAll(tty.get(), EchoText(codes.first, codes.second >= 0))) {
        return -1;
      }
    }
    pending_scan_code_ = codes.second;
    return codes.first;
  }

  std::string ToConsoleText(std::string_view text) override {
    return MaskControls(text);
  }

  std::unique_ptr<RegistryKey> OpenKey(const std::string& path) override {
    return OpenRegistryKey(path, false);
  }

  std::unique_ptr<RegistryKey> CreateKey(const std::string& path) override {
    return OpenRegistryKey(path, true);
  }

  bool Exists(const std::string& name) override {
    struct stat info;
    return ::stat(name.c_str(), &info) == 0;
  }

  bool Lookup(const std::string& name, EntryStatus* status) override {
    struct stat info;
    if (::lstat(name.c_str(), &info) != 0) return false;
    *status = EntryStatus();
    status->link = S_ISLNK(info.st_mode);
    if (status->link && ::stat(name.c_str(), &info) != 0) return true;
    status->resolved = true;
    status->kind = KindOf(info.st_mode);
    status->identity = IdentityOf(info);
    return true;
  }

  std::unique_ptr<File> OpenForReading(const std::string& name,
                                       int* error) override {
    // O_NONBLOCK: a FIFO or a device must not hold the open; it is refused
    // below, and for a file the flag changes nothing.
    UniqueFd fd(
        ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) {
      *error = errno;
      return nullptr;
    }
    struct stat info;
    if (::fstat(fd.get(), &info) != 0) {
      *error = errno;
      return nullptr;
    }
    // Linux opens a directory for reading; as a part it must fail here.
    if (!S_ISREG(info.st_mode)) {
      *error = S_ISDIR(info.st_mode) ? EISDIR : kErrorNotRegularFile;
      return nullptr;
    }
    return std::make_unique<PosixFile>(fd.release(), name, &info);
  }

  std::unique_ptr<File> CreateNewFile(const std::string& name,
                                      int* error) override {
    const int fd = ::open(
        name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
        0666);
    if (fd < 0) {
      *error = errno;
      return nullptr;
    }
    return std::make_unique<PosixFile>(fd, name);
  }

  // A source that ends early gives kFailed with error() 0 on both files. A
  // failure sets the error on the file it most likely belongs to: a full
  // disk or a too large file on `to`, anything else on `from`.
  KernelCopy CopyInKernel(File& from_file, File& to_file, uint64_t n) override {
    auto& from = static_cast<PosixFile&>(from_file);
    auto& to = static_cast<PosixFile&>(to_file);
    from.set_error(0);
    to.set_error(0);
    if (from.KernelCopyRefused(&to)) return KernelCopy::kUnsupported;
    uint64_t moved = 0;
    while (moved < n) {
      const size_t chunk =
          static_cast<size_t>(std::min(n - moved, kKernelCopyChunk));
      const ssize_t put =
          ::copy_file_range(from.fd(), nullptr, to.fd(), nullptr, chunk, 0);
      if (put > 0) {
        moved += static_cast<uint64_t>(put);
        continue;
      }
      const int error = put == 0 ? 0 : errno;
      if (error == EINTR) continue;
      if (moved == 0 && (put == 0 || RefusesKernelCopy(error))) {
        // Nothing moved, so the buffered copy can take over from here. Some
        // file systems report 0 for data they hold; the buffered copy finds
        // out whether the part really ended.
        from.RefuseKernelCopy(&to);
        return KernelCopy::kUnsupported;
      }
      if (error == ENOSPC || error == EFBIG || error == EDQUOT) {
        to.set_error(error);
      } else {
        from.set_error(error);
      }
      return KernelCopy::kFailed;
    }
    return KernelCopy::kDone;
  }

  int Remove(const std::string& name) override {
    struct stat info;
    if (::lstat(name.c_str(), &info) != 0) return DeleteError(errno);
    // Windows refuses a directory, and a read-only file whoever asks.
    if (S_ISDIR(info.st_mode)) return kErrorPermissionDenied;
    if ((info.st_mode & S_IWUSR) == 0) return kErrorPermissionDenied;
    if (::unlink(name.c_str()) != 0) return DeleteError(errno);
    return 0;
  }

  bool GetAttributes(const std::string& name, uint32_t* attributes,
                     int* error) override {
    struct stat info;
    if (::lstat(name.c_str(), &info) != 0) {
      *error = errno;
      return false;
    }
    uint32_t found = 0;
    if ((info.st_mode & S_IWUSR) == 0) found |= kAttributeReadOnly;
    if (S_ISDIR(info.st_mode)) found |= kAttributeDirectory;
    if (S_ISLNK(info.st_mode)) found |= kAttributeReparsePoint;
    *attributes = found;
    return true;
  }

  bool SetAttributes(const std::string& name, uint32_t attributes) override {
    // The mode is changed through a descriptor of the name itself, so a
    // link put in its place is never followed. A file its owner may not
    // read cannot be opened: that one is changed by name, once the name is
    // seen to be a file.
    UniqueFd fd(::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK |
                                         O_NOCTTY | O_CLOEXEC));
    struct stat info;
    const bool opened = fd.get() >= 0;
    if (!opened && (errno != EACCES || ::lstat(name.c_str(), &info) != 0)) {
      return false;
    }
    if (opened && ::fstat(fd.get(), &info) != 0) return false;
    if (!S_ISREG(info.st_mode)) return false;
    mode_t mode = info.st_mode & 07777;
    if ((attributes & kAttributeReadOnly) != 0) {
      mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
    } else {
      mode |= S_IWUSR;
    }
    return (opened ? ::fchmod(fd.get(), mode) : ::chmod(name.c_str(), mode)) ==
           0;
  }

  std::unique_ptr<DirectoryListing> ListDirectory(
      const std::string& folderName, const std::string& pattern) override {
    DIR* folder = ::opendir(folderName.empty() ? "." : folderName.c_str());
    if (folder == nullptr) return nullptr;
    std::vector<std::string> names;
    while (const struct dirent* entry = ::readdir(folder)) {
      const char* name = entry->d_name;
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
        continue;
      }
      if (::fnmatch(pattern.c_str(), name, 0) == 0) names.emplace_back(name);
    }
    ::closedir(folder);
    if (names.empty()) return nullptr;
    std::sort(names.begin(), names.end());  // byte order: runs repeat
    return std::make_unique<SortedListing>(std::move(names));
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
  static bool RefusesKernelCopy(int error) {
    return error == EXDEV || error == EINVAL || error == ENOSYS ||
           error == EOPNOTSUPP || error == ENOTSUP || error == EBADF ||
           error == EPERM;
  }

  // Reads the bytes of one key press from the raw terminal.
  static bool ReadKeyCodes(int tty, KeyCodes* codes) {
    KeyDecoder decoder;
    int byte = ReadByte(tty);
    if (byte < 0) return false;
    while (!decoder.Add(static_cast<uint8_t>(byte))) {
      const int waited = WaitForByte(
          tty, decoder.OnlyEscape() ? kEscapeWaitMs : kSequenceWaitMs);
      if (waited < 0) return false;
      if (waited == 0) break;
      byte = ReadByte(tty);
      if (byte < 0) return false;
    }
    *codes = decoder.Codes();
    return true;
  }

  static std::unique_ptr<RegistryKey> OpenRegistryKey(const std::string& path,
                                                      bool create) {
    const std::string file = RegistryFilePath();
    if (file.empty()) return nullptr;
    return OpenFileRegistryKey(file, path, create);
  }

  const std::chrono::steady_clock::time_point start_;
  const bool stdout_is_terminal_;
  size_t column_ = 0;  // of the terminal's cursor, for ExpandTabs
  int pending_scan_code_ = -1;
};

}  // namespace

std::unique_ptr<Platform> CreateNativePlatform(int argc, char** argv) {
  // A standard stream closed at the start would be taken by the first file
  // opened, and the console's text would go into a result.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      const int null = ::open("/dev/null", O_RDWR);
      if (null >= 0 && null != fd) {
        ::dup2(null, fd);
        ::close(null);
      }
    }
  }
  // A write beyond the file size limit, or to a pipe that was closed, fails
  // and is reported like any other failed write; neither ends the run.
  ::signal(SIGXFSZ, SIG_IGN);
  ::signal(SIGPIPE, SIG_IGN);
  return std::make_unique<PosixPlatform>(argc, argv);
}

}  // namespace plyx
