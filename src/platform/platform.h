// The seam between plyx's logic and the operating system.
//
// Everything the program needs from the OS goes through one Platform object:
// the argument list, the two console streams, key input, code-page
// conversion, the registry, files, directory listings, the clock, memory and
// process exit. The real implementation for the OS is picked by the build
// (posix/ or win32/); unit tests install an in-memory fake.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/held_text.h"

namespace plyx {

// Error numbers as the C runtime reports them; the program tells only these
// apart, every other value is passed on to ErrorText.
inline constexpr int kErrorNoEntry = 2;            // ENOENT
inline constexpr int kErrorPermissionDenied = 13;  // EACCES
inline constexpr int kErrorExists = 17;            // EEXIST
inline constexpr int kErrorNotDirectory = 20;      // ENOTDIR
// The program's own, beside the runtime's: a name that leads to a FIFO, a
// device, a socket or the like, where only a file on disk will do.
inline constexpr int kErrorNotRegularFile = 0x10000;
// The program's own: another program holds the file so that it may be
// neither written nor deleted now (on Windows, a sharing violation).
inline constexpr int kErrorInUse = 0x10001;

// Attribute bits as GetFileAttributes reports them.
inline constexpr uint32_t kAttributeReadOnly = 0x1;
inline constexpr uint32_t kAttributeDirectory = 0x10;
inline constexpr uint32_t kAttributeReparsePoint = 0x400;  // a link

// Which file a name or an open handle leads to, and the state of its
// contents when it was looked at. Times are in the platform's own units.
struct FileIdentity {
  uint64_t volume = 0;
  uint64_t fileLow = 0;  // inode, or the low half of a 128-bit file ID
  uint64_t fileHigh = 0;
  uint64_t size = 0;
  int64_t modified = 0;  // last write of the contents
  int64_t changed = 0;   // last change of the contents or the entry

