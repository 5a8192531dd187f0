// Files, attributes and directory listings on Windows, through the W calls
// on \\?\ paths: any name the file system holds, of any length. Each file
// is a Win32 handle, never a C runtime descriptor.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/ascii.h"
#include "platform/text.h"
#include "platform/win32/block_clone.h"
#include "platform/win32/errors.h"
#include "platform/win32/handle.h"
#include "platform/win32/paths.h"
#include "platform/win32/unicode.h"
#include "platform/win32/win32_platform.h"
#include "platform/win32/windows_headers.h"
// After <windows.h>, whose types it uses.
#include <winioctl.h>

namespace plyx {
namespace win32 {
namespace {

// One ReadFile or WriteFile moves at most this much.
constexpr DWORD kTransferChunk = DWORD{1} << 30;

constexpr DWORD kShareAll =
    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The attributes SetFileAttributes may change; the others describe the
// file and are never written.
constexpr DWORD kSettableAttributes =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
    FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE |
    FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

int64_t TimeValue(const FILETIME& time) {
  return static_cast<int64_t>(static_cast<uint64_t>(time.dwHighDateTime) << 32 |
                              time.dwLowDateTime);
}

// Which file an open handle leads to: the 128-bit file ID where the file
// system has one, else the volume serial and file index; and the state of
// its contents. The same function serves every side of a comparison.
bool IdentityOfHandle(HANDLE handle, FileIdentity* identity,
                      DWORD* attributes = nullptr) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return false;
  FileIdentity found;
  found.volume = info.dwVolumeSerialNumber;
  found.fileLow =
      static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
  found.size =
      static_cast<uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
  found.modified = TimeValue(info.ftLastWriteTime);
  FILE_ID_INFO id;
  if (GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id)) {
    found.volume = id.VolumeSerialNumber;
    static_assert(sizeof id.FileId.Identifier == 16, "a 128-bit file ID");
    std::memcpy(&found.fileLow, id.FileId.Identifier, 8);
    std::memcpy(&found.fileHigh, id.FileId.Identifier + 8, 8);
  }
  // The change time covers renames and attribute changes too; where the
  // file system keeps none it stays 0 on both sides.
  FILE_BASIC_INFO basic;
  if (GetFileInformationByHandleEx(handle, FileBasicInfo, &basic,
                                   sizeof basic)) {
    found.changed = basic.ChangeTime.QuadPart;
  }
  *identity = found;
  if (attributes != nullptr) *attributes = info.dwFileAttributes;
  return true;
}

// A handle that shares the file for reading alone: while it is open no
// other process may write or delete the file.
class Win32FileLock final : public FileLock {
 public:
  explicit Win32FileLock(HANDLE handle) : handle_(handle) {}

 private:
  UniqueHandle handle_;
};

class Win32File final : public File {
 public:
  // `writable`: opened to be written, and shared for reading only.
  Win32File(HANDLE handle, bool writable)
      : handle_(handle), writable_(writable) {}
  ~Win32File() override {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }

  bool Length(uint64_t* length) override {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(handle_, &size)) return Fail();
    *length = static_cast<uint64_t>(size.QuadPart);
    return true;
  }

  bool Identify(FileIdentity* identity) override {
    if (!IdentityOfHandle(handle_, identity)) return Fail();
    return true;
  }

  size_t Read(void* buffer, size_t n) override {
    return ReadLoop(buffer, n, nullptr);
  }

  size_t ReadAt(void* buffer, size_t n, uint64_t offset) override {
    // A read at an offset moves the file pointer of a handle opened for
    // synchronous reads; the position the other reads go on from is kept.
    LARGE_INTEGER zero = {};
    LARGE_INTEGER position = {};
    if (!SetFilePointerEx(handle_, zero, &position, FILE_CURRENT)) {
      Fail();
      return 0;
    }
    const size_t done = ReadLoop(buffer, n, &offset);
    SetFilePointerEx(handle_, position, nullptr, FILE_BEGIN);
    return done;
  }

  size_t Write(const void* buffer, size_t n) override {
    return WriteLoop(buffer, n, nullptr);
  }

