// What the POSIX and the Win32 platform do the same way, through the C
// runtime: the argument list, the exit, the error stream and memory.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace plyx {

class StdioPlatform : public Platform {
 public:
  StdioPlatform(int argc, char** argv);

  const std::vector<std::string>& Arguments() override { return arguments_; }
  [[noreturn]] void Exit(int status) override;
  // Flushes standard output first, so both streams keep the printed order.
  void WriteErr(std::string_view text) override;
  // Refuses requests above PLYX_TEST_ALLOC_LIMIT when that is set.
  void* Allocate(size_t size) override;
  void Release(void* block) override;

 private:
  std::vector<std::string> arguments_;
  const std::optional<size_t> allocation_limit_;
};

// Test hook: PLYX_TEST_ALLOC_LIMIT (decimal bytes) lets the end-to-end tests
// make larger allocations fail with the real binary. No limit when it is
// unset or not a plain decimal number. Never set in normal use.
std::optional<size_t> AllocationLimitFromEnvironment();

}  // namespace plyx
