// What the POSIX and the Win32 platform do the same way, through the C
// runtime: the argument list, the exit, the error stream and memory.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace plyx {

// Memory from the C runtime: nullptr for a refused request. Defined alone in
// memory.cpp, so that a test build of the program can link its own, which
// refuses what a test asks it to; the program itself has no such hook.
void* AllocateMemory(size_t size);
void ReleaseMemory(void* block);

class StdioPlatform : public Platform {
 public:
  StdioPlatform(int argc, char** argv);

  const std::vector<std::string>& Arguments() override { return arguments_; }
  [[noreturn]] void Exit(int status) override;
  // Flushes standard output first, so both streams keep the printed order.
  void WriteErr(std::string_view text) override;
  // The C runtime's text: both platforms report errors by its numbers.
  std::string SystemErrorText(int error) override;
  // Standard output that a platform holds, handed to the C runtime all of
  // it: before the error stream and the end.
  virtual void WriteHeld() { PassOnOut(); }
  // A thread of the C++ runtime.
  std::unique_ptr<Worker> StartWorker() override;
  // The processor's cores, at most 8.
  unsigned WorkThreads() override;
  void* Allocate(size_t size) override { return AllocateMemory(size); }
  void Release(void* block) override { ReleaseMemory(block); }

 private:
  std::vector<std::string> arguments_;
};

}  // namespace plyx