  size_t WriteAt(const void* buffer, size_t n, uint64_t offset) override {
    // As ReadAt: the position the other writes go on from is kept.
    LARGE_INTEGER zero = {};
    LARGE_INTEGER position = {};
    if (!SetFilePointerEx(handle_, zero, &position, FILE_CURRENT)) {
      Fail();
      return 0;
    }
    const size_t done = WriteLoop(buffer, n, &offset);
    SetFilePointerEx(handle_, position, nullptr, FILE_BEGIN);
    return done;
  }

  bool Sync() override {
    if (!FlushFileBuffers(handle_)) return Fail();
    return true;
  }

  bool Truncate(uint64_t length) override {
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(length);
    if (!SetFilePointerEx(handle_, end, nullptr, FILE_BEGIN) ||
        !SetEndOfFile(handle_)) {
      return Fail();
    }
    return true;
  }

  bool Close() override {
    const HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    if (handle == INVALID_HANDLE_VALUE) {
      error_ = EBADF;
      return false;
    }
    if (!CloseHandle(handle)) return Fail();
    return true;
  }

  std::unique_ptr<FileLock> Lock(LockOutcome* outcome) override {
    *outcome = LockOutcome::kUnsupported;
    HANDLE held = INVALID_HANDLE_VALUE;
    if (writable_) {
      // This handle's sharing already keeps others from writing and
      // deleting; a second handle of the same open file keeps it so.
      const HANDLE self = GetCurrentProcess();
      if (!DuplicateHandle(self, handle_, self, &held, 0, FALSE,
                           DUPLICATE_SAME_ACCESS)) {
        return nullptr;
      }
    } else {
      // Refused while any other handle may write the file.
      held = ReOpenFile(handle_, GENERIC_READ, FILE_SHARE_READ, 0);
      if (held == INVALID_HANDLE_VALUE) {
        if (GetLastError() == ERROR_SHARING_VIOLATION) {
          *outcome = LockOutcome::kHeldElsewhere;
        }
        return nullptr;
      }
    }
    *outcome = LockOutcome::kTaken;
    return std::make_unique<Win32FileLock>(held);
  }

  int error() const override { return error_; }

  HANDLE handle() const { return handle_; }
  void set_error(int error) { error_ = error; }

 private:
  // A transfer at `offset` of a handle opened for synchronous transfers.
  static OVERLAPPED At(uint64_t offset) {
    OVERLAPPED where = {};
    where.Offset = static_cast<DWORD>(offset);
    where.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return where;
  }

  // The next transfer of a loop that has moved `done` of n bytes: its
  // size, at most kTransferChunk, and where it goes: the file pointer
  // (nullptr), or *where, set to `*offset + done`.
  static DWORD Chunk(size_t n, size_t done) {
    return static_cast<DWORD>(std::min<size_t>(n - done, kTransferChunk));
  }
  static OVERLAPPED* Where(const uint64_t* offset, size_t done,
                           OVERLAPPED* where) {
    if (offset == nullptr) return nullptr;
    *where = At(*offset + done);
    return where;
  }

  // Writes n bytes, or until a failure (error() set, ENOSPC for a write
  // that moved nothing); at the file pointer, or at `*offset` when given.
  size_t WriteLoop(const void* buffer, size_t n, const uint64_t* offset) {
    const char* at = static_cast<const char*>(buffer);
    size_t done = 0;
    while (done < n) {
      OVERLAPPED where;
      DWORD put = 0;
      if (!WriteFile(handle_, at + done, Chunk(n, done), &put,
                     Where(offset, done, &where))) {
        Fail();
        break;
      }
      if (put == 0) {
        // Nothing moved and no error: only a full disk does that.
        error_ = ENOSPC;
        break;
      }
      done += put;
    }
    return done;
  }

