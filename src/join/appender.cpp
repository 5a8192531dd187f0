#include "join/appender.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/console.h"
#include "core/numbers.h"
#include "core/settings.h"

namespace plyx {
namespace {

// Bytes the kernel moved are read back this much at a time to be hashed.
constexpr size_t kReadBackSize = 64 * 1024;

// A block of the result that cannot be read back after it was written.
constexpr int kBlockNotReadBack = -3;

// The result's length is not what was appended to it.
constexpr const char* kResultShortText =
    "Result file does not hold the bytes appended";

class CopyBuffer {
 public:
  explicit CopyBuffer(Platform& sys) : sys_(sys) {}
  CopyBuffer(const CopyBuffer&) = delete;
  CopyBuffer& operator=(const CopyBuffer&) = delete;
  ~CopyBuffer() { Release(); }

  // Tries `size`, halving after each refusal; false when even 1 byte is
  // refused.
  bool Allocate(uint64_t size) {
    for (size_ = size; size_ >= 1; size_ /= 2) {
      block_ = sys_.Allocate(static_cast<size_t>(size_));
      if (block_ != nullptr) return true;
    }
    size_ = 0;
    return false;
  }
  void Release() {
    if (block_ != nullptr) sys_.Release(block_);
    block_ = nullptr;
  }
  void* data() const { return block_; }
  uint64_t size() const { return size_; }

 private:
  Platform& sys_;
  void* block_ = nullptr;
  uint64_t size_ = 0;
};

std::string FailureOf(Platform& sys, const File& part, const File& result,
                      int copyResult) {
  switch (copyResult) {
    case kBlockNotWritten:
      return sys.ErrorText(result.error());
    case kBlockNotReadBack:
      return result.error() != 0 ? sys.ErrorText(result.error())
                                 : kResultShortText;
    default:
      return part.error() != 0 ? sys.ErrorText(part.error()) : kPartShrankText;
  }
}

// "\r%4.d%% OK!\t\t\t\t\t\t\n" with 100: the final line always shows 100.
void PrintFinalLine() { PrintText("\r 100% OK!\t\t\t\t\t\t\n"); }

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

}  // namespace

PartCopier::PartCopier(Platform& sys, File& result, uint64_t appended)
    : sys_(sys), result_(result), appended_(appended) {}

int PartCopier::CopyBlock(File& source, void* buffer, uint64_t n) {
  if (!kernelCopyRefused_) {
    switch (sys_.CopyInKernel(source, result_, n)) {
      case KernelCopy::kDone:
        return kBlockCopied;
      case KernelCopy::kFailed:
        return result_.error() != 0 ? kBlockNotWritten : kBlockNotRead;
      case KernelCopy::kUnsupported:
        kernelCopyRefused_ = true;
        break;
    }
  }
  return CopyThroughBuffer(source, result_, buffer, static_cast<size_t>(n));
}

void PartCopier::StartTimer() { partTimer_ = sys_.ClockMilliseconds(); }

void FormatDuration(std::string& text, const char* label, int32_t duration) {
  text.clear();
  AppendDuration(text, label, duration);
}

void PartCopier::ShowTimes(std::string& line, uint64_t total, uint64_t done) {
  // The clock is a wrapping 32-bit count; take the difference the same way.
  const int32_t elapsed =
      static_cast<int32_t>(static_cast<uint32_t>(sys_.ClockMilliseconds()) -
                           static_cast<uint32_t>(partTimer_));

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

bool PartCopier::HashWritten(uint64_t offset, uint64_t n,
                             const std::vector<Digest*>& digests) {
  readBack_.resize(kReadBackSize);
  for (uint64_t done = 0; done < n;) {
    const size_t want =
        static_cast<size_t>(std::min<uint64_t>(readBack_.size(), n - done));
    if (result_.ReadAt(readBack_.data(), want, offset + done) != want) {
      return false;
    }
    for (Digest* digest : digests) digest->Update(readBack_.data(), want);
    done += want;
  }
  return true;
}

void PartCopier::ShowStep(uint64_t length, uint64_t size, uint64_t done,
                          bool buffered, uint64_t* shown) {
  std::string& line = stepLine_;
  const uint64_t n = std::min(size, length - done);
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
    // `done` bytes were copied before this one, so the figure trails by a
    // byte and never reaches 100 here.
    const uint64_t percent = done * 100 / length;
    if (percent > *shown) {
      *shown = percent;
      line = "\r";  // "\r%4.d%% "
      AppendPadded(line, static_cast<int64_t>(percent), 4);
      line += "% ";
      ShowTimes(line, length, done + 1);
    }
  }
}

int PartCopier::TryClone(File& part, uint64_t length, bool* cloned) {
  *cloned = false;
  if (cloneRefused_) return kBlockCopied;
  sys_.FlushOut();
  switch (sys_.CloneInKernel(part, result_, length)) {
    case KernelCopy::kDone:
      *cloned = true;
      return kBlockCopied;
    case KernelCopy::kFailed:
      return kBlockNotWritten;
    case KernelCopy::kUnsupported:
      cloneRefused_ = true;
      break;
  }
  return kBlockCopied;
}

uint64_t PartCopier::AppendPart(File& part, std::string* failure,
                                const std::vector<Digest*>& digests) {
  uint64_t length = 0;
  if (!part.Length(&length)) {
    *failure = sys_.ErrorText(part.error());
    return 0;
  }
  if (length == 0) {
    *failure = kPartEmptyText;
    return 0;
  }
  kernelCopyRefused_ = false;

  // Whole blocks of the buffer, each with a progress step, and a shorter
  // rest without one; or, when not even one byte can be had, byte by byte
  // with a step whenever the whole percentage grows.
  CopyBuffer buffer(sys_);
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
  int copied = buffered ? TryClone(part, length, &cloned) : kBlockCopied;
  uint64_t shown = 0;  // byte by byte: the percentage shown last
  for (uint64_t done = 0; copied == kBlockCopied && done < length;) {
    const uint64_t n = std::min(size, length - done);
    if (!cloned) {
      sys_.FlushOut();  // the user waits for the copy: show where it stands
      copied = buffered ? CopyBlock(part, buffer.data(), n)
                        : CopyThroughBuffer(part, result_, &byte, 1);
    }
    if (copied == kBlockCopied && !digests.empty()) {
      // The digests take what the result holds: bytes that came through the
      // buffer are hashed there, those the OS moved are read back.
      const bool inBuffer = !buffered || (!cloned && kernelCopyRefused_);
      if (inBuffer) {
        for (Digest* digest : digests) {
          digest->Update(buffered ? buffer.data() : &byte, n);
        }
      } else if (!HashWritten(appended_ + done, n, digests)) {
        copied = kBlockNotReadBack;
      }
    }
    if (copied == kBlockCopied) {
      ShowStep(length, size, done, buffered, &shown);
      done += n;
    }
  }
  if (copied != kBlockCopied) {
    *failure = FailureOf(sys_, part, result_, copied);
    Print("Fatal: i/o error.\n");
    return 0;
  }
  appended_ += length;
  buffer.Release();
  PrintFinalLine();
  return length;
}

}  // namespace plyx
