#include "platform/stdio_platform.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace plyx {

std::optional<size_t> AllocationLimitFromEnvironment() {
  const char* text = std::getenv("PLYX_TEST_ALLOC_LIMIT");
  if (text == nullptr || *text == '\0') return std::nullopt;
  size_t limit = 0;
  for (const char* at = text; *at != '\0'; ++at) {
    if (*at < '0' || *at > '9') return std::nullopt;
    const size_t digit = static_cast<size_t>(*at - '0');
    if (limit > (SIZE_MAX - digit) / 10) return std::nullopt;
    limit = limit * 10 + digit;
  }
  return limit;
}

StdioPlatform::StdioPlatform(int argc, char** argv)
    : arguments_(argv, argv + argc),
      allocation_limit_(AllocationLimitFromEnvironment()) {}

void StdioPlatform::Exit(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::exit(status);
}

void StdioPlatform::WriteErr(std::string_view text) {
  std::fflush(stdout);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void* StdioPlatform::Allocate(size_t size) {
  if (allocation_limit_ && size > *allocation_limit_) return nullptr;
  return std::malloc(size);
}

void StdioPlatform::Release(void* block) { std::free(block); }

}  // namespace plyx
