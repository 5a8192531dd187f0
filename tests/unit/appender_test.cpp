#include "join/appender.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <ostream>

#include "core/settings.h"
#include "fake_platform.h"

namespace plyx {
namespace {

using testing::FakePlatform;
using testing::Fault;

constexpr const char* kZeroTimes =
    "\tElapsed time: 000m:00s\tEstimated time: 000m:00s";
constexpr const char* kFinal = "\r 100% OK!\t\t\t\t\t\t\n";

// A part and an open result, with the clock standing still so that every
// time shows as zero.
class AppendFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    int error = 0;
    result_ = fake_.CreateNewFile("result", &error);
    ASSERT_NE(result_, nullptr);
    copier_ = std::make_unique<PartCopier>(fake_, *result_);
  }

  uint64_t Append(size_t size) {
    fake_.AddFile("part", size);
    return AppendOpened();
  }

  // Appends "part" as the joiner does: opened first, then handed over.
  uint64_t AppendOpened() {
    int error = 0;
    const std::unique_ptr<File> part = fake_.OpenForReading("part", &error);
    EXPECT_NE(part, nullptr);
    if (!part) return 0;
    return copier_->AppendPart(*part, &failure_);
  }

  static std::string Step(const char* percent) {
    return std::string("\r") + percent + "%" + kZeroTimes;
  }

  void ExpectCopiedWhole() {
    EXPECT_EQ(fake_.files["result"].data, fake_.files["part"].data);
    EXPECT_EQ(fake_.liveBlocks, 0);
    EXPECT_EQ(fake_.openFiles, 1);  // only the result stays open
  }

  FakePlatform fake_;
  std::unique_ptr<File> result_;
  std::unique_ptr<PartCopier> copier_;
  std::string failure_;
};

