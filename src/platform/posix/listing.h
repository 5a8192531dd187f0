// Folder listings on POSIX, taken whole when opened and handed on in byte
// order, so that runs repeat.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace plyx::posix {

std::unique_ptr<DirectoryListing> ListMatches(const std::string& folder,
                                              const std::string& pattern);
bool NamesEndingIn(const std::string& folder,
                   const std::vector<std::string>& suffixes,
                   std::vector<std::string>* names, int* error);

}  // namespace plyx::posix