  bool SameFile(const FileIdentity& other) const {
    return volume == other.volume && fileLow == other.fileLow &&
           fileHigh == other.fileHigh;
  }
  // The same file with the same contents; its entry may have changed (a
  // new attribute, a new name), as the change time tells.
  bool SameContents(const FileIdentity& other) const {
    return SameFile(other) && size == other.size && modified == other.modified;
  }
  // The same file, and nothing about it changed in between.
  bool operator==(const FileIdentity& other) const {
    return SameFile(other) && size == other.size &&
           modified == other.modified && changed == other.changed;
  }
  bool operator!=(const FileIdentity& other) const { return !(*this == other); }
};

enum class EntryKind {
  kRegular,  // a file on disk
  kDirectory,
  kOther,  // a FIFO, a device, a socket, ...
};

// What a name in the file system stands for.
struct EntryStatus {
  // The name itself is a symbolic link (or, on Windows, another reparse
  // point that leads elsewhere).
  bool link = false;
  // What the name leads to exists; false for a dangling link only.
  bool resolved = false;
  // Of what the name leads to, when resolved.
  EntryKind kind = EntryKind::kOther;
  FileIdentity identity;
};

// A hold on a file that keeps every other run of the program from writing
// or deleting it; it lasts while this object does, or until the process
// ends, however it ends.
class FileLock {
 public:
  virtual ~FileLock() = default;
};

// Result of File::Lock.
enum class LockOutcome {
  kTaken,
  kHeldElsewhere,  // another process holds it
  kUnsupported,    // the file system keeps no such locks; nothing is held
};

// An open file. Destroying it closes it if Close() was not called, so every
// path out of a procedure releases what it opened.
class File {
 public:
  virtual ~File() = default;
  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // The file's length in bytes; false (and error()) if it cannot be taken.
  virtual bool Length(uint64_t* length) = 0;
  // Which file this is, now; false (and error()) if it cannot be told.
  virtual bool Identify(FileIdentity* identity) = 0;
  // Reads up to n bytes, retrying short reads; returns the count read. Fewer
  // than n means end of file (error() == 0) or a failure (error() != 0).
  virtual size_t Read(void* buffer, size_t n) = 0;
  // Reads up to n bytes from `offset` without moving the position the other
  // reads go on from; returns the count read, as Read does.
  virtual size_t ReadAt(void* buffer, size_t n, uint64_t offset) = 0;
  // Writes n bytes, retrying short writes; returns the count written. Fewer
  // than n is a failure with error() set.
  virtual size_t Write(const void* buffer, size_t n) = 0;
  // Writes n bytes at `offset`, past the end too, without moving the
  // position the other writes go on from; returns the count written, as
  // Write does.
  virtual size_t WriteAt(const void* buffer, size_t n, uint64_t offset) = 0;
  // Forces what was written, and the file's own metadata, onto stable
  // storage; the entry that names it is Platform::SyncFolderOf's.
  virtual bool Sync() = 0;
  // Cuts the file to its first `length` bytes; writes go on from there.
  virtual bool Truncate(uint64_t length) = 0;
  // Closes the file and reports whether everything written reached the OS.
  virtual bool Close() = 0;
  // An exclusive hold on this file, which outlasts Close(): nullptr unless
  // *outcome is kTaken. A file opened only for reading is held as well,
  // and then tells whether another process writes it.
  virtual std::unique_ptr<FileLock> Lock(LockOutcome* outcome) = 0;
  // The error number of the last failed operation, 0 if none failed.
  virtual int error() const = 0;
};

// A listing of directory entries, produced in the order the platform yields.
class DirectoryListing {
 public:
  virtual ~DirectoryListing() = default;
  // The next entry's bare name; false at the end.
  virtual bool Next(std::string* name) = 0;
};

// An open registry key under HKEY_CURRENT_USER.
class RegistryKey {
 public:
  virtual ~RegistryKey() = default;
  // The raw data of a value, whatever its type; nullopt when it is missing
  // or cannot be read.
  virtual std::optional<std::vector<uint8_t>> QueryValue(
      const std::string& name) = 0;
  // Stores a REG_DWORD value; false when it could not be stored.
  virtual bool SetDword(const std::string& name, uint32_t value) = 0;
};

// Result of Platform::SetAttributesIfUnchanged.
enum class AttributeWrite {
  kDone,
  kChanged,  // the name leads to another file, or this one has changed
  kFailed,   // nothing was changed
};

// Result of Platform::CopyInKernel.
enum class KernelCopy {
  kDone,         // all n bytes were moved
  kUnsupported,  // nothing moved; the caller copies through its buffer
  kFailed,       // a read or write failed or came up short; error() tells
};

// Work handed to a thread beside the caller's. Jobs run one at a time, in
// the order they were posted.
class Worker {
 public:
  virtual ~Worker() = default;
  virtual void Post(std::function<void()> job) = 0;
  // Returns once no more than `pending` of the jobs posted so far have yet
  // to finish; Wait(0) once every one has.
  virtual void Wait(size_t pending = 0) = 0;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // Process.
  // The argument list as the OS split the command line, [0] the program.
  virtual const std::vector<std::string>& Arguments() = 0;
  // Flushes both streams and ends the process.
  [[noreturn]] virtual void Exit(int status) = 0;

  // Console.
  // Standard output. A console may hold the text until FlushOut, ReadKey,
  // WriteErr or Exit; files and pipes buffer as the C runtime does.
  virtual void WriteOut(std::string_view text) = 0;
  // Where standard output is held as it is, byte for byte, until FlushOut
  // or the end: text added there is as good as text through WriteOut, and
  // a join adds a few texts for every part. nullptr where WriteOut changes
  // the text or passes it on at once.
  HeldText* verbatimOut() const { return verbatimOut_; }
  // Shows what standard output holds for a console, before the program
  // does something the user waits for. Text held as it is stays until
  // there is a block of it: a join asks at every part.
  void FlushOut() {
    if (verbatimOut_ == nullptr || verbatimOut_->size() >= verbatimBlock_) {
      PassOnOut();
    }
  }
  // The error stream; standard output is flushed first so that both keep
  // the order in which they were printed.
  virtual void WriteErr(std::string_view text) = 0;
  // One key press from the console itself, echoed there. A key without a
  // character gives 0 or 224 and then, at the next call, its scan code.
  // -1 when there is no console or it cannot be read.
  virtual int ReadKey() = 0;
  // True when the next ReadKey returns the second code of a key at once,
  // without reading the console.
  virtual bool KeyCodePending() = 0;
  // Throws away keys typed ahead of a question, so that none can answer it.
  virtual void DiscardTypeAhead() = 0;
  // A text converted for showing on the console.
  virtual std::string ToConsoleText(std::string_view text) = 0;
  // The same, added to the end of `shown`.
  virtual void AppendConsoleText(std::string& shown, std::string_view text) {
    shown += ToConsoleText(text);
  }

