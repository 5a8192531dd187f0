// Keys of the real registry under HKEY_CURRENT_USER.
#pragma once

#include <memory>
#include <string>

#include "platform/platform.h"

namespace plyx {
namespace win32 {

// Opens HKEY_CURRENT_USER\<path>. With `create`, every missing level of the
// path is made; without it, nullptr unless the key exists.
std::unique_ptr<RegistryKey> OpenUserKey(const std::string& path, bool create);

}  // namespace win32
}  // namespace plyx
