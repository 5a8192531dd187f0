// Appending the parts to one open result, each with a progress line that is
// rewritten in place.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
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

// Results of copying one block.
inline constexpr int kBlockCopied = 1;
inline constexpr int kBlockNotWritten = -1;
inline constexpr int kBlockNotRead = -2;

// Copies parts onto the end of one result, made once for that result: what
// the OS refused for one part (a clone, a copy in the kernel, a hole) it
// refuses for the next, and the part's timer and the progress line live
// here.
class PartCopier {
 public:
  // `result` holds `appended` bytes (none for a new one), is open for
  // reading and writing at its end, and outlives the copier.
  PartCopier(Platform& sys, File& result, uint64_t appended = 0);
  ~PartCopier();
  PartCopier(const PartCopier&) = delete;
  PartCopier& operator=(const PartCopier&) = delete;

  // Copies the open part onto the end of the result and returns its
  // length; 0 when it is empty or a read or write fails. Then `failure`
  // holds the reason for the user. The bytes already appended stay in the
  // result. Each of `digests` is fed the bytes the result now holds, block
  // by block: those that went through the buffer, those read back from the
  // result where the OS moved them, and zeros for a hole. Holes of the part
  // stay holes in the result where both file systems can keep them.
  uint64_t AppendPart(File& part, std::string* failure,
                      const std::vector<Digest*>& digests);
  // The same with no digests to feed.
  uint64_t AppendPart(File& part, std::string* failure) {
    return AppendPart(part, failure, kNoDigests);
  }

  void StartTimer();
  // Prints one progress step: `line` holds its percentage text, and the
  // elapsed time and the estimate for the whole part are added to it.
  void ShowTimes(std::string& line, uint64_t total, uint64_t done);

  // The bytes appended to the result so far.
  uint64_t appended() const { return appended_; }
  // Whether the file system refused to clone a part into the result.
  bool cloneRefused() const { return cloneRefused_; }

 private:
  class Part;
  friend class Part;

  // Made once, not for every part that has no digests.
  static const std::vector<Digest*> kNoDigests;

  // One time text as FormatDuration makes it, kept for as long as the
  // whole seconds it shows stay the same.
  struct DurationText {
    // The durations that show the same whole seconds as `text`, from
    // `low` to `high`; none before the text is made.
    int32_t low = 1;
    int32_t high = 0;
    std::string text;
    bool Shows(int32_t duration) const {
      return duration >= low && duration <= high;
    }
  };
  void AppendDurationOf(std::string& line, DurationText& cached,
                        const char* label, int32_t duration);

  // The elapsed time of the part and the estimate of its whole time, in
  // milliseconds, after `done` of `total` bytes. Inline, as every part
  // takes its times once at its end, where the estimate is the elapsed
  // time itself (as working it out gives exactly there).
  void Times(uint64_t total, uint64_t done, int32_t* elapsed,
             int32_t* estimated) {
    // The clock is a wrapping 32-bit count; the difference is taken the
    // same way.
    *elapsed =
        static_cast<int32_t>(static_cast<uint32_t>(sys_.ClockMilliseconds()) -
                             static_cast<uint32_t>(partTimer_));
    *estimated =
        done == total ? std::max(*elapsed, 0) : Estimate(total, done, *elapsed);
  }
  // The estimate before the end of a part: `elapsed` stretched by total
  // over done, within the 32-bit range.
  static int32_t Estimate(uint64_t total, uint64_t done, int32_t elapsed);
  // The two ways a part is copied: in blocks of `size` through the copy
  // `copy` holds (in the kernel, cloned, or through its buffer), *finalShown
  // telling whether the last step showed the final line too; or byte by
  // byte, when the allocator grants no buffer at all. kBlockCopied or why
  // not.
  int CopyInBlocks(Part& copy, uint64_t length, uint64_t size,
                   const std::vector<Digest*>& digests, bool* finalShown);
  int CopyByteByByte(File& part, uint64_t length,
                     const std::vector<Digest*>& digests);
  // The progress step after the block at `done`: true when it showed the
  // part's final line too, as `last` says that the step is the part's last
  // and nothing can fail after it.
  bool ShowBlockStep(uint64_t length, uint64_t size, uint64_t done, bool last);
  // The step after byte `done`, when the whole percentage grew past *shown.
  void ShowByteStep(uint64_t length, uint64_t done, uint64_t* shown);
  // Shares the whole part with the result where the file system can;
  // kBlockCopied whether it did (`cloned`) or the copy takes over.
  int TryClone(File& part, uint64_t length, bool* cloned);
  // The size of the buffer a part of `length` bytes is copied through, as
  // the allocator decides it: the first of length (at most 1 MiB), half of
  // it, and so on, that is granted; 0 when not even one byte is. A size up
  // to one granted before for this result is not asked again: the buffer
  // is made only when the OS cannot copy in the kernel.
  uint64_t BufferSizeFor(uint64_t length, void** block);
  // A block of the result's bytes, read back or filled in, to be hashed;
  // there are two, so that one is read while the other is hashed.
  char* ReadBackBlock(bool beside);
  // Hands a block of the result's bytes to the digests: to the worker when
  // `beside`, else at once.
  void Hash(const std::vector<Digest*>& digests, const char* data, size_t n,
            bool beside);
  // Hands the digests the n bytes the part's block at `offset` left in the
  // result, read back, the last `hole` of them as the zeros of a hole the
  // result is still to get; kBlockCopied, or kBlockNotReadBack.
  int HashReadBack(const std::vector<Digest*>& digests, uint64_t offset,
                   uint64_t n, uint64_t hole, bool beside);
  // Every block handed to the worker is hashed.
  void Drain();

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
  // Set once the result's file system has refused a hole: the holes of
  // later parts are copied as the zeros they read as.
  bool holesRefused_ = false;
  // The largest buffer the allocator granted for this result.
  uint64_t granted_ = 0;
  // The progress step being built, kept from step to step so that no step
  // needs memory of its own, and the percentage it showed last.
  std::string stepLine_;
  std::string blockLine_;  // of a whole block, as shown last
  std::string lastLine_;   // the same with the final line behind it
  // The figure blockLine_ shows, and the step it was worked out for (none
  // yet: every block is numbered from 1).
  std::string percentText_;
  struct Figure {
    uint64_t block = 0;
    uint64_t length = 0;
    uint64_t size = 0;
  } figure_;
  DurationText elapsedText_;
  DurationText estimateText_;
  // Where the result's bytes are read back to be hashed, and the thread
  // that hashes them while the next block is copied.
  std::unique_ptr<char[]> readBack_[2];
  int nextReadBack_ = 0;
  std::unique_ptr<Worker> worker_;
  bool workerTried_ = false;
};

// text = label + duration as "%03dm:%02ds".
void FormatDuration(std::string& text, const char* label, int32_t duration);

}  // namespace plyx
