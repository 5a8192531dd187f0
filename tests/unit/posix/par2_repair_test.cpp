// A repair from real par2 volumes: sets made by the installed par2
// (par2cmdline) over a random file or over its parts, the parts damaged as
// downloads are, and every byte put back from the volumes by the slice
// search and the repair, as the join does.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "par2_maker.h"
#include "posix/disk_bytes.h"
#include "verify/par2.h"
#include "verify/par2_recovery.h"
#include "verify/slice_search.h"

namespace plyx {
namespace {

using testing::FileBytes;
using testing::RandomBytes;
using testing::ReaderOf;
using testing::WriteFileBytes;

// Runs the installed par2 tool on random data, damages the joined stream and checks that the lost
// slices are computed back to the exact original bytes. The fixture makes a scratch folder, the
// data and its parts, and a test then writes files there and creates a set. Mend parses that set,
// searches the stream for slices, plans the repair and runs it through three callbacks over the
// stream, the volumes and the output strings. One numbering ties these steps together: input
// slices are counted file by file in the order of the layout. The set has to be created from
// undamaged files before Mend is called.
constexpr uint64_t kSlice = 4096;
// Not a multiple of kSlice: 100000 = 24 * 4096 + 1696, so the borders between full parts fall
// inside slices.
constexpr size_t kPart = 100000;

// The shell gives a nonzero status when the command is not found, so a machine without par2 yields
// false here.
bool HavePar2() { return std::system("par2 -V >/dev/null 2>&1") == 0; }

// A file on disk read with pread, as the join reads its volumes.
class DiskFile {
 public:
  explicit DiskFile(const std::string& name)
      : fd_(::open(name.c_str(), O_RDONLY)) {}
  ~DiskFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  uint64_t length() const {
    // Moves the descriptor's position, which does no harm because the reader passes its own
    // offsets. A file that failed to open has length 0.
    const off_t end = ::lseek(fd_, 0, SEEK_END);
    return end < 0 ? 0 : static_cast<uint64_t>(end);
  }
  ReadAtFunction reader() const {
    // The lambda holds only the descriptor's number, so the DiskFile must outlive each reader
    // taken from it.
    return [fd = fd_](void* buffer, size_t n, uint64_t offset) -> size_t {
      size_t done = 0;
      while (done < n) {
        // pread may return fewer bytes than asked for, so the loop goes on until n are there. The
        // end of the file or an error stops it, and the caller sees that as a count below n.
        const ssize_t got =
            ::pread(fd, static_cast<char*>(buffer) + done, n - done,
                    static_cast<off_t>(offset + done));
        if (got <= 0) break;
        done += static_cast<size_t>(got);
      }
      return done;
    };
  }