  // Registry, HKEY_CURRENT_USER. path is like "Software\\Tessaro\\Plyx".
  // OpenKey opens an existing key only; CreateKey creates missing levels.
  virtual std::unique_ptr<RegistryKey> OpenKey(const std::string& path) = 0;
  virtual std::unique_ptr<RegistryKey> CreateKey(const std::string& path) = 0;

  // File system. Names are handed over exactly as the user gave them.
  // True when what the name leads to exists (directories included).
  virtual bool Exists(const std::string& name) = 0;
  // True when the name stands for a device whatever its folder holds, as a
  // DOS device name does on Windows (CON, nul.txt, COM1.bin.001, ...).
  virtual bool NamesDevice(const std::string& /*name*/) { return false; }
  // What the name stands for; false when nothing has this name, not even a
  // dangling link, or it cannot be looked up.
  virtual bool Lookup(const std::string& name, EntryStatus* status) = 0;
  // The name as the file system will take it (Windows drops trailing dots
  // and blanks of each component); elsewhere the name itself.
  virtual std::string NameAsOpened(const std::string& name) { return name; }
  // Where the last component of `name` begins for the file system
  // (name_rules.h: WindowsNameStart on Windows, PosixNameStart elsewhere).
  virtual size_t NameStart(const std::string& name) = 0;
  // A bare name as the file system tells names apart: two names with the
  // same key are one file's (Windows ignores letter case; POSIX does not).
  virtual std::string NameKey(std::string_view name) {
    return std::string(name);
  }
  // Opens a file on disk, or what a link leads to, for reading raw bytes.
  // Never waits on a FIFO or device: anything but a file or folder fails
  // with kErrorNotRegularFile, a folder with the platform's own error.
  // nullptr and *error set when it cannot be opened.
  virtual std::unique_ptr<File> OpenForReading(const std::string& name,
                                               int* error) = 0;
  // Creates a new, empty file for writing raw bytes, and for reading back
  // what it holds (ReadAt), that no other program may write while it is
  // open. Fails with kErrorExists when anything has
  // the name already, a dangling link included; never follows a link.
  virtual std::unique_ptr<File> CreateNewFile(const std::string& name,
                                              int* error) = 0;
  // Moves n bytes from the current position of `from` to the end of `to`
  // without a user-space buffer, where the OS can do that for this pair.
  virtual KernelCopy CopyInKernel(File& from, File& to, uint64_t n) = 0;
  // Makes the first n bytes of `from`, which has not been read yet, the
  // end of `to` by sharing them (a reflink or block clone) where the file
  // system can; both positions move past them. kUnsupported changes
  // nothing.
  virtual KernelCopy CloneInKernel(File& /*from*/, File& /*to*/,
                                   uint64_t /*n*/) {
    return KernelCopy::kUnsupported;
  }
  // Where the next data of `file` lies from `offset` on, for copying a
  // sparse file as it is: [*start, *end) holds data, and the bytes from
  // `offset` to *start are a hole, which reads as zeros (*start and *end
  // are the file's length when nothing but a hole follows). False when the
  // file holds no holes or the file system cannot tell: then every byte
  // counts as data. The position the reads go on from does not move.
  virtual bool DataRange(File& /*file*/, uint64_t /*offset*/,
                         uint64_t* /*start*/, uint64_t* /*end*/) {
    return false;
  }
  // Moves the position of `from` past n bytes of a hole, and makes n bytes
  // at the end of `to` a hole that reads as zeros, writing nothing where
  // its file system can; its position moves past them. kUnsupported
  // changes nothing: the caller copies the zeros.
  virtual KernelCopy CopyHole(File& /*from*/, File& /*to*/, uint64_t /*n*/) {
    return KernelCopy::kUnsupported;
  }
  // Forces the entry that names `fileName` in its folder onto stable
  // storage; 0, or the error number.
  virtual int SyncFolderOf(const std::string& fileName) = 0;
  // An existing file on disk, never what a link leads to, open for reading
  // and writing, with writes going on at its end; nullptr and *error set
  // when it cannot be opened so.
  virtual std::unique_ptr<File> OpenForUpdate(const std::string& name,
                                              int* error) = 0;
  // Gives `from` the name `to`, in one step, replacing what had it; 0, or
  // the error number.
  virtual int Rename(const std::string& from, const std::string& to) = 0;
  // The bytes this user may still write on the disk that holds
  // `fileName`'s folder; false when it cannot be told.
  virtual bool FreeSpace(const std::string& fileName, uint64_t* bytes) = 0;
  // 0 when the file was deleted, else the error number. A link is removed
  // as a link. A file that another program holds open or locked, or that
  // a read-only medium keeps, is refused with kErrorPermissionDenied.
  virtual int Remove(const std::string& name) = 0;
  // The attributes of the name itself (a link's own, never its target's);
  // false (and *error) when they cannot be read.
  virtual bool GetAttributes(const std::string& name, uint32_t* attributes,
                             int* error) = 0;
  // Changes the attributes of a file on disk; never of what a link leads
  // to, and never of a folder. False when nothing was changed.
  virtual bool SetAttributes(const std::string& name, uint32_t attributes) = 0;
  // The same, through a handle of the very file the name leads to now, and
  // only while that file is still `expected` (FileIdentity ==): a file put
  // in its place meanwhile keeps its attributes.
  virtual AttributeWrite SetAttributesIfUnchanged(
      const std::string& name, uint32_t attributes,
      const FileIdentity& expected) = 0;
  // Entries of `folder` (empty: the current directory) whose own name
  // matches a wildcard pattern of '*' and '?'; never "." or "..". nullptr
  // when the listing cannot be opened or nothing matches.
  virtual std::unique_ptr<DirectoryListing> ListDirectory(
      const std::string& folder, const std::string& pattern) = 0;
  // The bare names of the entries of `folder` (empty: the current
  // directory) that end in one of `suffixes`, as NameKey compares names;
  // in no particular order, from one pass over the folder. False, with
  // *error set, when the folder cannot be opened or read to its end; then
  // *names holds what was found before the failure.
  virtual bool NamesEndingIn(const std::string& folder,
                             const std::vector<std::string>& suffixes,
                             std::vector<std::string>* names, int* error) = 0;
  // This user's secret that authenticates the files the program writes for
  // itself (the record of a moving join): random bytes, kept where only
  // the user may read them, made on first need when `create`. False, with
  // *why, when there is none or it cannot be trusted.
  virtual bool UserSecret(bool create, std::vector<uint8_t>* secret,
                          std::string* why) = 0;

