// Raw descriptors on POSIX: one owner for each, and the few loops that every
// user of one needs.
#pragma once

#include <cstddef>
#include <string>
#include <utility>

namespace plyx::posix {

// Owns one file descriptor and closes it when it goes.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  // Inline, as most are moved from: a part's descriptor passes through two.
  ~UniqueFd() {
    if (fd_ >= 0) CloseOwned();
  }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  // Closes now; false, with errno set, when close() reports a failure. The
  // descriptor is gone either way and is never closed twice: even after
  // EINTR it is unknown whether the data reached the file.
  bool Close();

 private:
  void CloseOwned();

  int fd_;
};

// Writes all `n` bytes, going on after short writes and interruptions;
// returns the count written, fewer only with *error set.
size_t WriteAll(int fd, const void* data, size_t n, int* error);

// The folder holding `path`, as the path itself names it.
std::string FolderOf(const std::string& path);

// Makes `folder` and every missing folder above it, each only for its
// owner; true when it is a folder at the end.
bool MakeFolders(const std::string& folder);

// Forces the entries of `folder` onto stable storage; 0, or the error
// number (EINVAL where the file system cannot sync a folder at all).
int SyncFolder(const std::string& folder);

}  // namespace plyx::posix
