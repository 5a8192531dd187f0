// Nothing else may go into this file: a test build of the program replaces
// exactly these two definitions (tests/support/allocation_limit.cpp).
#include <cstdlib>

#include "platform/stdio_platform.h"

namespace plyx {

void* AllocateMemory(size_t size) { return std::malloc(size); }

void ReleaseMemory(void* block) { std::free(block); }

}  // namespace plyx
