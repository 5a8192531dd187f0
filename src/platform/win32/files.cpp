#include "platform/win32/files.h"

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "platform/win32/windows_headers.h"

namespace plyx {
namespace win32 {
namespace {

FileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& info) {
  FileIdentity identity;
  identity.volume = info.dwVolumeSerialNumber;
  identity.fileLow = static_cast<uint64_t>(info.nFileIndexHigh) << 32 |
                     info.nFileIndexLow;
  identity.size = static_cast<uint64_t>(info.nFileSizeHigh) << 32 |
                  info.nFileSizeLow;
  identity.modified =
      static_cast<int64_t>(static_cast<uint64_t>(
                               info.ftLastWriteTime.dwHighDateTime)
                               << 32 |
                           info.ftLastWriteTime.dwLowDateTime);
  return identity;
}

// A descriptor of the C runtime, closed by the destructor unless Close()
// already did.
class CrtFile final : public File {
 public:
  explicit CrtFile(int fd) : fd_(fd) {}
  ~CrtFile() override {
    if (fd_ >= 0) _close(fd_);
  }

  bool Identify(FileIdentity* identity) override {
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd_));
    BY_HANDLE_FILE_INFORMATION info;
    if (handle == INVALID_HANDLE_VALUE ||
        !GetFileInformationByHandle(handle, &info)) {
      error_ = ErrorNumberFromWin32(GetLastError());
      return false;
    }
    *identity = IdentityOf(info);
    return true;
  }

  bool Length(uint64_t* length) override {
    struct _stati64 status;
    if (_fstati64(fd_, &status) != 0) {
      error_ = errno;
      return false;
    }
    *length = static_cast<uint64_t>(status.st_size);
    return true;
  }

  size_t Read(void* buffer, size_t n) override {
    error_ = 0;
    char* at = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < n) {
      const unsigned chunk =
          static_cast<unsigned>(std::min<size_t>(n - done, INT_MAX));
      const int got = _read(fd_, at + done, chunk);
      if (got < 0) {
        error_ = errno;
        break;
      }
      if (got == 0) break;  // end of file
      done += static_cast<size_t>(got);
    }
    return done;
  }

  size_t ReadAt(void* buffer, size_t n, uint64_t offset) override {
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd_));
    // A read at an offset moves the file pointer of a handle opened for
    // synchronous reads; the position the other reads go on from is kept.
    LARGE_INTEGER zero = {};
    LARGE_INTEGER position = {};
    if (!SetFilePointerEx(handle, zero, &position, FILE_CURRENT)) {
      error_ = ErrorNumberFromWin32(GetLastError());
      return 0;
    }
    char* at = static_cast<char*>(buffer);
    size_t done = 0;
    error_ = 0;
    while (done < n) {
      OVERLAPPED where = {};
      const uint64_t from = offset + done;
      where.Offset = static_cast<DWORD>(from);
      where.OffsetHigh = static_cast<DWORD>(from >> 32);
      DWORD got = 0;
      const DWORD chunk =
          static_cast<DWORD>(std::min<size_t>(n - done, 1u << 30));
      if (!ReadFile(handle, at + done, chunk, &got, &where)) {
        if (GetLastError() != ERROR_HANDLE_EOF) {
          error_ = ErrorNumberFromWin32(GetLastError());
        }
        break;
      }
      if (got == 0) break;
      done += got;
    }
    SetFilePointerEx(handle, position, nullptr, FILE_BEGIN);
    return done;
  }

  size_t Write(const void* buffer, size_t n) override {
    const char* at = static_cast<const char*>(buffer);
    size_t done = 0;
    while (done < n) {
      const unsigned chunk =
          static_cast<unsigned>(std::min<size_t>(n - done, INT_MAX));
      const int put = _write(fd_, at + done, chunk);
      if (put <= 0) {
        // A write that moves nothing without an error would loop for ever;
        // the runtime does that only when the disk is full.
        error_ = put < 0 ? errno : ENOSPC;
        break;
      }
      done += static_cast<size_t>(put);
    }
    return done;
  }

  bool Sync() override {
    if (_commit(fd_) != 0) {
      error_ = errno;
      return false;
    }
    return true;
  }

  bool Close() override {
    const int fd = fd_;
    fd_ = -1;
    if (fd < 0 || _close(fd) != 0) {
      error_ = fd < 0 ? EBADF : errno;
      return false;
    }
    return true;
  }

  int error() const override { return error_; }

 private:
  int fd_;
  int error_ = 0;
};

class FindListing final : public DirectoryListing {
 public:
  FindListing(HANDLE find, const WIN32_FIND_DATAA& first)
      : find_(find), current_(first) {}
  ~FindListing() override { FindClose(find_); }
  FindListing(const FindListing&) = delete;
  FindListing& operator=(const FindListing&) = delete;

