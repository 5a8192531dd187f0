#include "join/appender.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/console.h"
#include "core/numbers.h"
#include "core/settings.h"

namespace plyx {
namespace {

// A block of the result that cannot be read back after it was written.
constexpr int kBlockNotReadBack = -3;

// The result's length is not what was appended to it.
constexpr const char* kResultShortText =
    "Result file does not hold the bytes appended";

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
constexpr const char* kFinalLine = "\r 100% OK!\t\t\t\t\t\t\n";
void PrintFinalLine() { PrintText(kFinalLine); }

void AppendDuration(std::string& text, const char* label, int32_t duration) {
  // "%s%03dm:%02ds"
  const int32_t seconds = duration / 1000;
  text += label;
  AppendZeroFilled(text, seconds / 60, 3);
  text += "m:";
  AppendZeroFilled(text, seconds % 60, 2);
  text += 's';
}

// n bytes through `buffer`, which holds `room` of them: a piece at a time
// where the buffer is smaller than the block.
int CopyThroughBuffer(File& source, File& result, void* buffer, size_t room,
                      uint64_t n) {
  for (uint64_t done = 0; done < n;) {
    const size_t piece =
        static_cast<size_t>(std::min<uint64_t>(room, n - done));
    if (source.Read(buffer, piece) != piece) return kBlockNotRead;
    if (result.Write(buffer, piece) != piece) return kBlockNotWritten;
    done += piece;
  }
  return kBlockCopied;
}

// Blocks of at least this many bytes are hashed beside the copy of the
// next; a smaller one would wait longer for the hand-over than for its
// hash.
constexpr uint64_t kHashBesideFrom = 256 * 1024;
// What is read back from the result at a time to be hashed: two of these
// are held while one is hashed beside the copy.
constexpr size_t kReadBackBlock = 512 * 1024;

}  // namespace

// The copy buffer of one part, made only when the OS cannot copy in the
// kernel; released when the part is done, on every path.
class PartCopier::Part {
 public:
  Part(PartCopier& copier, File& file, uint64_t length)
      : copier_(copier), file_(file), length_(length) {}
  Part(const Part&) = delete;
  Part& operator=(const Part&) = delete;
  ~Part() {
    if (block_ != nullptr) copier_.sys_.Release(block_);
  }

  // `block` is what the size was found with, or nullptr.
  void SetBuffer(uint64_t size, void* block) {
    size_ = size;
    block_ = block;
    room_ = block != nullptr ? size : 0;
  }

  // The buffer, made where it is not yet; the halves of its size are tried
  // when the allocator refuses it now, and then the block goes through in
  // pieces. `byte` when not even one byte is granted.
  void* Buffer(size_t* room, unsigned char* byte) {
    if (block_ == nullptr && !bufferRefused_) {
      for (uint64_t size = size_; size >= 1 && block_ == nullptr; size /= 2) {
        block_ = copier_.sys_.Allocate(static_cast<size_t>(size));
        room_ = size;
      }
      if (block_ == nullptr) {
        room_ = 0;
        bufferRefused_ = true;
      }
    }
    if (block_ == nullptr) {
      *room = 1;
      return byte;
    }
    *room = static_cast<size_t>(room_);
    return block_;
  }

  // Copies n bytes of data at the part's position: in the kernel, or
  // through the buffer once the OS has refused that (for the rest of the
  // part).
  int CopyData(uint64_t n) {
    PartCopier& c = copier_;
    if (!c.kernelCopyRefused_) {
      switch (c.sys_.CopyInKernel(file_, c.result_, n)) {
        case KernelCopy::kDone:
          return kBlockCopied;
        case KernelCopy::kFailed:
          return c.result_.error() != 0 ? kBlockNotWritten : kBlockNotRead;
        case KernelCopy::kUnsupported:
          c.kernelCopyRefused_ = true;
          break;
      }
    }
    size_t room = 0;
    void* buffer = Buffer(&room, &byte_);
    return CopyThroughBuffer(file_, c.result_, buffer, room, n);
  }