 private:
  int fd_;
};

struct Outcome {
  Par2RepairPlan plan;
  // The number of slices not found in the stream. It is set before the plan's outcome is looked
  // at, so it is above zero even when too few blocks kept anything from being computed.
  size_t repaired = 0;
  // The described files, by name, as the repair put them together.
  std::map<std::string, std::string> files;
};

// What the join does with a set in `folder`: reads its index and volumes,
// finds the slices of `described` (names, in the order their bytes come in
// the stream) in `stream`, computes the missing ones and puts each file
// together.
Outcome Mend(const std::string& folder, const std::string& index_name,
             const std::vector<std::string>& described,
             const std::string& stream) {
  Outcome outcome;
  const std::string index_bytes = FileBytes(folder + "/" + index_name);
  const Par2Index index = ParsePar2(index_bytes);
  const std::vector<Par2MainPacket> mains = ParsePar2MainPackets(index_bytes);
  EXPECT_EQ(mains.size(), 1u);
  // gtest's ASSERT macros need a function returning void, so Mend pairs EXPECT with an early
  // return.
  if (mains.empty()) return outcome;
  const Par2MainPacket& main = mains[0];
  const std::optional<Par2InputSlices> layout = LayOutInputSlices(main, index);
  EXPECT_TRUE(layout);
  if (!layout) return outcome;

  // Every volume beside the index.
  std::vector<std::unique_ptr<DiskFile>> volumes;
  std::vector<Par2RecoveryBlock> blocks;
  // Runs parallel to blocks: blocks[i] lies in volumes[volume_of[i]].
  std::vector<size_t> volume_of;
  DIR* dir = ::opendir(folder.c_str());
  for (dirent* entry = ::readdir(dir); entry; entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    // Passes over the index, the data files and the dot entries.
    if (name.find(".vol") == std::string::npos) continue;
    volumes.push_back(std::make_unique<DiskFile>(folder + "/" + name));
    const Par2RecoveryScan scan =
        ScanPar2Recovery(volumes.back()->length(), volumes.back()->reader());
    EXPECT_TRUE(scan.complete) << name;
    EXPECT_EQ(scan.damaged, 0u) << name;
    for (const Par2RecoveryBlock& block : scan.blocks) {
      blocks.push_back(block);
      volume_of.push_back(volumes.size() - 1);
    }
  }
  ::closedir(dir);
  const Par2BlockChoice choice =
      DistinctRecoveryBlocks(blocks, main.recovery_set_id, main.slice_size);
  EXPECT_TRUE(choice.conflicting.empty());
  std::vector<uint32_t> exponents;
  // Position j here stands for blocks[choice.usable[j]]; read_recovery below undoes the same step.
  for (const size_t i : choice.usable) exponents.push_back(blocks[i].exponent);

  // Results of the search are indexed by position in this list, not by position in the layout.
  std::vector<const Par2File*> in_stream;
  for (const std::string& name : described) {
    const auto it =
        std::find_if(layout->files.begin(), layout->files.end(),
                     [&](const Par2File* file) { return file->name == name; });
    EXPECT_NE(it, layout->files.end()) << name;
    in_stream.push_back(*it);
  }
  Par2SliceSearchOptions options;
  options.threads = 4;
  options.stretch = 16 * kSlice;  // several stretches even here
  const Par2SliceSearch search =
      FindPar2Slices(in_stream, stream.size(), ReaderOf(stream), options);
  EXPECT_FALSE(search.read_failed || search.gave_up);

  // Input slice number -> (file in the layout, slice of it, where found).
  struct Where {
    size_t file;
    uint64_t index;
    std::optional<uint64_t> offset;
  };
  // An element's position is its input slice number, which missing, place and the callbacks all
  // use.
  std::vector<Where> slices;
  std::vector<uint32_t> missing;
  for (size_t f = 0; f < layout->files.size(); ++f) {
    const Par2File* file = layout->files[f];
    // Equals in_stream.size() for a file that was not described; all its slices then count as
    // missing.
    const size_t s = static_cast<size_t>(
        std::find(in_stream.begin(), in_stream.end(), file) -
        in_stream.begin());
    // Rounds up: 401234 bytes make 98 slices, the last holding 3922 bytes, and an empty file makes
    // none.
    const uint64_t count = (file->length + kSlice - 1) / kSlice;
    for (uint64_t k = 0; k < count; ++k) {
      std::optional<uint64_t> offset;
      if (s < in_stream.size()) offset = search.files[s][k].offset;
      // Must come before the push_back, while slices.size() is still the number of this slice.
      if (!offset) missing.push_back(static_cast<uint32_t>(slices.size()));
      slices.push_back({f, k, offset});
    }
    // Full length from the start, so place can write slices in any order; what is never placed
    // stays zero.
    outcome.files[file->name] = std::string(file->length, '\0');
  }
  // Cuts off what would reach past the file's end. For slice 97 of 401234 bytes, which starts at
  // 397312, at most 3922 of 4096 bytes are kept, so padding never lengthens the file.
  const auto place = [&](uint32_t slice, uint64_t offset, const char* data,
                         size_t n) {
    const Where& where = slices[slice];
    std::string& out = outcome.files[layout->files[where.file]->name];
    const uint64_t at = where.index * kSlice + offset;
    if (at < out.size()) {
      out.replace(static_cast<size_t>(at),
                  std::min<size_t>(n, out.size() - static_cast<size_t>(at)),
                  data,
                  std::min<size_t>(n, out.size() - static_cast<size_t>(at)));
    }
  };
  for (uint32_t i = 0; i < slices.size(); ++i) {
    if (!slices[i].offset) continue;
    const uint64_t bytes =
        std::min<uint64_t>(kSlice, layout->files[slices[i].file]->length -
                                       slices[i].index * kSlice);
    place(i, 0, stream.data() + *slices[i].offset, static_cast<size_t>(bytes));
  }

  outcome.plan = PlanPar2Repair(layout->total, missing, exponents);
  outcome.repaired = missing.size();
  // The files then hold just the slices found in the stream, with zeros in the gaps.
  if (outcome.plan.outcome != Par2RepairPlan::Outcome::kReady) return outcome;
  Par2RepairIo io;
  // Serves found slices from the stream and refuses missing ones. par2 computes over slices padded
  // with zeros, so the buffer is cleared first: with 1696 real bytes, a read of 512 at offset 1500
  // gets 196 from the stream and 316 zeros.
  io.read_input = [&](uint32_t slice, uint64_t offset, void* buffer, size_t n) {
    const Where& where = slices.at(slice);
    if (!where.offset) return false;
    const uint64_t bytes = std::min<uint64_t>(
        kSlice, layout->files[where.file]->length - where.index * kSlice);
    char* out = static_cast<char*>(buffer);
    std::fill(out, out + n, '\0');
    if (offset < bytes) {
      std::copy_n(stream.data() + *where.offset + offset,
                  std::min<uint64_t>(n, bytes - offset), out);
    }
    return true;
  };
  io.read_recovery = [&](size_t block, uint64_t offset, void* buffer,
                         size_t n) {
    // From the plan's block number to the usable block, then to its volume; a short read counts as
    // a failure.
    const size_t i = choice.usable.at(block);
    return volumes[volume_of[i]]->reader()(buffer, n,
                                           blocks[i].data_offset + offset) == n;
  };
  io.write_output = [&](uint32_t slice, uint64_t offset, const void* data,
                        size_t n) {
    place(slice, offset, static_cast<const char*>(data), n);
    return true;
  };
  EXPECT_EQ(RepairPar2Slices(outcome.plan, kSlice, io, 4),
            Par2RepairResult::kDone);
  return outcome;
}

class Par2RepairTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // TearDown still runs after a skip, and the empty folder_ keeps it from calling rm.
    if (!HavePar2()) GTEST_SKIP() << "no par2 installed";
    char scratch[] = "/tmp/plyx_par2_repair.XXXXXX";
    ASSERT_NE(::mkdtemp(scratch), nullptr);
    folder_ = scratch;
    // Four full parts and a fifth of 1234 bytes.
    original_ = RandomBytes(4 * kPart + 1234, 77);
    for (size_t at = 0; at < original_.size(); at += kPart) {
      parts_.push_back(original_.substr(at, kPart));
    }
  }
  void TearDown() override {
    if (!folder_.empty()) {
      EXPECT_EQ(std::system(("rm -rf '" + folder_ + "'").c_str()), 0);
    }
  }

