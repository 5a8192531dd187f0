#include "join/appender.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "core/console.h"
#include "core/numbers.h"
#include "core/settings.h"

namespace plyx {
namespace {

int32_t g_partTimer = 0;

// Set once the OS has said it cannot copy between this part and the result
// in the kernel; the rest of the part then goes through the buffer.
bool g_kernelCopyRefused = false;

// Set once the file system has refused to clone a part into the result; it
// will not clone a later one either (a part not on a block boundary leaves
// every later one off it too).
bool g_cloneRefused = false;

class CopyBuffer {
 public:
  CopyBuffer() = default;
  CopyBuffer(const CopyBuffer&) = delete;
  CopyBuffer& operator=(const CopyBuffer&) = delete;
  ~CopyBuffer() { Release(); }

  // Tries `size`, halving after each refusal; false when even 1 byte is
  // refused.
  bool Allocate(uint64_t size) {
    for (size_ = size; size_ >= 1; size_ /= 2) {
      block_ = Sys().Allocate(static_cast<size_t>(size_));
      if (block_ != nullptr) return true;
    }
    size_ = 0;
    return false;
  }
  void Release() {
    if (block_ != nullptr) Sys().Release(block_);
    block_ = nullptr;
  }
  void* data() const { return block_; }
  uint64_t size() const { return size_; }

