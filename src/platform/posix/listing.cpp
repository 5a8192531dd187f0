// Folder listings on POSIX, taken whole when opened and handed on in byte
// order, so that runs repeat.
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/posix/fd.h"
#include "platform/posix/posix_platform.h"
#include "platform/text.h"

namespace plyx::posix {
namespace {

struct FolderCloser {
  void operator()(DIR* folder) const { ::closedir(folder); }
};
using UniqueFolder = std::unique_ptr<DIR, FolderCloser>;

// The bytes of folder entries asked of the kernel at a time, as many as the
// C library's readdir asks for.
constexpr size_t kListingBlock = 32768;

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

}  // namespace

std::unique_ptr<DirectoryListing> PosixPlatform::ListDirectory(
    const std::string& folder, const std::string& pattern) {
  const UniqueFolder listed(::opendir(folder.empty() ? "." : folder.c_str()));
  if (!listed) return nullptr;
  std::vector<std::string> names;
  while (const struct dirent* entry = ::readdir(listed.get())) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
      continue;
    }
    if (::fnmatch(pattern.c_str(), name, 0) == 0) names.emplace_back(name);
  }
  if (names.empty()) return nullptr;
  std::sort(names.begin(), names.end());
  return std::make_unique<SortedListing>(std::move(names));
}

bool PosixPlatform::NamesEndingIn(const std::string& folder,
                                  const std::vector<std::string>& suffixes,
                                  std::vector<std::string>* names, int* error) {
  names->clear();
  const EndingSet endings(suffixes, false);
  const UniqueFd listed(::open(folder.empty() ? "." : folder.c_str(),
                               O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listed.valid()) {
    *error = errno;
    return false;
  }
  // The entries in blocks as the kernel hands them out, each looked at in
  // place: readdir takes the same blocks, but hands on one entry a call.
  const std::unique_ptr<char[]> block(new char[kListingBlock]);
  for (;;) {
    const ssize_t got = ::getdents64(listed.get(), block.get(), kListingBlock);
    if (got < 0) {
      *error = errno;
      return false;
    }
    if (got == 0) return true;
    for (size_t at = 0; at < static_cast<size_t>(got);) {
      const char* entry = block.get() + at;
      uint16_t length = 0;
      std::memcpy(&length, entry + offsetof(struct dirent64, d_reclen),
                  sizeof length);
      const std::string_view name(entry + offsetof(struct dirent64, d_name));
      if (endings.Ends(name)) names->emplace_back(name);
      at += length;
    }
  }
}

}  // namespace plyx::posix