  bool Next(std::string* name) override {
    if (!have_current_) {
      if (finished_ || !FindNextFileA(find_, &current_)) {
        finished_ = true;
        return false;
      }
    }
    have_current_ = false;
    *name = current_.cFileName;
    return true;
  }

 private:
  HANDLE find_;
  WIN32_FIND_DATAA current_;
  bool have_current_ = true;
  bool finished_ = false;
};

}  // namespace

std::unique_ptr<File> OpenFileForReading(const std::string& name, int* error) {
  const int fd = _open(name.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) {
    *error = errno;
    return nullptr;
  }
  // Windows refuses to open a directory this way; should some file system
  // allow it, the caller still gets a failure that says what is wrong.
  struct _stati64 status;
  if (_fstati64(fd, &status) == 0 && (status.st_mode & _S_IFDIR) != 0) {
    _close(fd);
    *error = EISDIR;
    return nullptr;
  }
  // A device (CON, NUL, COM1, ...) is never read.
  if (GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(fd))) !=
      FILE_TYPE_DISK) {
    _close(fd);
    *error = kErrorNotRegularFile;
    return nullptr;
  }
  return std::make_unique<CrtFile>(fd);
}

std::unique_ptr<File> CreateNewFile(const std::string& name, int* error) {
  const int fd = _sopen(name.c_str(),
                        _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY |
                            _O_NOINHERIT,
                        _SH_DENYWR, _S_IREAD | _S_IWRITE);
  if (fd < 0) {
    *error = errno;
    return nullptr;
  }
  if (GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(fd))) !=
      FILE_TYPE_DISK) {
    _close(fd);
    *error = kErrorNotRegularFile;
    return nullptr;
  }
  return std::make_unique<CrtFile>(fd);
}

bool LookUp(const std::string& name, EntryStatus* status) {
  const DWORD attributes = GetFileAttributesA(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  *status = EntryStatus();
  status->link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  const HANDLE handle =
      CreateFileA(name.c_str(), 0,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return true;
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = GetFileInformationByHandle(handle, &info) != 0;
  const DWORD type = GetFileType(handle);
  CloseHandle(handle);
  if (!known) return true;
  status->resolved = true;
  status->kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                     ? EntryKind::kDirectory
                 : type == FILE_TYPE_DISK ? EntryKind::kRegular
                                          : EntryKind::kOther;
  status->identity = IdentityOf(info);
  return true;
}

bool PathExists(const std::string& name) {
  return GetFileAttributesA(name.c_str()) != INVALID_FILE_ATTRIBUTES;
}

int RemoveFile(const std::string& name) {
  return _unlink(name.c_str()) == 0 ? 0 : errno;
}

bool ReadAttributes(const std::string& name, uint32_t* attributes, int* error) {
  const DWORD found = GetFileAttributesA(name.c_str());
  if (found == INVALID_FILE_ATTRIBUTES) {
    *error = ErrorNumberFromWin32(GetLastError());
    return false;
  }
  *attributes = found;
  return true;
}

bool WriteAttributes(const std::string& name, uint32_t attributes) {
  const DWORD found = GetFileAttributesA(name.c_str());
  if (found == INVALID_FILE_ATTRIBUTES ||
      (found & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) !=
          0) {
    return false;
  }
  return SetFileAttributesA(name.c_str(), attributes) != 0;
}

std::unique_ptr<DirectoryListing> ListMatches(const std::string& folder,
                                              const std::string& pattern) {
  WIN32_FIND_DATAA first;
  const std::string path = folder.empty() ? pattern : folder + "\\" + pattern;
  const HANDLE find = FindFirstFileA(path.c_str(), &first);
  if (find == INVALID_HANDLE_VALUE) return nullptr;
  return std::make_unique<FindListing>(find, first);
}

int ErrorNumberFromWin32(unsigned long code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_NO_MORE_FILES:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_CURRENT_DIRECTORY:
    case ERROR_NETWORK_ACCESS_DENIED:
    case ERROR_CANNOT_MAKE:
    case ERROR_FAIL_I24:
    case ERROR_DRIVE_LOCKED:
    case ERROR_SEEK_ON_DEVICE:
    case ERROR_NOT_LOCKED:
    case ERROR_LOCK_FAILED:
    case ERROR_DELETE_PENDING:
      return EACCES;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_INVALID_HANDLE:
    case ERROR_INVALID_TARGET_HANDLE:
    case ERROR_DIRECT_ACCESS_HANDLE:
      return EBADF;
    case ERROR_ARENA_TRASHED:
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_INVALID_BLOCK:
    case ERROR_NOT_ENOUGH_QUOTA:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_BROKEN_PIPE:
      return EPIPE;
    default:
      break;
  }
  // Write protection, sharing and lock violations and the other device
  // refusals in this range all mean the access was denied.
  if (code >= ERROR_WRITE_PROTECT && code <= ERROR_SHARING_BUFFER_EXCEEDED) {
    return EACCES;
  }
  return EINVAL;
}

}  // namespace win32
}  // namespace plyx