  // The holes of the part that the result is still to get; they are made
  // as one when data follows or the part ends.
  int SettleHole() {
    if (pendingHole_ == 0) return kBlockCopied;
    const uint64_t n = pendingHole_;
    pendingHole_ = 0;
    PartCopier& c = copier_;
    if (!c.holesRefused_) {
      switch (c.sys_.CopyHole(file_, c.result_, n)) {
        case KernelCopy::kDone:
          return kBlockCopied;
        case KernelCopy::kFailed:
          return kBlockNotWritten;
        case KernelCopy::kUnsupported:
          c.holesRefused_ = true;  // the zeros from now on
          break;
      }
    }
    return CopyData(n);  // the zeros the hole reads as
  }

  // Copies the n bytes at `offset` of the part, keeping its holes.
  int CopySpan(uint64_t offset, uint64_t n) {
    // All data, as most parts are: one copy.
    if (!holes_ && pendingHole_ == 0) return CopyData(n);
    const uint64_t end = offset + n;
    for (uint64_t at = offset; at < end;) {
      if (holes_ && at >= dataEnd_) FindData(at);
      if (holes_ && at < dataStart_) {
        const uint64_t hole = std::min(dataStart_, end) - at;
        pendingHole_ += hole;
        at += hole;
        continue;
      }
      const uint64_t data = holes_ ? std::min(dataEnd_, end) - at : end - at;
      const int settled = SettleHole();
      if (settled != kBlockCopied) return settled;
      const int copied = CopyData(data);
      if (copied != kBlockCopied) return copied;
      at += data;
    }
    return kBlockCopied;
  }

  // Whether the part is to keep its holes: its file system tells where its
  // data lies, and the result's has not refused a hole.
  void LookForHoles() { holes_ = !copier_.holesRefused_ && FindData(0); }

  File& file() { return file_; }
  // The hole the part may end in.
  int Finish() { return SettleHole(); }
  // The bytes of holes the result is still to get.
  uint64_t HoleToCome() const { return pendingHole_; }

 private:
  // Looks up the data at or after `at`; false (and no holes from then on)
  // when the file system cannot tell.
  bool FindData(uint64_t at) {
    uint64_t start = 0;
    uint64_t end = 0;
    if (!copier_.sys_.DataRange(file_, at, &start, &end)) {
      holes_ = false;
      return false;
    }
    // A part that grew after its length was taken is copied to that
    // length, and no further.
    dataStart_ = std::min(std::max(start, at), length_);
    dataEnd_ = std::min(std::max(end, dataStart_), length_);
    if (dataEnd_ == dataStart_) dataStart_ = dataEnd_ = length_;
    return true;
  }

