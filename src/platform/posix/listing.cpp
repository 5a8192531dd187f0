// Folder listings on POSIX, taken whole when opened and handed on in byte
// order, so that runs repeat.
#include <dirent.h>
#include <fnmatch.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/posix/posix_platform.h"
#include "platform/text.h"

namespace plyx::posix {
namespace {

struct FolderCloser {
  void operator()(DIR* folder) const { ::closedir(folder); }
};
using UniqueFolder = std::unique_ptr<DIR, FolderCloser>;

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
  const UniqueFolder listed(::opendir(folder.empty() ? "." : folder.c_str()));
  if (!listed) {
    *error = errno;
    return false;
  }
  for (;;) {
    // readdir tells the end from a failed read only by errno.
    errno = 0;
    const struct dirent* entry = ::readdir(listed.get());
    if (entry == nullptr) {
      if (errno == 0) return true;
      *error = errno;
      return false;
    }
    const std::string_view name = entry->d_name;
    if (endings.Ends(name)) names->emplace_back(name);
  }
}

}  // namespace plyx::posix
