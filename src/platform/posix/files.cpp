// Files on POSIX as the program sees them on Windows: opened as raw bytes,
// created new and never through a link, deleted under the Windows rules
// (a read-only file is refused, whoever asks), with the owner-write bit for
// the read-only attribute.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/posix/fd.h"
#include "platform/posix/posix_platform.h"

namespace plyx::posix {
namespace {

// One copy_file_range call moves at most this much.
constexpr uint64_t kKernelCopyChunk = uint64_t{1} << 30;

// Errors as a Windows C runtime reports them for a refused delete: lack of
// access, a folder, a file in use and a read-only medium all deny it.
int DeleteError(int error) {
  if (error == EACCES || error == EPERM || error == EISDIR || error == EROFS ||
      error == EBUSY || error == ETXTBSY) {
    return kErrorPermissionDenied;
  }
  if (error == ENOENT) return kErrorNoEntry;
  return error;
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

// The name itself opened for looking at it: never what a link leads to,
// never waiting on a FIFO or a device.
int OpenEntry(const std::string& name) {
  return ::open(name.c_str(),
                O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

// A mode with the write bits the attributes give: read-only takes every
// write bit away, its absence gives the owner's back; nothing else changes.
mode_t ModeWith(mode_t mode, uint32_t attributes) {
  mode &= 07777;
  if ((attributes & kAttributeReadOnly) != 0) {
    return mode & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
  }
  return mode | S_IWUSR;
}

// Where copy_file_range cannot serve this pair of files at all.
bool RefusesKernelCopy(int error) {
  return error == EXDEV || error == EINVAL || error == ENOSYS ||
         error == EOPNOTSUPP || error == ENOTSUP || error == EBADF ||
         error == EPERM;
}

// A lock of flock(2) on one open file description, held through a
// descriptor of its own: unlike a lock of fcntl(2), it is not dropped when
// another descriptor of the file is closed, and the kernel drops it when
// the process dies.
class PosixFileLock final : public FileLock {
 public:
  explicit PosixFileLock(UniqueFd fd) : fd_(std::move(fd)) {}

 private:
  UniqueFd fd_;
};

class PosixFile : public File {
 public:
  explicit PosixFile(UniqueFd fd) : fd_(std::move(fd)), opened_() {}

  // A file just opened for reading, with what fstat gives right after the
  // open taken in place, so that the first Length() and Identify() need not
  // ask again; nullptr (and *error) when fstat fails or it is no regular
  // file: Linux opens a directory for reading, and as a part it must fail.
  static std::unique_ptr<File> Opened(UniqueFd fd, int* error) {
    std::unique_ptr<PosixFile> file(new PosixFile(std::move(fd), Taken()));
    struct stat& info = file->opened_;
    if (::fstat(file->fd(), &info) != 0) {
      *error = errno;
      return nullptr;
    }
    if (!S_ISREG(info.st_mode)) {
      *error = S_ISDIR(info.st_mode) ? EISDIR : kErrorNotRegularFile;
      return nullptr;
    }
    file->opened_taken_ = true;
    file->length_taken_ = file->identity_taken_ = false;
    return file;
  }

  bool Length(uint64_t* length) override {
    struct stat fresh;
    const struct stat* info = Status(&length_taken_, &fresh);
    if (info == nullptr) return false;
    *length = static_cast<uint64_t>(info->st_size);
    return true;
  }

  bool Identify(FileIdentity* identity) override {
    struct stat fresh;
    const struct stat* info = Status(&identity_taken_, &fresh);
    if (info == nullptr) return false;
    *identity = IdentityOf(*info);
    return true;
  }

  size_t Read(void* buffer, size_t n) override {
    return ReadLoop(buffer, n, [this](char* at, size_t want, size_t) {
      return ::read(fd_.get(), at, want);
    });
  }

  size_t ReadAt(void* buffer, size_t n, uint64_t offset) override {
    return ReadLoop(buffer, n,
                    [this, offset](char* at, size_t want, size_t done) {
                      return ::pread(fd_.get(), at, want,
                                     static_cast<off_t>(offset + done));
                    });
  }

  size_t Write(const void* buffer, size_t n) override {
    return WriteAll(fd_.get(), buffer, n, &error_);
  }

  size_t WriteAt(const void* buffer, size_t n, uint64_t offset) override {
    const auto* bytes = static_cast<const char*>(buffer);
    size_t done = 0;
    while (done < n) {
      const ssize_t put = ::pwrite(fd_.get(), bytes + done, n - done,
                                   static_cast<off_t>(offset + done));
      if (put > 0) {
        done += static_cast<size_t>(put);
      } else if (put == 0) {
        error_ = EIO;  // a write that moves nothing would loop for ever
        break;
      } else if (errno != EINTR) {
        error_ = errno;
        break;
      }
    }
    return done;
  }

  bool Sync() override { return ::fsync(fd_.get()) == 0 || Fail(errno); }

  bool Truncate(uint64_t length) override {
    const off_t end = static_cast<off_t>(length);
    if (::ftruncate(fd_.get(), end) != 0) return Fail(errno);
    return ::lseek(fd_.get(), end, SEEK_SET) == end || Fail(errno);
  }

  bool Close() override { return fd_.Close() || Fail(errno); }

  std::unique_ptr<FileLock> Lock(LockOutcome* outcome) override {
    *outcome = LockOutcome::kUnsupported;
    int locked = 0;
    do {
      locked = ::flock(fd_.get(), LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
      if (errno == EWOULDBLOCK) *outcome = LockOutcome::kHeldElsewhere;
      return nullptr;
    }
    // The duplicate shares the open file description, and with it the
    // lock, which so outlives this descriptor.
    UniqueFd held(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
    if (!held.valid()) return nullptr;
    *outcome = LockOutcome::kTaken;
    return std::make_unique<PosixFileLock>(std::move(held));
  }

  int error() const override { return error_; }

  // A join opens and closes one part after another: the memory of the one
  // closed last is kept for the next, instead of going back to the heap.
  static void* operator new(size_t size) {
    if (size == sizeof(PosixFile) && spare_ != nullptr) {
      return std::exchange(spare_, nullptr);
    }
    return ::operator new(size);
  }
  static void operator delete(void* block, size_t size) {
    if (size == sizeof(PosixFile) && spare_ == nullptr) {
      spare_ = block;
      return;
    }
    ::operator delete(block);
  }

  int fd() const { return fd_.get(); }
  void set_error(int error) { error_ = error; }

  // Fewer blocks than its length needs.
  static bool Sparse(const struct stat& info) {
    return S_ISREG(info.st_mode) &&
           static_cast<uint64_t>(info.st_blocks) * 512 <
               static_cast<uint64_t>(info.st_size);
  }

  // Whether the file may hold holes: fewer blocks than its length needs,
  // as it was when opened (or as it is now, where that was not taken).
  bool MayHoldHoles() const {
    struct stat now;
    const struct stat* info = &opened_;
    if (!opened_taken_) {
      if (::fstat(fd_.get(), &now) != 0) return false;
      info = &now;
    }
    return Sparse(*info);
  }
  // Known to hold no holes from its status when opened, without a call.
  bool DenseWhenOpened() const { return opened_taken_ && !Sparse(opened_); }

 private:
  // The status is to be taken into opened_ at once.
  struct Taken {};
  PosixFile(UniqueFd fd, Taken) : fd_(std::move(fd)) {}

  bool Fail(int error) {
    error_ = error;
    return false;
  }

  // Reads until n bytes, the end of the file (error() 0) or a failure
  // (error() set); `read` takes where to, how much, and how much is done.
  template <typename ReadCall>
  size_t ReadLoop(void* buffer, size_t n, ReadCall read) {
    error_ = 0;
    auto* bytes = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < n) {
      const ssize_t got = read(bytes + done, n - done, done);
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

  // The status taken at the open the first time `taken` asks, afresh (in
  // *fresh) after; nullptr when fstat fails.
  const struct stat* Status(bool* taken, struct stat* fresh) {
    if (!*taken) {
      *taken = true;
      return &opened_;
    }
    if (::fstat(fd_.get(), fresh) != 0) {
      Fail(errno);
      return nullptr;
    }
    return fresh;
  }

  UniqueFd fd_;
  struct stat opened_;  // read only where opened_taken_
  bool opened_taken_ = false;
  bool length_taken_ = true;
  bool identity_taken_ = true;
  int error_ = 0;
  static void* spare_;
};

void* PosixFile::spare_ = nullptr;

}  // namespace

bool PosixPlatform::Exists(const std::string& name) {
  struct stat info;
  return ::stat(name.c_str(), &info) == 0;
}

bool PosixPlatform::Lookup(const std::string& name, EntryStatus* status) {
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

std::unique_ptr<File> PosixPlatform::OpenForReading(const std::string& name,
                                                    int* error) {
  // O_NONBLOCK: a FIFO or a device must not hold the open; it is refused
  // below, and for a file the flag changes nothing.
  UniqueFd fd(
      ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.valid()) {
    *error = errno;
    return nullptr;
  }
  return PosixFile::Opened(std::move(fd), error);
}

std::unique_ptr<File> PosixPlatform::CreateNewFile(const std::string& name,
                                                   int* error) {
  // Open for reading too: the bytes the result holds can be read back.
  UniqueFd fd(::open(name.c_str(),
                     O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd.valid()) {
    *error = errno;
    return nullptr;
  }
  return std::make_unique<PosixFile>(std::move(fd));
}

namespace {

// The rest of a kernel copy of n bytes whose first call, which gave `put`,
// did not move all of them: going on after short copies and interruptions.
__attribute__((noinline)) KernelCopy CopyRestInKernel(PosixFile& from,
                                                      PosixFile& to, uint64_t n,
                                                      ssize_t put) {
  uint64_t moved = 0;
  for (;;) {
    if (put > 0) {
      moved += static_cast<uint64_t>(put);
      if (moved >= n) return KernelCopy::kDone;
    } else {
      const int error = put == 0 ? 0 : errno;
      if (error != EINTR) {
        if (moved == 0 && (put == 0 || RefusesKernelCopy(error))) {
          // Nothing moved, so the buffered copy can take over from here.
          // Some file systems report 0 for data they hold; the buffered
          // copy finds out whether the part really ended.
          return KernelCopy::kUnsupported;
        }
        if (error == ENOSPC || error == EFBIG || error == EDQUOT) {
          to.set_error(error);
        } else {
          from.set_error(error);
        }
        return KernelCopy::kFailed;
      }
    }
    const size_t chunk =
        static_cast<size_t>(std::min(n - moved, kKernelCopyChunk));
    put = ::copy_file_range(from.fd(), nullptr, to.fd(), nullptr, chunk, 0);
  }
}

}  // namespace

// A source that ends early gives kFailed with error() 0 on both files. A
// failure sets the error on the file it most likely belongs to: a full disk
// or a too large file on `to`, anything else on `from`.
KernelCopy PosixPlatform::CopyInKernel(File& fromFile, File& toFile,
                                       uint64_t n) {
  auto& from = static_cast<PosixFile&>(fromFile);
  auto& to = static_cast<PosixFile&>(toFile);
  from.set_error(0);
  to.set_error(0);
  if (n == 0) return KernelCopy::kDone;
  // Most blocks go in one call.
  const size_t chunk = static_cast<size_t>(std::min(n, kKernelCopyChunk));
  const ssize_t put =
      ::copy_file_range(from.fd(), nullptr, to.fd(), nullptr, chunk, 0);
  if (put > 0 && static_cast<uint64_t>(put) == n) return KernelCopy::kDone;
  return CopyRestInKernel(from, to, n, put);
}

// A clone shares the part's extents with the result (btrfs, XFS and others
// with reflinks): the whole part in one call, nothing copied. Where the file
// system cannot (no reflinks, another device, an offset that is not on a
// block boundary) it refuses before it changes anything, and no position
// moves; the copy block by block takes over.
KernelCopy PosixPlatform::CloneInKernel(File& fromFile, File& toFile,
                                        uint64_t n) {
  auto& from = static_cast<PosixFile&>(fromFile);
  auto& to = static_cast<PosixFile&>(toFile);
  const off_t source = ::lseek(from.fd(), 0, SEEK_CUR);
  const off_t target = ::lseek(to.fd(), 0, SEEK_CUR);
  if (source < 0 || target < 0) return KernelCopy::kUnsupported;
  struct file_clone_range range = {};
  range.src_fd = from.fd();
  range.src_offset = static_cast<uint64_t>(source);
  range.src_length = n;
  range.dest_offset = static_cast<uint64_t>(target);
  if (::ioctl(to.fd(), FICLONERANGE, &range) != 0) {
    return KernelCopy::kUnsupported;
  }
  const off_t end = target + static_cast<off_t>(n);
  if (::lseek(to.fd(), end, SEEK_SET) != end ||
      ::lseek(from.fd(), source + static_cast<off_t>(n), SEEK_SET) < 0) {
    to.set_error(errno);
    return KernelCopy::kFailed;
  }
  return KernelCopy::kDone;
}

namespace {

// SEEK_DATA and SEEK_HOLE move the file's position; it is put back, so
// that the copy goes on from where it was. Apart from DataRange, which
// most parts leave at once, so that it needs no frame of its own.
__attribute__((noinline)) bool SeekDataRange(PosixFile& file, uint64_t offset,
                                             uint64_t* start, uint64_t* end) {
  if (!file.MayHoldHoles()) return false;
  const int fd = file.fd();
  const off_t position = ::lseek(fd, 0, SEEK_CUR);
  if (position < 0) return false;
  const off_t at = static_cast<off_t>(offset);
  off_t data = ::lseek(fd, at, SEEK_DATA);
  off_t hole = data;
  bool known = true;
  if (data < 0) {
    // Nothing but a hole from `offset` to the end.
    struct stat info;
    known = errno == ENXIO && ::fstat(fd, &info) == 0;
    data = hole = known ? std::max(info.st_size, at) : 0;
  } else {
    hole = ::lseek(fd, data, SEEK_HOLE);
    known = hole >= data;
  }
  if (::lseek(fd, position, SEEK_SET) != position) {
    file.set_error(errno);
    return false;
  }
  if (!known) return false;
  *start = static_cast<uint64_t>(data);
  *end = static_cast<uint64_t>(hole);
  return true;
}

}  // namespace

bool PosixPlatform::DataRange(File& fileRef, uint64_t offset, uint64_t* start,
                              uint64_t* end) {
  auto& file = static_cast<PosixFile&>(fileRef);
  return !file.DenseWhenOpened() && SeekDataRange(file, offset, start, end);
}

// The result grows by the hole with ftruncate, which writes nothing where
// the file system keeps holes (and zeros where it does not); the part's
// position moves past it. A failure to grow is a failure of the result,
// as a write's would be.
KernelCopy PosixPlatform::CopyHole(File& fromFile, File& toFile, uint64_t n) {
  auto& from = static_cast<PosixFile&>(fromFile);
  auto& to = static_cast<PosixFile&>(toFile);
  const off_t target = ::lseek(to.fd(), 0, SEEK_CUR);
  if (target < 0) return KernelCopy::kUnsupported;
  const off_t end = target + static_cast<off_t>(n);
  struct stat info;
  if (::fstat(to.fd(), &info) != 0 ||
      (info.st_size < end && ::ftruncate(to.fd(), end) != 0) ||
      ::lseek(to.fd(), end, SEEK_SET) != end) {
    to.set_error(errno);
    return KernelCopy::kFailed;
  }
  if (::lseek(from.fd(), static_cast<off_t>(n), SEEK_CUR) < 0) {
    from.set_error(errno);
    return KernelCopy::kFailed;
  }
  return KernelCopy::kDone;
}

int PosixPlatform::SyncFolderOf(const std::string& fileName) {
  // The data is safe only once the entry naming it is, too; a file system
  // that cannot sync the entry (EINVAL) cannot promise that.
  return SyncFolder(FolderOf(fileName));
}

std::unique_ptr<File> PosixPlatform::OpenForUpdate(const std::string& name,
                                                   int* error) {
  UniqueFd fd(::open(name.c_str(),
                     O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat info;
  if (!fd.valid() || ::fstat(fd.get(), &info) != 0) {
    *error = errno;
    return nullptr;
  }
  if (!S_ISREG(info.st_mode)) {
    *error = kErrorNotRegularFile;
    return nullptr;
  }
  if (::lseek(fd.get(), 0, SEEK_END) < 0) {
    *error = errno;
    return nullptr;
  }
  return std::make_unique<PosixFile>(std::move(fd));
}

int PosixPlatform::Rename(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

bool PosixPlatform::FreeSpace(const std::string& fileName, uint64_t* bytes) {
  const std::string folder = FolderOf(fileName);
  struct statvfs info;
  if (::statvfs(folder.empty() ? "." : folder.c_str(), &info) != 0) {
    return false;
  }
  // Root may write into the blocks kept back from everyone else.
  const uint64_t blocks = ::geteuid() == 0 ? info.f_bfree : info.f_bavail;
  *bytes = blocks * info.f_frsize;
  return true;
}

int PosixPlatform::Remove(const std::string& name) {
  struct stat info;
  if (::lstat(name.c_str(), &info) != 0) return DeleteError(errno);
  // Windows refuses a directory, and a read-only file whoever asks.
  if (S_ISDIR(info.st_mode)) return kErrorPermissionDenied;
  if ((info.st_mode & S_IWUSR) == 0) return kErrorPermissionDenied;
  if (::unlink(name.c_str()) != 0) return DeleteError(errno);
  return 0;
}

bool PosixPlatform::GetAttributes(const std::string& name, uint32_t* attributes,
                                  int* error) {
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

bool PosixPlatform::SetAttributes(const std::string& name,
                                  uint32_t attributes) {
  // The mode is changed through a descriptor of the name itself, so a link
  // put in its place is never followed. A file its owner may not read
  // cannot be opened: that one is changed by name, once the name is seen to
  // be a file.
  UniqueFd fd(OpenEntry(name));
  struct stat info;
  if (!fd.valid() && (errno != EACCES || ::lstat(name.c_str(), &info) != 0)) {
    return false;
  }
  if (fd.valid() && ::fstat(fd.get(), &info) != 0) return false;
  if (!S_ISREG(info.st_mode)) return false;
  const mode_t mode = ModeWith(info.st_mode, attributes);
  return (fd.valid() ? ::fchmod(fd.get(), mode)
                     : ::chmod(name.c_str(), mode)) == 0;
}

AttributeWrite PosixPlatform::SetAttributesIfUnchanged(
    const std::string& name, uint32_t attributes,
    const FileIdentity& expected) {
  // Judged and changed through one descriptor: whatever takes the name
  // after the open is never touched. A file that cannot be read now is no
  // longer the one that was.
  UniqueFd fd(OpenEntry(name));
  if (!fd.valid()) {
    return errno == ELOOP ? AttributeWrite::kChanged  // a link took its place
                          : AttributeWrite::kFailed;
  }
  struct stat info;
  if (::fstat(fd.get(), &info) != 0) return AttributeWrite::kFailed;
  if (!S_ISREG(info.st_mode) || IdentityOf(info) != expected) {
    return AttributeWrite::kChanged;
  }
  return ::fchmod(fd.get(), ModeWith(info.st_mode, attributes)) == 0
             ? AttributeWrite::kDone
             : AttributeWrite::kFailed;
}

}  // namespace plyx::posix