  // Reads until n bytes, the end of the file (error() 0) or a failure
  // (error() set); from the file pointer, or from `*offset` when given.
  size_t ReadLoop(void* buffer, size_t n, const uint64_t* offset) {
    error_ = 0;
    char* at = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < n) {
      OVERLAPPED where;
      DWORD got = 0;
      if (!ReadFile(handle_, at + done, Chunk(n, done), &got,
                    Where(offset, done, &where))) {
        if (GetLastError() != ERROR_HANDLE_EOF) Fail();
        break;
      }
      if (got == 0) break;  // end of file
      done += got;
    }
    return done;
  }

  bool Fail() {
    error_ = ErrorNumberFromWin32(GetLastError());
    return false;
  }

  HANDLE handle_;
  bool writable_;
  int error_ = 0;
};

// A listing of the entries whose own name matches the pattern. The first
// match is looked for when it is made, so that a listing without one is no
// listing at all.
class FindListing final : public DirectoryListing {
 public:
  FindListing(HANDLE find, const WIN32_FIND_DATAW& first, std::wstring pattern)
      : find_(find), current_(first), pattern_(std::move(pattern)) {
    have_current_ = Matches() || Advance();
  }
  ~FindListing() override { FindClose(find_); }
  FindListing(const FindListing&) = delete;
  FindListing& operator=(const FindListing&) = delete;

  bool empty() const { return !have_current_; }

  bool Next(std::string* name) override {
    if (!have_current_) return false;
    *name = Narrow(current_.cFileName);
    have_current_ = Advance();
    return true;
  }

 private:
  bool Matches() const {
    const std::wstring_view name = current_.cFileName;
    return name != L"." && name != L".." && MatchesWildcard(pattern_, name);
  }
  bool Advance() {
    while (FindNextFileW(find_, &current_)) {
      if (Matches()) return true;
    }
    return false;
  }

  HANDLE find_;
  WIN32_FIND_DATAW current_;
  std::wstring pattern_;
  bool have_current_ = false;
};

