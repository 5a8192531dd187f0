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
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plyx {

// Error numbers as the C runtime reports them; the program tells only these
// apart, every other value is passed on to ErrorText.
inline constexpr int kErrorNoEntry = 2;            // ENOENT
inline constexpr int kErrorPermissionDenied = 13;  // EACCES

// Attribute bits as GetFileAttributesA reports them.
inline constexpr uint32_t kAttributeReadOnly = 0x1;
inline constexpr uint32_t kAttributeDirectory = 0x10;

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
  // Reads up to n bytes, retrying short reads; returns the count read. Fewer
  // than n means end of file (error() == 0) or a failure (error() != 0).
  virtual size_t Read(void* buffer, size_t n) = 0;
  // Writes n bytes, retrying short writes; returns the count written. Fewer
  // than n is a failure with error() set.
  virtual size_t Write(const void* buffer, size_t n) = 0;
  // Forces what was written onto stable storage, the file's directory entry
  // included.
  virtual bool Sync() = 0;
  // Closes the file and reports whether everything written reached the OS.
  virtual bool Close() = 0;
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

// Result of Platform::CopyInKernel.
enum class KernelCopy {
  kDone,         // all n bytes were moved
  kUnsupported,  // nothing moved; the caller copies through its buffer
  kFailed,       // a read or write failed or came up short; error() tells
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
  // Standard output; flushed at once when it is a console.
  virtual void WriteOut(std::string_view text) = 0;
  // The error stream; standard output is flushed first so that both keep
  // the order in which they were printed.
  virtual void WriteErr(std::string_view text) = 0;
  // One key press from the console itself, echoed there. A key without a
  // character gives 0 or 224 and then, at the next call, its scan code.
  // -1 when there is no console or it cannot be read.
  virtual int ReadKey() = 0;
  // A text converted for showing on the console.
  virtual std::string ToConsoleText(std::string_view text) = 0;

  // Registry, HKEY_CURRENT_USER. path is like "Software\\Tessaro\\Plyx".
  // OpenKey opens an existing key only; CreateKey creates missing levels.
  virtual std::unique_ptr<RegistryKey> OpenKey(const std::string& path) = 0;
  virtual std::unique_ptr<RegistryKey> CreateKey(const std::string& path) = 0;

  // File system. Names are handed over exactly as the user gave them.
  // True when the name's attributes can be read (directories included).
  virtual bool Exists(const std::string& name) = 0;
  // nullptr and *error set when the file cannot be opened or created.
  virtual std::unique_ptr<File> OpenForReading(const std::string& name,
                                               int* error) = 0;
  // Creates the file, or empties an existing one, for writing raw bytes.
  virtual std::unique_ptr<File> CreateForWriting(const std::string& name,
                                                 int* error) = 0;
  // Moves n bytes from the current position of `from` to the end of `to`
  // without a user-space buffer, where the OS can do that for this pair.
  virtual KernelCopy CopyInKernel(File& from, File& to, uint64_t n) = 0;
  // 0 when the file was deleted, else the error number.
  virtual int Remove(const std::string& name) = 0;
  // False (and *error) when the attributes cannot be read.
  virtual bool GetAttributes(const std::string& name, uint32_t* attributes,
                             int* error) = 0;
  virtual bool SetAttributes(const std::string& name, uint32_t attributes) = 0;
  // Entries of the current directory matching a wildcard pattern; nullptr
  // when the listing cannot be opened or nothing matches.
  virtual std::unique_ptr<DirectoryListing> ListDirectory(
      const std::string& pattern) = 0;
  // True for the first byte of a double-byte character in the ANSI code
  // page in which names are given; its second byte is never a separator.
  virtual bool IsDoubleByteLead(unsigned char /*byte*/) { return false; }
  // The system's text for an error number, e.g. "Permission denied" for 13.
  virtual std::string ErrorText(int error) = 0;

  // Milliseconds since the process started.
  virtual int32_t ClockMilliseconds() = 0;

  // Memory that may be refused: nullptr instead of ending the program.
  virtual void* Allocate(size_t size) = 0;
  virtual void Release(void* block) = 0;
};

// The process-wide platform. The native one is installed by main; tests
// install a fake.
Platform& Sys();
void SetPlatform(Platform* platform);

// The native platform for this OS, built from main's arguments.
std::unique_ptr<Platform> CreateNativePlatform(int argc, char** argv);

}  // namespace plyx
