// Appending the parts to one open result, each with a progress line that is
// rewritten in place.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/digest.h"
#include "platform/platform.h"

namespace plyx {

// Texts for failures that leave no system error number behind.
inline constexpr const char* kPartEmptyText = "Part file is empty";
inline constexpr const char* kPartShrankText =
    "Part file became shorter while it was copied";

inline constexpr uint64_t kMaxBufferSize = 1048576;

// Results of CopyBlock.
inline constexpr int kBlockCopied = 1;
inline constexpr int kBlockNotWritten = -1;
inline constexpr int kBlockNotRead = -2;

// Copies parts onto the end of one result, made once for that result: what
// the OS refused for one part (a clone, a copy in the kernel) it refuses
// for the next, and the part's timer and the progress line live here.
class PartCopier {
 public:
  // `result` holds `appended` bytes (none for a new one), is open for
  // reading and writing at its end, and outlives the copier.
  PartCopier(Platform& sys, File& result, uint64_t appended = 0);
  PartCopier(const PartCopier&) = delete;
  PartCopier& operator=(const PartCopier&) = delete;

  // Copies the open part onto the end of the result and returns its
  // length; 0 when it is empty or a read or write fails. Then `failure`
  // holds the reason for the user. The bytes already appended stay in the
  // result. Each of `digests` is fed the bytes the result now holds, block
  // by block: those that went through the buffer, or those read back from
  // the result where the OS moved them.
  uint64_t AppendPart(File& part, std::string* failure,
                      const std::vector<Digest*>& digests = {});

  // Moves n bytes from source to the result, through `buffer` (of at least
  // n bytes) or, where the OS can, inside the kernel.
  int CopyBlock(File& source, void* buffer, uint64_t n);

  void StartTimer();
  // Prints one progress step: `line` holds its percentage text, and the
  // elapsed time and the estimate for the whole part are added to it.
  void ShowTimes(std::string& line, uint64_t total, uint64_t done);

  // The bytes appended to the result so far.
  uint64_t appended() const { return appended_; }
  // Whether the file system refused to clone a part into the result.
  bool cloneRefused() const { return cloneRefused_; }

 private:
  // Feeds the result's bytes [offset, offset + n) to the digests; false
  // when they cannot be read back.
  bool HashWritten(uint64_t offset, uint64_t n,
                   const std::vector<Digest*>& digests);
  void ShowStep(uint64_t length, uint64_t size, uint64_t done, bool buffered,
                uint64_t* shown);
  // Shares the whole part with the result where the file system can;
  // kBlockCopied whether it did (`cloned`) or the copy takes over.
  int TryClone(File& part, uint64_t length, bool* cloned);

  Platform& sys_;
  File& result_;
  uint64_t appended_ = 0;
  int32_t partTimer_ = 0;
  // Set once the OS has said it cannot copy between a part and the result
  // in the kernel; the rest of that part then goes through the buffer.
  bool kernelCopyRefused_ = false;
  // Set once the file system has refused to clone a part into the result;
  // it will not clone a later one either (a part not on a block boundary
  // leaves every later one off it too).
  bool cloneRefused_ = false;
  // The progress step being built, kept from step to step so that no step
  // needs memory of its own.
  std::string stepLine_;
  // Where bytes the kernel moved are read back to be hashed; the copy
  // buffer, which the kernel copy never touches, stays out of memory.
  std::vector<char> readBack_;
};

// text = label + duration as "%03dm:%02ds".
void FormatDuration(std::string& text, const char* label, int32_t duration);

}  // namespace plyx