  // par2 create in the folder, 10 % recovery in 3 volumes.
  void Create(const std::string& index, const std::string& files) {
    // Runs inside the folder so that the set records bare names, the ones Mend looks up.
    const std::string command = "cd '" + folder_ + "' && par2 create -q -q -s" +
                                std::to_string(kSlice) + " -r10 -n3 " + index +
                                " " + files + " >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }

  static std::string Joined(const std::vector<std::string>& parts) {
    std::string stream;
    for (const std::string& part : parts) stream += part;
    return stream;
  }

  std::string folder_;
  std::string original_;
  std::vector<std::string> parts_;
};

struct Damage {
  const char* name;
  void (*apply)(std::vector<std::string>& parts);
};

// Each case touches at most four slices, well within the 10 recovery blocks. The zeroed bytes
// 50000 to 57999, for example, lie in slices 12 to 14. Cutting, appending and swapping also shift
// later data, so its slices no longer start at multiples of 4096.
const Damage kDamage[] = {
    {"part 2 short by 10000 bytes, 16 overwritten in part 3",
     [](std::vector<std::string>& parts) {
       parts[1].resize(parts[1].size() - 10000);
       parts[2].replace(5000, 16, 16, 'x');
     }},
    {"bytes zeroed inside part 1",
     [](std::vector<std::string>& parts) {
       parts[0].replace(50000, 8000, 8000, '\0');
     }},
    {"part 3 with bytes appended",
     [](std::vector<std::string>& parts) { parts[2] += RandomBytes(3000, 5); }},
    {"parts 2 and 3 swapped",
     [](std::vector<std::string>& parts) { std::swap(parts[1], parts[2]); }},
    {"the last part missing",
     [](std::vector<std::string>& parts) { parts.pop_back(); }},
};

TEST_F(Par2RepairTest, MendsTheResultFromTheVolumes) {
  WriteFileBytes(folder_ + "/data.bin", original_);
  Create("data.bin.par2", "data.bin");
  for (const Damage& damage : kDamage) {
    SCOPED_TRACE(damage.name);
    // A fresh copy for each case, so damages do not add up.
    std::vector<std::string> parts = parts_;
    damage.apply(parts);
    const Outcome outcome =
        Mend(folder_, "data.bin.par2", {"data.bin"}, Joined(parts));
    ASSERT_EQ(outcome.plan.outcome, Par2RepairPlan::Outcome::kReady)
        << outcome.plan.needed << " needed, " << outcome.plan.found << " found";
    EXPECT_GT(outcome.repaired, 0u);
    // Compared inside EXPECT_TRUE, so a failure does not print the binary contents.
    EXPECT_TRUE(outcome.files.at("data.bin") == original_);
  }
}

TEST_F(Par2RepairTest, TooFewBlocksAreCounted) {
  WriteFileBytes(folder_ + "/data.bin", original_);
  Create("data.bin.par2", "data.bin");
  std::vector<std::string> parts = parts_;
  // Bytes 100000 to 199999 touch slices 24 to 48, which is 25 slices.
  parts.erase(parts.begin() + 1);  // 100000 bytes: 25 slices or more
  const Outcome outcome =
      Mend(folder_, "data.bin.par2", {"data.bin"}, Joined(parts));
  EXPECT_EQ(outcome.plan.outcome, Par2RepairPlan::Outcome::kTooFewBlocks);
  EXPECT_GE(outcome.plan.needed, 25u);
  EXPECT_EQ(outcome.plan.found, 10u);  // 10 % of 99 slices
}

// par2 over the parts one by one: each damaged part is put back whole.
TEST_F(Par2RepairTest, MendsThePartsOfASetThatDescribesThem) {
  // Kept in part order, since Mend expects the names in the order of their bytes in the stream.
  std::vector<std::string> names;
  std::string list;
  for (size_t i = 0; i < parts_.size(); ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "data.bin.%03zu", i + 1);
    names.push_back(name);
    list += std::string(" ") + name;
    WriteFileBytes(folder_ + "/" + name, parts_[i]);
  }
  Create("data.par2", list);
  std::vector<std::string> parts = parts_;
  // The cut reaches slices 21 to 24 of part 2, and the overwrite below lies in slice 0 of part 4:
  // five slices in all. Each part has its own slices here, and in the stream a part's short last
  // slice is followed by the next part's bytes instead of zeros.
  parts[1].resize(parts[1].size() - 10000);
  parts[3].replace(700, 16, 16, 'y');
  const Outcome outcome = Mend(folder_, "data.par2", names, Joined(parts));
  ASSERT_EQ(outcome.plan.outcome, Par2RepairPlan::Outcome::kReady);
  EXPECT_GT(outcome.repaired, 2u);
  for (size_t i = 0; i < names.size(); ++i) {
    // The undamaged parts are compared too, so a slice placed in the wrong file shows.
    EXPECT_TRUE(outcome.files.at(names[i]) == parts_[i]) << names[i];
  }
}

}  // namespace
}  // namespace plyx