  // The text for an error number, e.g. "Permission denied" for 13.
  std::string ErrorText(int error) {
    if (error == kErrorNotRegularFile) return "Not a regular file";
    if (error == kErrorInUse) return "The file is in use by another program";
    return SystemErrorText(error);
  }
  // The system's own text for one of its error numbers.
  virtual std::string SystemErrorText(int error) = 0;

  // Milliseconds since the process started.
  virtual int32_t ClockMilliseconds() = 0;

  // A thread for work beside the caller's (hashing what was just copied
  // while the next block is copied); nullptr where the caller does the
  // work itself, in line, as the unit tests' platform does by default.
  virtual std::unique_ptr<Worker> StartWorker() { return nullptr; }
  // How many threads share the arithmetic of a repair from par2 volumes
  // and the search for its slices; 1 (the caller alone) unless the
  // platform says more serve.
  virtual unsigned WorkThreads() { return 1; }

  // Memory that may be refused: nullptr instead of ending the program.
  virtual void* Allocate(size_t size) = 0;
  virtual void Release(void* block) = 0;

 protected:
  // What FlushOut does when it does not leave the text held.
  virtual void PassOnOut() {}

  HeldText* verbatimOut_ = nullptr;  // set by a platform that has one
  size_t verbatimBlock_ = 0;         // and how much of it FlushOut leaves
};

// The process-wide platform. The native one is installed by main; tests
// install a fake. Asked everywhere, a few times for every part of a join,
// so it is inline.
namespace detail {
extern Platform* g_platform;
[[noreturn]] void NoPlatform();
}  // namespace detail
inline Platform& Sys() {
  if (detail::g_platform == nullptr) detail::NoPlatform();
  return *detail::g_platform;
}
void SetPlatform(Platform* platform);

// The native platform for this OS, built from main's arguments.
std::unique_ptr<Platform> CreateNativePlatform(int argc, char** argv);

}  // namespace plyx
