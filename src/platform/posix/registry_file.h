// The POSIX stand-in for the per-user registry: one text file in the .reg
// export syntax (REGEDIT4), shared by every run of the user.
#pragma once

#include <memory>
#include <string>

#include "platform/platform.h"

namespace plyx {

// ${XDG_CONFIG_HOME:-$HOME/.config}/plyx/registry.reg; empty when neither
// variable gives a usable folder.
std::string RegistryFilePath();

// Opens the key `keyPath` (below HKEY_CURRENT_USER, e.g.
// "Software\\Tessaro\\Plyx") in the registry file `filePath`. Without
// `create`, nullptr unless the file holds that key. With `create`, the key
// (and the file, with every missing folder) is made when missing; nullptr
// when that fails.
std::unique_ptr<RegistryKey> OpenFileRegistryKey(const std::string& filePath,
                                                 const std::string& keyPath,
                                                 bool create);

}  // namespace plyx
