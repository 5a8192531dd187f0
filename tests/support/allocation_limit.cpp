// The program's memory as a test build has it: requests above
// PLYX_TEST_ALLOC_LIMIT bytes are refused, so that the end-to-end tests can
// watch the copy buffer halve and the byte-by-byte copy with the real
// program around it. Linked instead of src/platform/memory.cpp into the
// test binary only; the program users get reads no such variable.
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "platform/stdio_platform.h"

namespace plyx {
namespace {

// No limit when the variable is unset or not a plain decimal number.
std::optional<size_t> LimitFromEnvironment() {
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

}  // namespace

void* AllocateMemory(size_t size) {
  static const std::optional<size_t> limit = LimitFromEnvironment();
  if (limit && size > *limit) return nullptr;
  return std::malloc(size);
}

void ReleaseMemory(void* block) { std::free(block); }

}  // namespace plyx