  PartCopier& copier_;
  File& file_;
  const uint64_t length_;
  uint64_t size_ = 0;
  void* block_ = nullptr;
  uint64_t room_ = 0;
  bool bufferRefused_ = false;
  unsigned char byte_ = 0;
  // The part's data: [dataStart_, dataEnd_) is the range the copy is in or
  // comes to next; holes_ false: all of it is data.
  bool holes_ = false;
  uint64_t dataStart_ = 0;
  uint64_t dataEnd_ = 0;
  uint64_t pendingHole_ = 0;
};

const std::vector<Digest*> PartCopier::kNoDigests;

PartCopier::PartCopier(Platform& sys, File& result, uint64_t appended)
    : sys_(sys), result_(result), appended_(appended) {}

PartCopier::~PartCopier() {
  if (worker_) worker_->Wait();
}

void PartCopier::StartTimer() { partTimer_ = sys_.ClockMilliseconds(); }

void FormatDuration(std::string& text, const char* label, int32_t duration) {
  text.clear();
  AppendDuration(text, label, duration);
}

void PartCopier::AppendDurationOf(std::string& line, DurationText& cached,
                                  const char* label, int32_t duration) {
  // The text shows whole seconds only (duration / 1000, which rounds
  // toward zero); it is made again when they change.
  if (!cached.Shows(duration)) {
    FormatDuration(cached.text, label, duration);
    const int64_t seconds = duration / 1000;
    const int64_t low = seconds > 0 ? seconds * 1000 : seconds * 1000 - 999;
    const int64_t high = seconds < 0 ? seconds * 1000 : seconds * 1000 + 999;
    cached.low = static_cast<int32_t>(
        std::max<int64_t>(low, std::numeric_limits<int32_t>::min()));
    cached.high = static_cast<int32_t>(
        std::min<int64_t>(high, std::numeric_limits<int32_t>::max()));
  }
  line += cached.text;
}

int32_t PartCopier::Estimate(uint64_t total, uint64_t done, int32_t elapsed) {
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
  return std::isnan(estimate) || estimate < 0.0
             ? 0
             : (estimate >= kLongest ? std::numeric_limits<int32_t>::max()
                                     : static_cast<int32_t>(estimate));
}

void PartCopier::ShowTimes(std::string& line, uint64_t total, uint64_t done) {
  int32_t elapsed = 0;
  int32_t estimated = 0;
  Times(total, done, &elapsed, &estimated);
  // The step's percentage and both times go out as one print, so that the
  // line never shows half a step.
  AppendDurationOf(line, elapsedText_, "\tElapsed time: ", elapsed);
  AppendDurationOf(line, estimateText_, "\tEstimated time: ", estimated);
  PrintText(line);
}

bool PartCopier::ShowBlockStep(uint64_t length, uint64_t size, uint64_t done,
                               bool last) {
  // Whole blocks only: the shorter rest of a part has no step.
  if (length - done < size) return false;
  const uint64_t block = done / size + 1;
  int32_t elapsed = 0;
  int32_t estimated = 0;
  Times(length, block * size, &elapsed, &estimated);
  // The line is made again only when what it shows changes: the figure,
  // which follows from the block, the part's length and the block size
  // alone, or a whole second of either time. Most steps show the line of
  // the step before (every part of one block shows 100.00 and, while it
  // is quick, no time at all).
  const bool figureChanged = block != figure_.block ||
                             length != figure_.length || size != figure_.size;
  if (figureChanged || !elapsedText_.Shows(elapsed) ||
      !estimateText_.Shows(estimated)) {
    if (figureChanged) {
      // "\r%5.2f%%"
      const double percent = static_cast<double>(block) /
                             static_cast<double>(length) *
                             static_cast<double>(size) * 100.0;
      percentText_ = "\r";
      AppendFixed2(percentText_, percent, 5);
      percentText_ += '%';
      figure_ = {block, length, size};
    }
    blockLine_ = percentText_;
    AppendDurationOf(blockLine_, elapsedText_, "\tElapsed time: ", elapsed);
    AppendDurationOf(blockLine_, estimateText_,
                     "\tEstimated time: ", estimated);
    lastLine_.clear();
  }
  if (!last) {
    PrintText(blockLine_);
    return false;
  }
  // The last step of a part and its final line, which nothing can come
  // between, go as one print.
  if (lastLine_.empty()) lastLine_ = blockLine_ + kFinalLine;
  PrintText(lastLine_);
  return true;
}

void PartCopier::ShowByteStep(uint64_t length, uint64_t done, uint64_t* shown) {
  // `done` bytes were copied before this one, so the figure trails by a
  // byte and never reaches 100 here.
  const uint64_t percent = done * 100 / length;
  if (percent <= *shown) return;
  *shown = percent;
  std::string& line = stepLine_;
  line = "\r";  // "\r%4.d%% "
  AppendPadded(line, static_cast<int64_t>(percent), 4);
  line += "% ";
  ShowTimes(line, length, done + 1);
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

uint64_t PartCopier::BufferSizeFor(uint64_t length, void** block) {
  *block = nullptr;
  for (uint64_t size = std::min(length, kMaxBufferSize); size >= 1; size /= 2) {
    if (size <= granted_) return size;
    *block = sys_.Allocate(static_cast<size_t>(size));
    if (*block != nullptr) {
      granted_ = size;
      return size;
    }
  }
  return 0;
}

char* PartCopier::ReadBackBlock(bool beside) {
  int which = 0;
  if (beside) {
    // The other block may still be hashed; this one was handed over
    // before it and is free once at most that one is left.
    worker_->Wait(1);
    which = nextReadBack_;
    nextReadBack_ ^= 1;
  }
  std::unique_ptr<char[]>& block = readBack_[which];
  if (!block) block.reset(new char[kReadBackBlock]);
  return block.get();
}

void PartCopier::Hash(const std::vector<Digest*>& digests, const char* data,
                      size_t n, bool beside) {
  if (beside) {
    const std::vector<Digest*>* feed = &digests;
    worker_->Post([feed, data, n] {
      for (Digest* digest : *feed) digest->Update(data, n);
    });
    return;
  }
  Drain();  // in the order the bytes came
  for (Digest* digest : digests) digest->Update(data, n);
}

int PartCopier::HashReadBack(const std::vector<Digest*>& digests,
                             uint64_t offset, uint64_t n, uint64_t hole,
                             bool beside) {
  const size_t whole = static_cast<size_t>(n);
  const size_t want = whole - static_cast<size_t>(hole);
  for (size_t at = 0; at < whole;) {
    char* readBack = ReadBackBlock(beside);
    const size_t piece = std::min(kReadBackBlock, whole - at);
    const size_t data = at < want ? std::min(piece, want - at) : 0;
    if (result_.ReadAt(readBack, data, appended_ + offset + at) != data) {
      return kBlockNotReadBack;
    }
    std::memset(readBack + data, 0, piece - data);
    Hash(digests, readBack, piece, beside);
    at += piece;
  }
  return kBlockCopied;
}

void PartCopier::Drain() {
  if (worker_) worker_->Wait();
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
  Part copy(*this, part, length);
  void* block = nullptr;
  const uint64_t size = BufferSizeFor(length, &block);
  copy.SetBuffer(size, block);
  bool finalShown = false;
  int copied = size != 0
                   ? CopyInBlocks(copy, length, size, digests, &finalShown)
                   : CopyByteByByte(part, length, digests);
  Drain();
  if (copied != kBlockCopied) {
    *failure = FailureOf(sys_, part, result_, copied);
    Print("Fatal: i/o error.\n");
    return 0;
  }
  appended_ += length;
  if (!finalShown) PrintFinalLine();
  return length;
}

int PartCopier::CopyInBlocks(Part& copy, uint64_t length, uint64_t size,
                             const std::vector<Digest*>& digests,
                             bool* finalShown) {
  if (g_settings.bVerbose != 0) {
    Print("Copying using %lu-bytes length buffer...\n",
          static_cast<unsigned long>(size));
  }
  StartTimer();
  PrintText("\r0%");

  // A clone takes the whole part at once, and then every step truly
  // reports it; where the file system cannot, the blocks are copied.
  bool cloned = false;
  int copied = TryClone(copy.file(), length, &cloned);
  if (!cloned) copy.LookForHoles();
  // Blocks read back from the result are hashed beside the copy of the
  // next one where a part has more than one.
  const bool hashing = !digests.empty();
  bool beside = false;
  if (hashing && length > size && size >= kHashBesideFrom) {
    if (!workerTried_) {
      workerTried_ = true;
      worker_ = sys_.StartWorker();
    }
    beside = worker_ != nullptr;
  }
  for (uint64_t done = 0; copied == kBlockCopied && done < length;) {
    const uint64_t n = std::min(size, length - done);
    if (!cloned) {
      sys_.FlushOut();  // the user waits for the copy: show where it stands
      copied = copy.CopySpan(done, n);
    }
    // The digests take the block read back from the result, whichever way
    // it went there (a hole reads back as its zeros). A hole the block ends
    // in is made when data follows or the part ends; the result does not
    // hold it yet, and its zeros are given.
    if (copied == kBlockCopied && hashing) {
      copied = HashReadBack(digests, done, n,
                            std::min<uint64_t>(copy.HoleToCome(), n), beside);
    }
    if (copied == kBlockCopied) {
      const bool last = done + n == length && copy.HoleToCome() == 0;
      *finalShown = ShowBlockStep(length, size, done, last);
      done += n;
    }
  }
  if (copied == kBlockCopied) copied = copy.Finish();
  return copied;
}

int PartCopier::CopyByteByByte(File& part, uint64_t length,
                               const std::vector<Digest*>& digests) {
  Print("Out of memory: non-buffered copying...\n");
  StartTimer();
  PrintText("\r0%");
  uint64_t shown = 0;  // the percentage shown last
  unsigned char byte = 0;
  for (uint64_t done = 0; done < length; ++done) {
    sys_.FlushOut();  // the user waits for the copy: show where it stands
    const int copied = CopyThroughBuffer(part, result_, &byte, 1, 1);
    if (copied != kBlockCopied) return copied;
    // The digests take the byte itself: it is what the result holds.
    if (!digests.empty()) {
      Hash(digests, reinterpret_cast<const char*>(&byte), 1, false);
    }
    ShowByteStep(length, done, &shown);
  }
  return kBlockCopied;
}

}  // namespace plyx