 private:
  void* block_ = nullptr;
  uint64_t size_ = 0;
};

std::string FailureOf(const File& part, const File& result, int copyResult) {
  if (copyResult == kBlockNotWritten) {
    return Sys().ErrorText(result.error());
  }
  return part.error() != 0 ? Sys().ErrorText(part.error()) : kPartShrankText;
}

// "\r%4.d%% OK!\t\t\t\t\t\t\n" with 100: the final line always shows 100.
void PrintFinalLine() { PrintText("\r 100% OK!\t\t\t\t\t\t\n"); }

// The progress step being built, kept from step to step so that no step
// needs memory of its own.
std::string& StepLine() {
  static std::string line;
  return line;
}

void AppendDuration(std::string& text, const char* label, int32_t duration) {
  // "%s%03dm:%02ds"
  const int32_t seconds = duration / 1000;
  text += label;
  AppendZeroFilled(text, seconds / 60, 3);
  text += "m:";
  AppendZeroFilled(text, seconds % 60, 2);
  text += 's';
}

int CopyThroughBuffer(File& source, File& result, void* buffer, size_t n) {
  if (source.Read(buffer, n) != n) return kBlockNotRead;
  if (result.Write(buffer, n) != n) return kBlockNotWritten;
  return kBlockCopied;
}

// Feeds the part's bytes [offset, offset + n) to the digests, read again
// through a small buffer of their own: the copy buffer, which the kernel
// copy never touches, stays out of memory. False when they cannot be read.
bool HashAgain(File& part, uint64_t offset, uint64_t n,
               const std::vector<Digest*>& digests) {
  static char chunk[64 * 1024];
  for (uint64_t done = 0; done < n;) {
    const size_t want =
        static_cast<size_t>(std::min<uint64_t>(sizeof chunk, n - done));
    if (part.ReadAt(chunk, want, offset + done) != want) return false;
    for (Digest* digest : digests) digest->Update(chunk, want);
    done += want;
  }
  return true;
}

}  // namespace

int CopyBlock(File& source, File& result, void* buffer, uint64_t n) {
  if (!g_kernelCopyRefused) {
    switch (Sys().CopyInKernel(source, result, n)) {
      case KernelCopy::kDone:
        return kBlockCopied;
      case KernelCopy::kFailed:
        return result.error() != 0 ? kBlockNotWritten : kBlockNotRead;
      case KernelCopy::kUnsupported:
        g_kernelCopyRefused = true;
        break;
    }
  }
  return CopyThroughBuffer(source, result, buffer, static_cast<size_t>(n));
}

void BeginResult() { g_cloneRefused = false; }

void StartTimer() { g_partTimer = Sys().ClockMilliseconds(); }

void FormatDuration(std::string& text, const char* label, int32_t duration) {
  text.clear();
  AppendDuration(text, label, duration);
}

void ShowTimes(std::string& line, uint64_t total, uint64_t done) {
  // The clock is a wrapping 32-bit count; take the difference the same way.
  const int32_t elapsed =
      static_cast<int32_t>(static_cast<uint32_t>(Sys().ClockMilliseconds()) -
                           static_cast<uint32_t>(g_partTimer));

  // The elapsed time stretched by total over done. For a small part the
  // product comes first and is exact in a double; for a large one it could
  // pass 2^53 and lose digits, so the ratio comes first.
  const double estimate =
      total > 20000
          ? static_cast<double>(total) / static_cast<double>(done) *
                static_cast<double>(elapsed)
          : static_cast<double>(elapsed) * static_cast<double>(total) /
                static_cast<double>(done);
  constexpr double kLongest =
      static_cast<double>(std::numeric_limits<int32_t>::max());
  const int32_t estimateMs =
      std::isnan(estimate) || estimate < 0.0
          ? 0
          : (estimate >= kLongest ? std::numeric_limits<int32_t>::max()
                                  : static_cast<int32_t>(estimate));

  // The step's percentage and both times go out as one print, so that the
  // line never shows half a step.
  AppendDuration(line, "\tElapsed time: ", elapsed);
  AppendDuration(line, "\tEstimated time: ", estimateMs);
  PrintText(line);
}

uint64_t AppendPart(File& result, File& part, std::string* failure,
                    const std::vector<Digest*>& digests) {
  uint64_t length = 0;
  if (!part.Length(&length)) {
    *failure = Sys().ErrorText(part.error());
    return 0;
  }
  if (length == 0) {
    *failure = kPartEmptyText;
    return 0;
  }
  g_kernelCopyRefused = false;

  // Whole blocks of the buffer, each with a progress step, and a shorter
  // rest without one; or, when not even one byte can be had, byte by byte
  // with a step whenever the whole percentage grows.
  CopyBuffer buffer;
  const bool buffered =
      buffer.Allocate(length < kMaxBufferSize ? length : kMaxBufferSize);
  const uint64_t size = buffered ? buffer.size() : 1;
  unsigned char byte = 0;
  if (!buffered) {
    Print("Out of memory: non-buffered copying...\n");
  } else if (g_settings.bVerbose != 0) {
    Print("Copying using %lu-bytes length buffer...\n",
          static_cast<unsigned long>(size));
  }
  StartTimer();
  PrintText("\r0%");
  // A clone takes the whole part at once, and then every step truly
  // reports it; where the file system cannot, the blocks are copied.
  bool cloned = false;
  if (buffered && !g_cloneRefused) {
    Sys().FlushOut();
    switch (Sys().CloneInKernel(part, result, length)) {
      case KernelCopy::kDone:
        cloned = true;
        break;
      case KernelCopy::kFailed:
        *failure = Sys().ErrorText(result.error());
        Print("Fatal: i/o error.\n");
        return 0;
      case KernelCopy::kUnsupported:
        g_cloneRefused = true;
        break;
    }
  }
  uint64_t shown = 0;  // byte by byte: the percentage shown last
  for (uint64_t done = 0; done < length;) {
    const uint64_t n = std::min(size, length - done);
    int copied = kBlockCopied;
    if (!cloned) {
      Sys().FlushOut();  // the user waits for the copy: show where it stands
      copied = buffered ? CopyBlock(part, result, buffer.data(), n)
                        : CopyThroughBuffer(part, result, &byte, 1);
    }
    if (copied == kBlockCopied && !digests.empty()) {
      // Bytes that came through the buffer are hashed there; those the
      // kernel moved are read again, from the page cache.
      const bool inBuffer = !buffered || (!cloned && g_kernelCopyRefused);
      if (inBuffer) {
        for (Digest* digest : digests) {
          digest->Update(buffered ? buffer.data() : &byte, n);
        }
      } else if (!HashAgain(part, done, n, digests)) {
        copied = kBlockNotRead;
      }
    }
    if (copied != kBlockCopied) {
      *failure = FailureOf(part, result, copied);
      Print("Fatal: i/o error.\n");
      return 0;
    }
    std::string& line = StepLine();
    if (buffered && n == size) {
      // "\r%5.2f%%"
      const uint64_t block = done / size + 1;
      line = "\r";
      AppendFixed2(line,
                   static_cast<double>(block) / static_cast<double>(length) *
                       static_cast<double>(size) * 100.0,
                   5);
      line += '%';
      ShowTimes(line, length, block * size);
    } else if (!buffered) {
      // `done` bytes were copied before this one, so the figure trails by
      // a byte and never reaches 100 here.
      const uint64_t percent = done * 100 / length;
      if (percent > shown) {
        shown = percent;
        line = "\r";  // "\r%4.d%% "
        AppendPadded(line, static_cast<int64_t>(percent), 4);
        line += "% ";
        ShowTimes(line, length, done + 1);
      }
    }
    done += n;
  }
  buffer.Release();
  PrintFinalLine();
  return length;
}

}  // namespace plyx