TEST_F(AppendFixture, ProgressWithTheFullBuffer) {
  struct {
    size_t size;
    std::vector<const char*> steps;
  } cases[] = {
      {1, {"100.00"}},
      {1000, {"100.00"}},
      {1048576, {"100.00"}},
      {1048577, {"100.00"}},  // the last byte follows without a step
      {3000000, {"34.95", "69.91"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    fake_.out.clear();
    fake_.files["result"].data.clear();
    ASSERT_EQ(Append(c.size), c.size);
    std::string expected = "\r0%";
    for (const char* step : c.steps) expected += Step(step);
    EXPECT_EQ(fake_.out, expected + kFinal);
    ExpectCopiedWhole();
  }
}

TEST_F(AppendFixture, HalvesTheBufferAfterARefusal) {
  fake_.refuseAllocation = [](size_t size) { return size > 524288; };
  g_settings.bVerbose = 1;
  ASSERT_EQ(Append(3000000), 3000000u);
  EXPECT_EQ(fake_.out, "Copying using 524288-bytes length buffer...\n\r0%" +
                           Step("17.48") + Step("34.95") + Step("52.43") +
                           Step("69.91") + Step("87.38") + kFinal);
  EXPECT_EQ(fake_.allocations, (std::vector<size_t>{1048576, 524288}));
  ExpectCopiedWhole();
}

TEST_F(AppendFixture, TriesEveryHalfDownToOneByteThenCopiesByteByByte) {
  fake_.refuseAllocation = [](size_t) { return true; };
  ASSERT_EQ(Append(1000), 1000u);
  EXPECT_EQ(fake_.allocations,
            (std::vector<size_t>{1000, 500, 250, 125, 62, 31, 15, 7, 3, 1}));
  EXPECT_EQ(fake_.out.rfind("Out of memory: non-buffered copying...\n\r0%", 0),
            0u);
  ExpectCopiedWhole();
}

TEST_F(AppendFixture, ByteByByteShowsEachWholePercentOnce) {
  fake_.refuseAllocation = [](size_t) { return true; };
  for (size_t size : {1, 50, 150}) {
    SCOPED_TRACE(size);
    fake_.out.clear();
    fake_.files["result"].data.clear();
    ASSERT_EQ(Append(size), size);
    std::string expected = "Out of memory: non-buffered copying...\n\r0%";
    // The figure trails by one byte: i bytes done before the current one.
    int shown = 0;
    for (size_t i = 0; i < size; ++i) {
      const int percent = static_cast<int>(i * 100 / size);
      if (percent > shown) {
        shown = percent;
        char text[16];
        std::snprintf(text, sizeof text, "\r%4d%% ", percent);
        expected += text;
        expected += kZeroTimes;
      }
    }
    EXPECT_EQ(fake_.out, expected + kFinal);
    ExpectCopiedWhole();
  }
  // 50 bytes: 49 steps (2 … 98); 150 bytes: 99 steps (1 … 99).
  EXPECT_NE(fake_.out.find("\r  99% "), std::string::npos);
}

TEST_F(AppendFixture, VerboseOffPrintsNoBufferLineButAlwaysTheFallbackLine) {
  EXPECT_EQ(Append(10), 10u);
  EXPECT_EQ(fake_.out.find("Copying using"), std::string::npos);
}

TEST_F(AppendFixture, KernelCopyMovesTheSameBlocksWithTheSameSteps) {
  fake_.kernelCopyWorks = true;
  ASSERT_EQ(Append(3000000), 3000000u);
  EXPECT_EQ(fake_.out,
            "\r0%" + Step("34.95") + Step("69.91") + std::string(kFinal));
  ExpectCopiedWhole();
}

// A clone takes the whole part in one call; the steps are those of the
// blocks, as if they had been copied.
TEST_F(AppendFixture, AClonedPartShowsTheSameSteps) {
  fake_.cloneWorks = true;
  ASSERT_EQ(Append(3000000), 3000000u);
  EXPECT_EQ(fake_.out,
            "\r0%" + Step("34.95") + Step("69.91") + std::string(kFinal));
  EXPECT_EQ(fake_.cloneAttempts, 1);
  ExpectCopiedWhole();
}

TEST_F(AppendFixture, ARefusedCloneIsNotTriedAgainForTheSameResult) {
  fake_.kernelCopyWorks = true;
  ASSERT_EQ(Append(3000000), 3000000u);
  fake_.files.erase("part");
  ASSERT_EQ(Append(1000), 1000u);
  EXPECT_EQ(fake_.cloneAttempts, 1);
  copier_ = std::make_unique<PartCopier>(fake_, *result_);
  fake_.files.erase("part");
  ASSERT_EQ(Append(10), 10u);
  EXPECT_EQ(fake_.cloneAttempts, 2) << "a new result tries again";
}

TEST_F(AppendFixture, AFailedCloneFailsThePart) {
  fake_.cloneWorks = true;
  fake_.faults.push_back({"clone", "part", 1, testing::kEIO});
  EXPECT_EQ(Append(3000000), 0u);
  EXPECT_EQ(failure_, "Input/output error");
  EXPECT_EQ(fake_.out, "\r0%Fatal: i/o error.\n");
}

struct FailureCase {
  const char* what;
  Fault fault;
  bool kernel;
  const char* failure;
  size_t bytesKept;  // of a 3,000,000-byte part
  const char* progress;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.what; }

class AppendFailures : public AppendFixture,
                       public ::testing::WithParamInterface<FailureCase> {};

TEST_P(AppendFailures, ReportTheCauseAndKeepWhatWasAppended) {
  const FailureCase& c = GetParam();
  fake_.kernelCopyWorks = c.kernel;
  fake_.faults.push_back(c.fault);
  EXPECT_EQ(Append(3000000), 0u);
  EXPECT_EQ(failure_, c.failure);
  EXPECT_EQ(fake_.out, c.progress);
  EXPECT_EQ(fake_.files["result"].data,
            fake_.files["part"].data.substr(0, c.bytesKept));
  EXPECT_EQ(fake_.liveBlocks, 0);
  EXPECT_EQ(fake_.openFiles, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, AppendFailures,
    ::testing::Values(
        FailureCase{"length",
                    {"length", "part", 1, 5},
                    false,
                    "Input/output error",
                    0,
                    ""},
        FailureCase{"first read",
                    {"read", "part", 1, 5},
                    false,
                    "Input/output error",
                    0,
                    "\r0%Fatal: i/o error.\n"},
        FailureCase{"rest shorter",
                    {"read", "part", 3, 0, true},
                    false,
                    "Part file became shorter while it was copied",
                    2097152,
                    "\r0%\r34.95%\tElapsed time: 000m:00s\tEstimated time: "
                    "000m:00s\r69.91%\tElapsed time: 000m:00s\tEstimated "
                    "time: 000m:00s"
                    "Fatal: i/o error.\n"},
        FailureCase{"disk full",
                    {"write", "result", 2, 28},
                    false,
                    "No space left on device",
                    1048576,
                    "\r0%\r34.95%\tElapsed time: 000m:00s\tEstimated time: "
                    "000m:00s"
                    "Fatal: i/o error.\n"},
        FailureCase{"short write",
                    {"write", "result", 1, 27, true},
                    false,
                    "File too large",
                    524288,
                    "\r0%Fatal: i/o error.\n"},
        FailureCase{"kernel copy",
                    {"kernelcopy", "part", 1, 0},
                    true,
                    "Part file became shorter while it was copied",
                    0,
                    "\r0%Fatal: i/o error.\n"}),
    [](const auto& info) {
      std::string name = info.param.what;
      for (char& c : name) {
        if (c == ' ') c = '_';
      }
      return name;
    });

TEST_F(AppendFixture, EmptyPartFailsWithItsOwnReason) {
  EXPECT_EQ(Append(0), 0u);
  EXPECT_EQ(failure_, kPartEmptyText);
  EXPECT_EQ(fake_.out, "");
  EXPECT_EQ(fake_.openFiles, 1);
}

TEST_F(AppendFixture, PartThatGrewIsCopiedToItsFirstLength) {
  fake_.AddFile("part", 150);
  fake_.files["part"].lengthShownAs =
      100;  // it grew after its length was taken
  EXPECT_EQ(AppendOpened(), 100u);
  EXPECT_EQ(fake_.files["result"].data,
            fake_.files["part"].data.substr(0, 100));
}

TEST(FormatDuration, MinutesAndSeconds) {
  FakePlatform fake;
  struct {
    int32_t ms;
    const char* text;
  } cases[] = {{0, "L000m:00s"},         {999, "L000m:00s"},
               {60000, "L001m:00s"},     {75500, "L001m:15s"},
               {61234567, "L1020m:34s"}, {2147483647, "L35791m:23s"}};
  for (const auto& c : cases) {
    std::string text;
    FormatDuration(text, "L", c.ms);
    EXPECT_EQ(text, c.text) << c.ms;
  }
}

TEST(FormatDuration, MatchesPrintfAtEveryWidthAndSign) {
  // The text is built without printf; it must still read as "%03dm:%02ds".
  const int32_t durations[] = {
      1,          59999,     599999,
      5999999,    59999999,  600000000,
      2147483647, -1,        -999,
      -1000,      -59000,    -61000,
      -600000,    -60000000, std::numeric_limits<int32_t>::min()};
  for (int32_t ms : durations) {
    char expected[64];
    std::snprintf(expected, sizeof expected, "%s%03dm:%02ds",
                  "\tX: ", ms / 1000 / 60, ms / 1000 % 60);
    std::string text = "left over";
    FormatDuration(text, "\tX: ", ms);
    EXPECT_EQ(text, expected) << ms;
  }
}

TEST(ShowTimes, EstimatesTheWholePartFromTheElapsedTime) {
  FakePlatform fake;
  int error = 0;
  const std::unique_ptr<File> result = fake.CreateNewFile("result", &error);
  PartCopier copier(fake, *result);
  struct {
    uint64_t total, done;
    int32_t elapsed;
    const char* shown;
  } cases[] = {
      // 3,000,000 / 1048576 * 1500 = 4291 ms.
      {3000000, 1048576, 1500,
       "\tElapsed time: 000m:01s\tEstimated time: 000m:04s"},
      // 40 * 15000 / 151 = 3973 ms.
      {15000, 151, 40, "\tElapsed time: 000m:00s\tEstimated time: 000m:03s"},
      {1, 1, 61000, "\tElapsed time: 001m:01s\tEstimated time: 001m:01s"},
      // The end of a large part: the estimate is the elapsed time.
      {3000000, 3000000, 61999,
       "\tElapsed time: 001m:01s\tEstimated time: 001m:01s"},
      // A clock that went back: nothing is estimated.
      {4096, 4096, -5000, "\tElapsed time: 000m:-5s\tEstimated time: 000m:00s"},
      {4096, 2048, -5000, "\tElapsed time: 000m:-5s\tEstimated time: 000m:00s"},
      // An estimate past the 32-bit range is shown at its largest value.
      {5000000000, 1, 1000,
       "\tElapsed time: 000m:01s\tEstimated time: 35791m:23s"},
  };
  for (const auto& c : cases) {
    fake.out.clear();
    fake.clock = 100;
    copier.StartTimer();
    fake.clock = 100 + c.elapsed;
    std::string line = "\r 50.00%";
    copier.ShowTimes(line, c.total, c.done);
    EXPECT_EQ(fake.out, std::string("\r 50.00%") + c.shown)
        << c.total << " " << c.done;
  }
}

// The time texts are kept from step to step: a step shows the seconds of
// its own times, also right at and past a second's edge either way, and
// with a clock that went back.
TEST(ShowTimes, EachStepShowsItsOwnSeconds) {
  FakePlatform fake;
  int error = 0;
  const std::unique_ptr<File> result = fake.CreateNewFile("result", &error);
  PartCopier copier(fake, *result);
  const int32_t steps[] = {
      0,     999,   1000,       999,        1999,        2000,       -1,
      -999,  -1000, -1001,      -1999,      -2000,       -2001,      59999,
      60000, 0,     2147483000, 2147482999, -2147483000, -2147482999};
  for (const int32_t elapsed : steps) {
    fake.out.clear();
    fake.clock = 100;
    copier.StartTimer();
    fake.clock = static_cast<int32_t>(static_cast<uint32_t>(100) +
                                      static_cast<uint32_t>(elapsed));
    std::string line = "\r";
    copier.ShowTimes(line, 10, 10);
    std::string shown;
    FormatDuration(shown, "\tElapsed time: ", elapsed);
    std::string estimate;
    FormatDuration(estimate, "\tEstimated time: ", std::max(elapsed, 0));
    EXPECT_EQ(fake.out, "\r" + shown + estimate) << elapsed;
  }
}

}  // namespace
}  // namespace plyx

namespace plyx {
namespace {

// A part with holes, appended with digests: the bytes, the holes the
// result got, what was printed, and the CRC32 the digests were fed.
struct SparseRun {
  std::string out;
  std::string data;
  std::vector<std::pair<uint64_t, uint64_t>> holes;
  std::vector<uint8_t> crc;
  uint64_t appended = 0;
  std::string failure;
  int workerJobs = 0;
};

SparseRun AppendSparse(size_t size,
                       const std::vector<std::pair<uint64_t, uint64_t>>& holes,
                       bool holesWork, bool kernel, bool deferredWorker = false,
                       std::vector<Fault> faults = {}) {
  FakePlatform fake;
  fake.holesWork = holesWork;
  fake.kernelCopyWorks = kernel;
  fake.deferredWorker = deferredWorker;
  fake.faults = std::move(faults);
  fake.AddSparseFile("part", size, holes);
  int error = 0;
  std::unique_ptr<File> result = fake.CreateNewFile("result", &error);
  std::unique_ptr<File> part = fake.OpenForReading("part", &error);
  SparseRun run;
  std::unique_ptr<Digest> crc = NewDigest(DigestAlgorithm::kCrc32);
  {
    PartCopier copier(fake, *result);
    run.appended = copier.AppendPart(*part, &run.failure, {crc.get()});
    EXPECT_EQ(fake.workerJobsPending, 0) << "a block was left unhashed";
  }
  EXPECT_EQ(fake.liveBlocks, 0);
  run.out = fake.out;
  run.data = fake.files["result"].data;
  run.holes = fake.files["result"].holes;
  run.crc = crc->Finish();
  run.workerJobs = fake.workerJobs;
  EXPECT_EQ(fake.files["part"].data.size(), size);
  return run;
}

using Spans = std::vector<std::pair<uint64_t, uint64_t>>;

TEST(SparseParts, KeepTheirHolesWithTheSameBytesStepsAndDigest) {
  constexpr uint64_t kMiB = 1048576;
  struct {
    const char* what;
    size_t size;
    Spans holes;
  } cases[] = {
      {"a hole inside one block", 100000, {{4096, 65536}}},
      {"a hole across blocks", 3000000, {{500000, 2600000}}},
      {"holes at the start and the end",
       3000000,
       {{0, kMiB / 2}, {2 * kMiB, 3000000}}},
      {"a part that is all hole", 2 * kMiB + 5, {{0, 2 * kMiB + 5}}},
      {"many small holes",
       1200000,
       {{8192, 12288}, {20480, 24576}, {1048576, 1048576 + 4096}}},
  };
  for (const auto& c : cases) {
    for (const bool kernel : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (kernel ? ", in the kernel" : ""));
      const SparseRun dense = AppendSparse(c.size, c.holes, false, kernel);
      const SparseRun sparse = AppendSparse(c.size, c.holes, true, kernel);
      EXPECT_EQ(dense.appended, c.size);
      EXPECT_EQ(sparse.appended, c.size);
      EXPECT_TRUE(dense.holes.empty());
      EXPECT_EQ(sparse.holes, c.holes) << "the result has other holes";
      EXPECT_TRUE(sparse.data == dense.data) << "the bytes differ";
      EXPECT_EQ(sparse.out, dense.out) << "the progress differs";
      EXPECT_EQ(sparse.crc, dense.crc);
      EXPECT_EQ(sparse.crc, DigestOf(DigestAlgorithm::kCrc32, dense.data.data(),
                                     dense.data.size()));
    }
  }
}

TEST(SparseParts, AHoleTheResultCannotTakeFailsThePart) {
  const SparseRun run =
      AppendSparse(3000000, {{1048576, 2500000}}, true, false, false,
                   {{"hole", "result", 1, testing::kENOSPC}});
  EXPECT_EQ(run.appended, 0u);
  EXPECT_EQ(run.failure, "No space left on device");
  // The hole is made when the data after it comes, in the third block.
  EXPECT_EQ(run.out, "\r0%" + std::string("\r34.95%") + kZeroTimes +
                         "\r69.91%" + kZeroTimes + "Fatal: i/o error.\n");
  // The first block is in the result; the hole that failed is not.
  EXPECT_EQ(run.data.size(), 1048576u);
}

// The deferred worker hashes a block only when the copier waits for it:
// the digest is still that of the result's bytes, in their order, and the
// steps are those of a part hashed in line.
TEST(HashBesideTheCopy, SameDigestAndStepsAsInLine) {
  for (const size_t size : {size_t{3000000}, size_t{1048576 * 4}}) {
    SCOPED_TRACE(size);
    const SparseRun inLine = AppendSparse(size, {}, false, true, false);
    const SparseRun beside = AppendSparse(size, {}, false, true, true);
    EXPECT_EQ(beside.out, inLine.out);
    EXPECT_TRUE(beside.data == inLine.data);
    EXPECT_EQ(beside.crc, inLine.crc);
    EXPECT_EQ(inLine.workerJobs, 0);
    EXPECT_GT(beside.workerJobs, 1) << "no block was hashed beside the copy";
  }
}

// A part of one block gets no worker: there is no next block to copy
// while it is hashed.
TEST(HashBesideTheCopy, NoWorkerForAPartOfOneBlock) {
  FakePlatform fake;
  fake.deferredWorker = true;
  fake.AddFile("part", 1048576);
  int error = 0;
  std::unique_ptr<File> result = fake.CreateNewFile("result", &error);
  std::unique_ptr<File> part = fake.OpenForReading("part", &error);
  std::unique_ptr<Digest> crc = NewDigest(DigestAlgorithm::kCrc32);
  PartCopier copier(fake, *result);
  std::string failure;
  ASSERT_EQ(copier.AppendPart(*part, &failure, {crc.get()}), 1048576u);
  EXPECT_EQ(fake.workerJobs, 0);
  EXPECT_EQ(crc->Finish(),
            DigestOf(DigestAlgorithm::kCrc32, fake.files["part"].data.data(),
                     fake.files["part"].data.size()));
}

}  // namespace
}  // namespace plyx
