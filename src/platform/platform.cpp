#include "platform/platform.h"

#include <cstdlib>

namespace plyx {
namespace {
Platform* current = nullptr;
}  // namespace

Platform& Sys() {
  if (current == nullptr)
    std::abort();  // main installs one before anything runs
  return *current;
}

void SetPlatform(Platform* platform) { current = platform; }

}  // namespace plyx
