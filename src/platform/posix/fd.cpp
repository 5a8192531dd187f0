#include "platform/posix/fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/name_rules.h"

namespace plyx::posix {

void UniqueFd::CloseOwned() { ::close(fd_); }

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

bool UniqueFd::Close() {
  if (fd_ < 0) return true;
  return ::close(std::exchange(fd_, -1)) == 0;
}

size_t WriteAll(int fd, const void* data, size_t n, int* error) {
  const auto* bytes = static_cast<const char*>(data);
  size_t done = 0;
  while (done < n) {
    const ssize_t put = ::write(fd, bytes + done, n - done);
    if (put > 0) {
      done += static_cast<size_t>(put);
    } else if (put == 0) {
      *error = EIO;  // a write that moves nothing would loop for ever
      break;
    } else if (errno != EINTR) {
      *error = errno;
      break;
    }
  }
  return done;
}

std::string FolderOf(const std::string& path) {
  const size_t start = PosixNameStart(path);
  if (start == 0) return ".";
  if (start == 1) return "/";
  return path.substr(0, start - 1);
}

bool MakeFolders(const std::string& folder) {
  for (size_t end = 1; end <= folder.size(); ++end) {
    if (end < folder.size() && folder[end] != '/') continue;
    const std::string prefix = folder.substr(0, end);
    // An existing folder may still refuse mkdir (read-only file system).
    struct stat st;
    if (::mkdir(prefix.c_str(), 0700) != 0 &&
        (::stat(prefix.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
      return false;
    }
  }
  return true;
}

int SyncFolder(const std::string& folder) {
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return errno;
  return ::fsync(dir.get()) == 0 ? 0 : errno;
}

}  // namespace plyx::posix
