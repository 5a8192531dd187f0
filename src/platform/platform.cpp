#include "platform/platform.h"

#include <cstdlib>

namespace plyx {
namespace detail {

Platform* g_platform = nullptr;

void NoPlatform() {
  std::abort();  // main installs one before anything runs
}

}  // namespace detail

void SetPlatform(Platform* platform) { detail::g_platform = platform; }

}  // namespace plyx