// Whether what the name leads to can be opened at all (a link that
// dangles cannot).
bool Resolves(const std::wstring& path) {
  UniqueHandle handle(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll,
                                  nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return handle.valid();
}

// The name as the W calls take it; false, with *error set, for one that
// cannot be made or that names a device, which is never opened.
bool FileOnDisk(const std::string& name, NativePath* native, int* error) {
  *native = ToNativePath(name);
  if (native->error != 0) {
    *error = ErrorNumberFromWin32(native->error);
    return false;
  }
  if (native->device) {
    *error = kErrorNotRegularFile;
    return false;
  }
  return true;
}

// The entry itself, never what a link leads to, open for its attributes;
// an invalid handle for a device or anything but a file on disk.
HANDLE OpenEntryAttributes(const std::string& name) {
  const NativePath native = ToNativePath(name);
  if (native.error != 0 || native.device) return INVALID_HANDLE_VALUE;
  UniqueHandle handle(CreateFileW(
      native.path.c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
      kShareAll, nullptr, OPEN_EXISTING,
      FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle.valid() || GetFileType(handle.get()) != FILE_TYPE_DISK) {
    return INVALID_HANDLE_VALUE;
  }
  return handle.release();
}

// A folder's read-only bit marks a customised folder; a link is no file of
// this folder. Neither is ever changed.
bool IsPlainFile(DWORD attributes) {
  return (attributes &
          (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

bool WriteBasicAttributes(HANDLE handle, uint32_t attributes) {
  FILE_BASIC_INFO change = {};  // times of 0 stay as they are
  change.FileAttributes = attributes & kSettableAttributes;
  if (change.FileAttributes == 0) change.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  return SetFileInformationByHandle(handle, FileBasicInfo, &change,
                                    sizeof change) != 0;
}

}  // namespace

std::unique_ptr<File> Win32Platform::OpenForReading(const std::string& name,
                                                    int* error) {
  NativePath native;
  if (!FileOnDisk(name, &native, error)) return nullptr;
  // A folder does not open without backup semantics, so it fails here
  // with the system's own refusal.
  UniqueHandle handle(CreateFileW(
      native.path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
      nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!handle.valid()) {
    *error = ErrorNumberFromWin32(GetLastError());
    return nullptr;
  }
  // A pipe, a console or another device behind the name is never read.
  if (GetFileType(handle.get()) != FILE_TYPE_DISK) {
    *error = kErrorNotRegularFile;
    return nullptr;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(handle.get(), &info) &&
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    *error = EISDIR;
    return nullptr;
  }
  return std::make_unique<Win32File>(handle.release(), false);
}

namespace {

// A file on disk opened for reading and writing, that others may read but
// neither write nor delete while it is open; nullptr and *error when it
// cannot be had so.
UniqueHandle OpenForWriting(const std::string& name, DWORD disposition,
                            DWORD flags, int* error) {
  NativePath native;
  if (!FileOnDisk(name, &native, error)) return UniqueHandle();
  UniqueHandle handle(CreateFileW(native.path.c_str(),
                                  GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                  nullptr, disposition, flags, nullptr));
  if (!handle.valid()) {
    // Another program has it open for writing, as another run of plyx
    // has its result.
    const DWORD code = GetLastError();
    *error = code == ERROR_SHARING_VIOLATION ? kErrorInUse
                                             : ErrorNumberFromWin32(code);
    return UniqueHandle();
  }
  if (GetFileType(handle.get()) != FILE_TYPE_DISK) {
    *error = kErrorNotRegularFile;
    return UniqueHandle();
  }
  return handle;
}

}  // namespace

std::unique_ptr<File> Win32Platform::CreateNewFile(const std::string& name,
                                                   int* error) {
  // CREATE_NEW fails for any entry of that name, a dangling link
  // included, so nothing is ever written through a link. This handle reads
  // back the bytes the result holds.
  UniqueHandle handle =
      OpenForWriting(name, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, error);
  if (!handle.valid()) return nullptr;
  return std::make_unique<Win32File>(handle.release(), true);
}

std::unique_ptr<File> Win32Platform::OpenForUpdate(const std::string& name,
                                                   int* error) {
  // The entry itself: a link is no file to update.
  UniqueHandle handle =
      OpenForWriting(name, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, error);
  if (!handle.valid()) return nullptr;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle.get(), &info) ||
      (info.dwFileAttributes &
       (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    *error = kErrorNotRegularFile;
    return nullptr;
  }
  LARGE_INTEGER zero = {};
  if (!SetFilePointerEx(handle.get(), zero, nullptr, FILE_END)) {
    *error = ErrorNumberFromWin32(GetLastError());
    return nullptr;
  }
  return std::make_unique<Win32File>(handle.release(), true);
}

int Win32Platform::Rename(const std::string& from, const std::string& to) {
  const NativePath source = ToNativePath(from);
  const NativePath target = ToNativePath(to);
  if (source.error != 0) return ErrorNumberFromWin32(source.error);
  if (target.error != 0) return ErrorNumberFromWin32(target.error);
  if (source.device || target.device) return kErrorNotRegularFile;
  if (!MoveFileExW(source.path.c_str(), target.path.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return ErrorNumberFromWin32(GetLastError());
  }
  return 0;
}

bool Win32Platform::FreeSpace(const std::string& fileName, uint64_t* bytes) {
  const size_t start = NameStart(fileName);
  const NativePath folder =
      ToNativePath(start == 0 ? std::string(".") : fileName.substr(0, start));
  if (folder.error != 0 || folder.device) return false;
  ULARGE_INTEGER available;
  if (!GetDiskFreeSpaceExW(folder.path.c_str(), &available, nullptr, nullptr)) {
    return false;
  }
  *bytes = available.QuadPart;
  return true;
}

bool Win32Platform::Lookup(const std::string& name, EntryStatus* status) {
  const NativePath native = ToNativePath(name);
  if (native.error != 0) return false;
  *status = EntryStatus();
  if (native.device) {
    status->resolved = true;
    status->kind = EntryKind::kOther;
    return true;
  }
  const DWORD attributes = GetFileAttributesW(native.path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  status->link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  UniqueHandle handle(CreateFileW(native.path.c_str(), FILE_READ_ATTRIBUTES,
                                  kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle.valid()) return true;
  DWORD targetAttributes = 0;
  if (!IdentityOfHandle(handle.get(), &status->identity, &targetAttributes)) {
    return true;
  }
  status->resolved = true;
  status->kind =
      (targetAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryKind::kDirectory
      : GetFileType(handle.get()) == FILE_TYPE_DISK      ? EntryKind::kRegular
                                                         : EntryKind::kOther;
  return true;
}

bool Win32Platform::Exists(const std::string& name) {
  const NativePath native = ToNativePath(name);
  if (native.error != 0) return false;
  if (native.device) return true;
  const DWORD attributes = GetFileAttributesW(native.path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 ||
         Resolves(native.path);
}

int Win32Platform::Remove(const std::string& name) {
  const NativePath native = ToNativePath(name);
  if (native.error != 0) return ErrorNumberFromWin32(native.error);
  if (native.device) return kErrorNotRegularFile;
  // A link goes as a link; its target stays.
  if (!DeleteFileW(native.path.c_str())) {
    return DeleteErrorFromWin32(GetLastError());
  }
  return 0;
}

bool Win32Platform::GetAttributes(const std::string& name, uint32_t* attributes,
                                  int* error) {
  const NativePath native = ToNativePath(name);
  if (native.error != 0) {
    *error = ErrorNumberFromWin32(native.error);
    return false;
  }
  if (native.device) {
    *error = kErrorNotRegularFile;
    return false;
  }
  const DWORD found = GetFileAttributesW(native.path.c_str());
  if (found == INVALID_FILE_ATTRIBUTES) {
    *error = ErrorNumberFromWin32(GetLastError());
    return false;
  }
  *attributes = found;
  return true;
}

bool Win32Platform::SetAttributes(const std::string& name,
                                  uint32_t attributes) {
  // The entry itself is opened, never what a link leads to, and it is
  // judged and changed through that one handle.
  UniqueHandle handle(OpenEntryAttributes(name));
  if (!handle.valid()) return false;
  FILE_BASIC_INFO basic;
  if (!GetFileInformationByHandleEx(handle.get(), FileBasicInfo, &basic,
                                    sizeof basic) ||
      !IsPlainFile(basic.FileAttributes)) {
    return false;
  }
  return WriteBasicAttributes(handle.get(), attributes);
}

AttributeWrite Win32Platform::SetAttributesIfUnchanged(
    const std::string& name, uint32_t attributes,
    const FileIdentity& expected) {
  // Judged and changed through one handle: whatever takes the name after
  // the open is never touched.
  UniqueHandle handle(OpenEntryAttributes(name));
  if (!handle.valid()) return AttributeWrite::kFailed;
  FileIdentity now;
  DWORD found = 0;
  if (!IdentityOfHandle(handle.get(), &now, &found)) {
    return AttributeWrite::kFailed;
  }
  if (!IsPlainFile(found) || now != expected) return AttributeWrite::kChanged;
  return WriteBasicAttributes(handle.get(), attributes)
             ? AttributeWrite::kDone
             : AttributeWrite::kFailed;
}

std::unique_ptr<DirectoryListing> Win32Platform::ListDirectory(
    const std::string& folder, const std::string& pattern) {
  const NativePath native = ToNativePath(folder.empty() ? "." : folder);
  if (native.error != 0 || native.device) return nullptr;
  const std::wstring widePattern = Widen(pattern);
  std::wstring search = native.path;
  if (search.empty() || search.back() != L'\\') search += L'\\';
  search += widePattern;
  WIN32_FIND_DATAW first;
  const HANDLE find = FindFirstFileExW(search.c_str(), FindExInfoBasic, &first,
                                       FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return nullptr;
  auto listing = std::make_unique<FindListing>(find, first, widePattern);
  if (listing->empty()) return nullptr;
  return listing;
}

bool Win32Platform::NamesEndingIn(const std::string& folder,
                                  const std::vector<std::string>& suffixes,
                                  std::vector<std::string>* names, int* error) {
  names->clear();
  const EndingSet endings(suffixes, true);
  const NativePath native = ToNativePath(folder.empty() ? "." : folder);
  if (native.error != 0 || native.device) {
    *error = native.device ? ENOTDIR : ErrorNumberFromWin32(native.error);
    return false;
  }
  std::wstring search = native.path;
  if (search.empty() || search.back() != L'\\') search += L'\\';
  search += L'*';
  WIN32_FIND_DATAW entry;
  const HANDLE find = FindFirstFileExW(search.c_str(), FindExInfoBasic, &entry,
                                       FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) {
    // Only an empty folder (a drive's root has no "." either) has nothing.
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND) return true;
    *error = ErrorNumberFromWin32(code);
    return false;
  }
  struct FindCloser {
    HANDLE find;
    ~FindCloser() { FindClose(find); }
  } closer{find};
  do {
    const std::string name = Narrow(entry.cFileName);
    if (endings.Ends(name)) names->push_back(name);
  } while (FindNextFileW(find, &entry));
  const DWORD code = GetLastError();
  if (code == ERROR_NO_MORE_FILES) return true;
  *error = ErrorNumberFromWin32(code);
  return false;
}

KernelCopy Win32Platform::CloneInKernel(File& fromFile, File& toFile,
                                        uint64_t n) {
  auto& from = static_cast<Win32File&>(fromFile);
  auto& to = static_cast<Win32File&>(toFile);
  int error = 0;
  const KernelCopy result = CloneRange(from.handle(), to.handle(), n, &error);
  if (result == KernelCopy::kFailed) to.set_error(error);
  return result;
}

// Only a file marked sparse can hold holes; for any other the question is
// not asked. Where the file system or wine cannot answer, the part is
// copied whole.
bool Win32Platform::DataRange(File& fileRef, uint64_t offset, uint64_t* start,
                              uint64_t* end) {
  auto& file = static_cast<Win32File&>(fileRef);
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file.handle(), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_SPARSE_FILE) == 0) {
    return false;
  }
  const uint64_t size =
      static_cast<uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
  if (offset >= size) {
    *start = *end = size;
    return true;
  }
  FILE_ALLOCATED_RANGE_BUFFER asked;
  asked.FileOffset.QuadPart = static_cast<LONGLONG>(offset);
  asked.Length.QuadPart = static_cast<LONGLONG>(size - offset);
  // The first range is all that is needed; more may be there.
  FILE_ALLOCATED_RANGE_BUFFER first = {};
  DWORD returned = 0;
  if (!DeviceIoControl(file.handle(), FSCTL_QUERY_ALLOCATED_RANGES, &asked,
                       sizeof asked, &first, sizeof first, &returned,
                       nullptr) &&
      GetLastError() != ERROR_MORE_DATA) {
    return false;
  }
  if (returned < sizeof first) {
    *start = *end = size;  // nothing but a hole from here
    return true;
  }
  const uint64_t from = static_cast<uint64_t>(first.FileOffset.QuadPart);
  *start = std::max(from, offset);
  *end = std::min(from + static_cast<uint64_t>(first.Length.QuadPart), size);
  if (*end < *start) *end = *start;
  return true;
}

// The result is marked sparse, then grows by the hole without a byte
// written; the part's file pointer moves past it.
KernelCopy Win32Platform::CopyHole(File& fromFile, File& toFile, uint64_t n) {
  auto& from = static_cast<Win32File&>(fromFile);
  auto& to = static_cast<Win32File&>(toFile);
  DWORD returned = 0;
  if (!DeviceIoControl(to.handle(), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0,
                       &returned, nullptr)) {
    return KernelCopy::kUnsupported;
  }
  LARGE_INTEGER step;
  step.QuadPart = static_cast<LONGLONG>(n);
  if (!SetFilePointerEx(to.handle(), step, nullptr, FILE_CURRENT) ||
      !SetEndOfFile(to.handle())) {
    to.set_error(ErrorNumberFromWin32(GetLastError()));
    return KernelCopy::kFailed;
  }
  if (!SetFilePointerEx(from.handle(), step, nullptr, FILE_CURRENT)) {
    from.set_error(ErrorNumberFromWin32(GetLastError()));
    return KernelCopy::kFailed;
  }
  return KernelCopy::kDone;
}

}  // namespace win32
}  // namespace plyx
