#include "join/repair.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include "core/console.h"
#include "join/appender.h"
#include "join/deletion.h"
#include "join/join_steps.h"
#include "join/slice_map.h"
#include "verify/slice_search.h"

namespace plyx {
namespace {

// What is read again of the packets of a par2 set to repair from it, and
// how far a damaged one is searched past.
constexpr uint64_t kPacketBudget = 16u << 20;
constexpr uint64_t kPacketScanLimit = 16u << 20;
// Files a stream keeps open at once.
constexpr size_t kMostOpenFiles = 16;
// A slice found out of its place is copied through this much at a time.
constexpr size_t kCopyChunk = 1u << 20;
// How far past the last part there is a later one is looked for.
constexpr int kLookAhead = 20;

void ReportReadFailure(const std::string& name, const std::string& failure) {
  Print("I/O error while reading %s:\n%s\n", ConsoleText(name).c_str(),
        ConsoleText(failure).c_str());
}

// Files read one after another as one stream, each opened on first need
// and, where it was judged, only while it is still that file; from several
// threads at once (the slice search), one read at a time.
class FileStream {
 public:
  struct Member {
    std::string name;
    std::optional<FileIdentity> judged;  // what it must still be
    uint64_t length = 0;
  };

  explicit FileStream(std::vector<Member> members)
      : members_(std::move(members)), open_(members_.size()) {
    for (const Member& member : members_) {
      parts_.push_back({length_, member.length});
      length_ += member.length;
    }
  }

  uint64_t length() const { return length_; }
  const std::vector<StreamPart>& parts() const { return parts_; }
  const std::string& name(size_t member) const { return members_[member].name; }

  // The count read; fewer at the stream's end, or once a read failed.
  size_t Read(void* buffer, size_t n, uint64_t offset) {
    std::lock_guard<std::mutex> hold(mutex_);
    char* to = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < n && !failed_) {
      const uint64_t at = offset + done;
      if (at >= length_) break;
      const size_t i = static_cast<size_t>(
          std::upper_bound(parts_.begin(), parts_.end(), at,
                           [](uint64_t value, const StreamPart& part) {
                             return value < part.begin;
                           }) -
          parts_.begin() - 1);
      File* file = Open(i);
      if (file == nullptr) break;
      const StreamPart& part = parts_[i];
      const size_t want = static_cast<size_t>(
          std::min<uint64_t>(n - done, part.begin + part.length - at));
      const size_t got = file->ReadAt(to + done, want, at - part.begin);
      done += got;
      if (got < want) {
        Fail(i, file->error() != 0 ? Sys().ErrorText(file->error())
                                   : std::string(kPartShrankText));
      }
    }
    return done;
  }

  ReadAtFunction Reader() {
    return [this](void* buffer, size_t n, uint64_t offset) {
      return Read(buffer, n, offset);
    };
  }

  // Says why the first read that failed did, once; true when one did.
  bool ReportFailure() {
    if (!failed_) return false;
    if (!reported_) ReportReadFailure(failedName_, failure_);
    reported_ = true;
    return true;
  }
  bool failed() const { return failed_; }

 private:
  File* Open(size_t i) {
    if (open_[i]) return open_[i].get();
    if (recent_.size() >= kMostOpenFiles) {
      open_[recent_.front()].reset();
      recent_.pop_front();
    }
    int error = 0;
    std::unique_ptr<File> file = Sys().OpenForReading(members_[i].name, &error);
    if (!file) {
      Fail(i, Sys().ErrorText(error));
      return nullptr;
    }
    FileIdentity now;
    if (members_[i].judged &&
        (!file->Identify(&now) || !now.SameContents(*members_[i].judged))) {
      Fail(i, kPartChangedText);
      return nullptr;
    }
    recent_.push_back(i);
    open_[i] = std::move(file);
    return open_[i].get();
  }

  void Fail(size_t i, std::string why) {
    if (failed_) return;
    failed_ = true;
    failedName_ = members_[i].name;
    failure_ = std::move(why);
  }

  std::mutex mutex_;
  std::vector<Member> members_;
  std::vector<StreamPart> parts_;
  uint64_t length_ = 0;
  std::vector<std::unique_ptr<File>> open_;
  std::deque<size_t> recent_;
  bool failed_ = false;
  bool reported_ = false;
  std::string failedName_;
  std::string failure_;
};

FileStream::Member MemberOf(const SetPart& part) {
  return {part.name, part.identity, part.size};
}

Par2SliceSearchOptions SearchOptions() {
  Par2SliceSearchOptions options;
  options.threads = Sys().WorkThreads();
  return options;
}

// Whether the name a par2 file gives is a bare name, of a file in the
// set's folder; none other is looked at.
bool IsBareName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\:") == std::string::npos;
}

// How many recovery blocks a plan needed and how many were found, for a
// repair that could not be made.
std::string BlocksText(const Par2RepairPlan& plan) {
  switch (plan.outcome) {
    case Par2RepairPlan::Outcome::kTooFewBlocks:
      if (plan.found >= plan.needed) {
        return std::to_string(plan.needed) +
               " recovery block(s) are needed, and of the " +
               std::to_string(plan.found) + " found beside the set only " +
               std::to_string(plan.independent) + " serve";
      }
      return std::to_string(plan.needed) +
             " recovery block(s) are needed, and " +
             std::to_string(plan.found) + " were found beside the set";
    case Par2RepairPlan::Outcome::kTooManyMissing:
      return std::to_string(plan.needed) +
             " of its slices are missing, more than the " +
             std::to_string(kMaxPar2RepairSlices) + " one repair computes";
    case Par2RepairPlan::Outcome::kNoMemory:
      return "the memory it needs was refused";
    case Par2RepairPlan::Outcome::kInvalid:
    case Par2RepairPlan::Outcome::kReady:
      break;
  }
  return "its recovery data cannot be used";
}

// The recovery side of one par2 set: its files read again whole (every
// description, the main packet, the recovery blocks), the input slices of
// the set numbered, and a plan for the slices that are missing.
class Recovery {
 public:
  Recovery(const Par2SetEvidence& par2, const SetEvidence& evidence)
      : par2_(par2), evidence_(evidence) {}

  // Numbers the input slices of the set that `targets` belong to; false
  // when the par2 set's files do not describe every file its recovery data
  // covers, or describe a target otherwise than the one given.
  bool LayOut(const std::vector<SliceTarget>& targets) {
    std::string packets;
    uint64_t budget = kPacketBudget;
    for (const std::string& name : par2_.files) {
      int error = 0;
      std::unique_ptr<File> file = Sys().OpenForReading(name, &error);
      uint64_t length = 0;
      if (!file || !file->Length(&length)) continue;
      Par2Packets read = CollectPar2Packets(
          length,
          [&](void* buffer, size_t n, uint64_t offset) {
            return file->ReadAt(buffer, n, offset);
          },
          &budget, kPacketScanLimit);
      packets += read.packets;
    }
    index_ = ParsePar2(packets);
    const std::vector<Par2MainPacket> mains = ParsePar2MainPackets(packets);
    if (targets.empty()) return false;
    const std::vector<uint8_t>& id = targets[0].file->recovery_set_id;
    for (const Par2MainPacket& main : mains) {
      if (main.recovery_set_id == id) main_ = main;
    }
    if (!main_) return false;
    layout_ = LayOutInputSlices(*main_, index_);
    if (!layout_ || !main_->slice_size) return false;
    targetOf_.assign(layout_->files.size(), SIZE_MAX);
    for (size_t t = 0; t < targets.size(); ++t) {
      const Par2File& target = *targets[t].file;
      bool found = false;
      for (size_t f = 0; f < layout_->files.size(); ++f) {
        const Par2File& file = *layout_->files[f];
        if (file.file_id != target.file_id) continue;
        if (file.length != target.length || file.md5 != target.md5 ||
            file.slices.size() != target.slices.size()) {
          return false;
        }
        targetOf_[f] = t;
        firstOfTarget_.push_back(layout_->first_slice[f]);
        found = true;
        break;
      }
      if (!found) return false;
    }
    return true;
  }

  uint32_t total() const { return layout_->total; }
  uint64_t sliceSize() const { return main_->slice_size; }
  uint32_t InputOf(size_t target, size_t k) const {
    return firstOfTarget_[target] + static_cast<uint32_t>(k);
  }

  // The other files the recovery data covers (an .nfo beside the parts):
  // each searched for its slices in the file of its name in the set's
  // folder; those not found there are missing too.
  void FindOthers(std::vector<uint32_t>* missing) {
    for (size_t f = 0; f < layout_->files.size(); ++f) {
      if (targetOf_[f] != SIZE_MAX) continue;
      const Par2File& file = *layout_->files[f];
      Other other;
      other.first = layout_->first_slice[f];
      other.file = &file;
      other.found.assign(file.slices.size(), std::nullopt);
      EntryStatus status;
      const std::string name = evidence_.folder() + file.name;
      if (IsBareName(file.name) && Sys().Lookup(name, &status) &&
          status.resolved && status.kind == EntryKind::kRegular) {
        other.stream =
            std::make_unique<FileStream>(std::vector<FileStream::Member>{
                {name, status.identity, status.identity.size}});
        const Par2SliceSearch search =
            FindPar2Slices({&file}, other.stream->length(),
                           other.stream->Reader(), SearchOptions());
        if (!search.files.empty() && !other.stream->failed()) {
          for (size_t k = 0; k < search.files[0].size(); ++k) {
            other.found[k] = search.files[0][k].offset;
          }
        }
      }
      for (size_t k = 0; k < other.found.size(); ++k) {
        if (!other.found[k]) {
          missing->push_back(other.first + static_cast<uint32_t>(k));
        }
      }
      others_.push_back(std::move(other));
    }
  }

  // Reads the recovery blocks of every file of the par2 set, says what is
  // passed over, and plans the computation of `missing`.
  Par2RepairPlan Plan(std::vector<uint32_t> missing,
                      const std::string& sourceName) {
    std::sort(missing.begin(), missing.end());
    missing.erase(std::unique(missing.begin(), missing.end()), missing.end());
    std::vector<FileStream::Member> volumes;
    std::vector<Par2RecoveryBlock> blocks;
    size_t damaged = 0;
    for (const std::string& name : par2_.files) {
      EntryStatus status;
      if (!Sys().Lookup(name, &status) || !status.resolved ||
          status.kind != EntryKind::kRegular) {
        continue;
      }
      volumes.push_back({name, status.identity, status.identity.size});
    }
    volumes_ = std::make_unique<FileStream>(volumes);
    for (size_t v = 0; v < volumes_->parts().size(); ++v) {
      const StreamPart part = volumes_->parts()[v];
      const Par2RecoveryScan scan = ScanPar2Recovery(
          part.length, [&](void* buffer, size_t n, uint64_t offset) {
            return volumes_->Read(buffer, n, part.begin + offset);
          });
      if (volumes_->failed()) break;
      if (!scan.complete) {
        Print(
            "Par2 volume %s could not be read whole: its further recovery "
            "blocks are passed over.\n",
            ConsoleText(volumes_->name(v)).c_str());
      }
      damaged += scan.damaged;
      for (Par2RecoveryBlock block : scan.blocks) {
        block.data_offset += part.begin;  // in the stream of the volumes
        blocks.push_back(std::move(block));
        volumeOf_.push_back(v);
      }
    }
    volumes_->ReportFailure();
    choice_ = DistinctRecoveryBlocks(blocks, main_->recovery_set_id,
                                     main_->slice_size);
    if (damaged != 0) {
      Print(
          "%zu damaged recovery block(s) in the par2 volumes of %s are "
          "passed over.\n",
          damaged, ConsoleText(sourceName).c_str());
    }
    if (!choice_.conflicting.empty()) {
      Print(
          "%zu recovery block(s) of %s that say otherwise than another copy "
          "of themselves are passed over.\n",
          choice_.conflicting.size(), ConsoleText(sourceName).c_str());
    }
    blocks_ = std::move(blocks);
    std::vector<uint32_t> exponents;
    for (const size_t i : choice_.usable) {
      exponents.push_back(blocks_[i].exponent);
    }
    return PlanPar2Repair(layout_->total, missing, exponents);
  }

  // The par2 volumes that hold the blocks the plan chose.
  size_t VolumesUsed(const Par2RepairPlan& plan) const {
    std::set<size_t> used;
    for (const size_t block : plan.blocks) {
      used.insert(volumeOf_[choice_.usable[block]]);
    }
    return used.size();
  }

  // Computes the plan's slices: the targets' found ones read from
  // `stream` where `locations` say they lie, each slice computed handed to
  // `write` (target, slice, offset in it, bytes) unless it is another
  // file's. False, with the reason printed, when that failed.
  bool Run(const Par2RepairPlan& plan, FileStream& stream,
           const std::vector<std::vector<Par2SliceLocation>>& locations,
           const std::vector<SliceTarget>& targets,
           const std::function<bool(size_t, size_t, uint64_t, const void*,
                                    size_t)>& write,
           const std::string& writtenName) {
    // Where each input slice lies: a target's in the parts, another file's
    // in its own.
    struct Source {
      FileStream* stream = nullptr;
      uint64_t at = 0;
      uint64_t bytes = 0;
      size_t target = SIZE_MAX;
      size_t slice = 0;
    };
    const uint64_t w = main_->slice_size;
    std::vector<Source> sources(layout_->total);
    for (size_t t = 0; t < targets.size(); ++t) {
      for (size_t k = 0; k < locations[t].size(); ++k) {
        Source& source = sources[InputOf(t, k)];
        const std::optional<ByteRange> range = SliceRange(*targets[t].file, k);
        source.bytes = range ? range->end - range->begin : 0;
        source.target = t;
        source.slice = k;
        if (locations[t][k].offset) {
          source.stream = &stream;
          source.at = *locations[t][k].offset;
        }
      }
    }
    for (const Other& other : others_) {
      for (size_t k = 0; k < other.found.size(); ++k) {
        Source& source = sources[other.first + k];
        const std::optional<ByteRange> range = SliceRange(*other.file, k);
        source.bytes = range ? range->end - range->begin : 0;
        if (other.found[k]) {
          source.stream = other.stream.get();
          source.at = *other.found[k];
        }
      }
    }
    bool writeFailed = false;
    Par2RepairIo io;
    io.read_input = [&](uint32_t slice, uint64_t offset, void* buffer,
                        size_t n) {
      const Source& source = sources[slice];
      char* to = static_cast<char*>(buffer);
      const size_t real = offset < source.bytes
                              ? static_cast<size_t>(std::min<uint64_t>(
                                    n, source.bytes - offset))
                              : 0;
      std::memset(to + real, 0, n - real);
      if (real == 0) return true;
      return source.stream != nullptr &&
             source.stream->Read(to, real, source.at + offset) == real;
    };
    io.read_recovery = [&](size_t block, uint64_t offset, void* buffer,
                           size_t n) {
      const Par2RecoveryBlock& found = blocks_[choice_.usable[block]];
      return volumes_->Read(buffer, n, found.data_offset + offset) == n;
    };
    io.write_output = [&](uint32_t slice, uint64_t offset, const void* data,
                          size_t n) {
      const Source& source = sources[slice];
      if (source.target == SIZE_MAX || offset >= source.bytes) return true;
      const size_t real =
          static_cast<size_t>(std::min<uint64_t>(n, source.bytes - offset));
      if (!write(source.target, source.slice, offset, data, real)) {
        writeFailed = true;
        return false;
      }
      return true;
    };
    Sys().FlushOut();  // the computation may take a while
    const Par2RepairResult result =
        RepairPar2Slices(plan, w, io, Sys().WorkThreads());
    if (result == Par2RepairResult::kDone) return true;
    if (writeFailed) return false;  // the writer said why
    if (stream.ReportFailure() || volumes_->ReportFailure()) return false;
    for (const Other& other : others_) {
      if (other.stream && other.stream->ReportFailure()) return false;
    }
    Par2RepairPlan refused;
    refused.outcome = result == Par2RepairResult::kNoMemory
                          ? Par2RepairPlan::Outcome::kNoMemory
                          : Par2RepairPlan::Outcome::kInvalid;
    Print("%s cannot be repaired: %s.\n", ConsoleText(writtenName).c_str(),
          BlocksText(refused).c_str());
    return false;
  }

 private:
  struct Other {
    uint32_t first = 0;
    const Par2File* file = nullptr;
    std::unique_ptr<FileStream> stream;
    std::vector<std::optional<uint64_t>> found;
  };

  const Par2SetEvidence& par2_;
  const SetEvidence& evidence_;
  Par2Index index_;
  std::optional<Par2MainPacket> main_;
  std::optional<Par2InputSlices> layout_;
  std::vector<size_t> targetOf_;
  std::vector<uint32_t> firstOfTarget_;
  std::vector<Other> others_;
  std::unique_ptr<FileStream> volumes_;
  std::vector<Par2RecoveryBlock> blocks_;
  std::vector<size_t> volumeOf_;
  Par2BlockChoice choice_;
};

// Says what the map found wrong with the parts, one line for each.
void ReportFindings(const SliceMap& map, const std::vector<std::string>& names,
                    const std::string& resultName) {
  for (const PartFinding& finding : map.findings) {
    const std::string part = finding.kind == PartFinding::Kind::kUnplaced
                                 ? std::string()
                                 : ConsoleText(names[finding.part]);
    switch (finding.kind) {
      case PartFinding::Kind::kShort:
        Print("%s is %" PRIu64 " bytes short.\n", part.c_str(), finding.bytes);
        break;
      case PartFinding::Kind::kLong:
        Print("%s is %" PRIu64 " bytes too long.\n", part.c_str(),
              finding.bytes);
        break;
      case PartFinding::Kind::kHoldsOther:
        if (finding.holds) {
          Print("%s holds the bytes of %s.\n", part.c_str(),
                ConsoleText(names[*finding.holds]).c_str());
        } else {
          Print("%s holds bytes of %s that begin at its offset %" PRIu64 ".\n",
                part.c_str(), ConsoleText(resultName).c_str(), finding.at);
        }
        break;
      case PartFinding::Kind::kDamaged:
        if (finding.orPart) {
          Print("%s is damaged within its bytes %" PRIu64 " to %" PRIu64
                ", or %s within its bytes %" PRIu64 " to %" PRIu64 ".\n",
                part.c_str(), finding.range.begin, finding.range.end - 1,
                ConsoleText(names[*finding.orPart]).c_str(),
                finding.orRange.begin, finding.orRange.end - 1);
        } else {
          Print("%s is damaged within its bytes %" PRIu64 " to %" PRIu64 ".\n",
                part.c_str(), finding.range.begin, finding.range.end - 1);
        }
        break;
      case PartFinding::Kind::kUnplaced:
        Print("The bytes of %s at its offsets %" PRIu64 " to %" PRIu64
              " are not found in its parts.\n",
              ConsoleText(resultName).c_str(), finding.range.begin,
              finding.range.end - 1);
        break;
    }
  }
}

// The claim the par2 set of `par2` makes of `name` with its slices, or
// nullptr.
const Par2File* DescriptionOf(const std::vector<Claim>& claims,
                              const Par2SetEvidence& par2) {
  for (const Claim& claim : claims) {
    if (claim.source == par2.source && claim.slices != nullptr &&
        claim.slices->slice_size && !claim.slices->slices.empty()) {
      return claim.slices;
    }
  }
  return nullptr;
}

// Copies `n` bytes of `stream` at `from` to `to` of `file`; false, with
// the reason printed, when that failed.
bool CopyWithin(FileStream& stream, uint64_t from, File& file, uint64_t to,
                uint64_t n, const std::string& fileName,
                std::vector<char>& buffer) {
  for (uint64_t done = 0; done < n;) {
    const size_t piece =
        static_cast<size_t>(std::min<uint64_t>(buffer.size(), n - done));
    if (stream.Read(buffer.data(), piece, from + done) != piece) {
      stream.ReportFailure();
      return false;
    }
    if (file.WriteAt(buffer.data(), piece, to + done) != piece) {
      ReportWriteFailure(fileName, Sys().ErrorText(file.error()));
      return false;
    }
    done += piece;
  }
  return true;
}

}  // namespace

// --- Mending the result ----------------------------------------------------

SetMender::SetMender(const SplitSet& set, const SetEvidence& evidence,
                     const SetParts& parts, File* result)
    : set_(set), evidence_(evidence), parts_(parts), result_(result) {}

ResultMender::Mended SetMender::Mend(const Par2SetEvidence& par2,
                                     const Par2File* file) {
  Mended mended;
  unmended_.reset();
  undescribed_ = false;
  const std::string& resultName = set_.outputName;
  const std::string& sourceName = evidence_.sources()[par2.source].name;
  // What the result is to hold: the par2 set's file of it, or its parts'
  // files one after another.
  const bool perPart = file == nullptr;
  std::vector<SliceTarget> targets;
  std::vector<const Par2File*> files;
  uint64_t length = 0;
  if (!perPart) {
    files.push_back(file);
  } else {
    for (const SetPart& part : parts_) {
      const Par2File* described =
          DescriptionOf(evidence_.ForPart(part.name), par2);
      if (described == nullptr) return mended;  // not the parts' par2 set
      files.push_back(described);
    }
  }
  for (const Par2File* described : files) {
    if (!described->slice_size || described->slices.empty() ||
        *described->slice_size != *files[0]->slice_size) {
      return mended;
    }
    targets.push_back({described, length});
    length += described->length;
  }
  if (targets.empty()) return mended;

  // Where each slice lies in the parts, and what that says of each part.
  std::vector<FileStream::Member> members;
  std::vector<std::string> names;
  for (const SetPart& part : parts_) {
    members.push_back(MemberOf(part));
    names.push_back(part.name);
  }
  FileStream stream(members);
  Sys().FlushOut();  // the search reads every part again
  const Par2SliceSearch search =
      FindPar2Slices(files, stream.length(), stream.Reader(), SearchOptions());
  if (stream.ReportFailure()) return mended;
  if (search.gave_up || search.read_failed) {
    Print(
        "The parts of %s cannot be searched for its slices (too many false "
        "matches); it is not repaired.\n",
        ConsoleText(resultName).c_str());
    return mended;
  }
  const SliceMap map =
      MapSlices(stream.parts(), targets, search, perPart, length);
  ReportFindings(map, names, resultName);

  // What is out of place: slices found nowhere are computed, those found
  // elsewhere than at their place in the result are copied there.
  std::vector<std::pair<size_t, size_t>> missing;
  std::vector<std::pair<size_t, size_t>> moved;
  for (size_t t = 0; t < targets.size(); ++t) {
    for (size_t k = 0; k < search.files[t].size(); ++k) {
      const std::optional<uint64_t> at = search.files[t][k].offset;
      const uint64_t place = targets[t].offset + k * *files[0]->slice_size;
      if (!at) {
        missing.emplace_back(t, k);
      } else if (*at != place) {
        moved.emplace_back(t, k);
      }
    }
  }
  if (missing.empty() && moved.empty() && stream.length() == length) {
    mended.outcome = Outcome::kUntouched;
    return mended;
  }
  if (result_ == nullptr) return mended;

  // Without recovery data nothing is computed, and there is nothing more
  // to say than what the files beside the set say.
  if (!missing.empty() && par2.recoveryPackets == 0) return mended;
  Recovery recovery(par2, evidence_);
  Par2RepairPlan plan;
  std::vector<uint32_t> inputs;
  if (!missing.empty()) {
    if (!recovery.LayOut(targets)) {
      undescribed_ = par2.recoveryPackets != 0;
      return mended;
    }
    for (const auto& [t, k] : missing) inputs.push_back(recovery.InputOf(t, k));
    recovery.FindOthers(&inputs);
    plan = recovery.Plan(inputs, sourceName);
    if (plan.outcome != Par2RepairPlan::Outcome::kReady) {
      unmended_ = plan.outcome;
      plan_ = plan;
      return mended;
    }
  }

  // The result rewritten in place: what lies elsewhere in the parts is
  // copied from there, never from the result, which it may overwrite.
  File& result = *result_;
  wrote_ = true;
  if (stream.length() > length && !result.Truncate(length)) {
    ReportWriteFailure(resultName, Sys().ErrorText(result.error()));
    return mended;
  }
  std::vector<char> buffer(kCopyChunk);
  const uint64_t w = *files[0]->slice_size;
  const auto sliceBytes = [&](size_t t, size_t k) {
    return SliceRange(*targets[t].file, k)->end -
           SliceRange(*targets[t].file, k)->begin;
  };
  for (const auto& [t, k] : moved) {
    if (!CopyWithin(stream, *search.files[t][k].offset, result,
                    targets[t].offset + k * w, sliceBytes(t, k), resultName,
                    buffer)) {
      return mended;
    }
  }
  std::vector<size_t> computed(targets.size(), 0);
  if (!missing.empty()) {
    for (const auto& [t, k] : missing) ++computed[t];
    const bool done = recovery.Run(
        plan, stream, search.files, targets,
        [&](size_t t, size_t k, uint64_t offset, const void* data, size_t n) {
          if (result.WriteAt(data, n, targets[t].offset + k * w + offset) ==
              n) {
            return true;
          }
          ReportWriteFailure(resultName, Sys().ErrorText(result.error()));
          return false;
        },
        resultName);
    if (!done) return mended;
  }
  uint64_t now = 0;
  if (!result.Length(&now) || (now > length && !result.Truncate(length))) {
    ReportWriteFailure(resultName, Sys().ErrorText(result.error()));
    return mended;
  }
  if (now < length) {
    ReportWriteFailure(resultName, kResultLengthText);
    return mended;
  }

  // One line for each file that was repaired.
  const size_t volumes = missing.empty() ? 0 : recovery.VolumesUsed(plan);
  bool said = false;
  for (size_t t = 0; t < targets.size(); ++t) {
    if (computed[t] == 0) continue;
    said = true;
    if (perPart) {
      Print("Repaired %zu slice(s) of %s in %s from %zu par2 volume(s).\n",
            computed[t], ConsoleText(names[t]).c_str(),
            ConsoleText(resultName).c_str(), volumes);
    } else {
      Print("Repaired %zu slice(s) of %s from %zu par2 volume(s).\n",
            computed[t], ConsoleText(resultName).c_str(), volumes);
    }
  }
  if (!said) {
    Print("Repaired %s from its slices where they lie in the parts.\n",
          ConsoleText(resultName).c_str());
  }
  mended.outcome = Outcome::kMended;
  mended.length = length;
  if (map.layout.size() == parts_.size()) {
    for (size_t i = 0; i < parts_.size(); ++i) {
      mended.parts.emplace_back(parts_[i].name, map.layout[i]);
    }
  }
  return mended;
}

void SetMender::ReportUnmended() {
  const std::string name = ConsoleText(set_.outputName);
  if (undescribed_) {
    Print(
        "%s cannot be repaired: its par2 set does not describe every file "
        "its recovery data covers.\n",
        name.c_str());
    return;
  }
  if (!unmended_) return;
  Print("%s cannot be repaired: %s.\n", name.c_str(),
        ConsoleText(BlocksText(plan_)).c_str());
}

// --- Rebuilding a missing part ---------------------------------------------

namespace {

struct PresentPart {
  int number = 0;
  FileStream::Member member;
};

// A part that is missing, and where its bytes lie among the targets'.
struct MissingPart {
  int number = 0;
  std::string name;
  uint64_t begin = 0;  // in the targets, one after another
  uint64_t end = 0;
};

void ReportNotRebuilt(const std::vector<MissingPart>& missing,
                      const std::string& why) {
  for (const MissingPart& part : missing) {
    Print(
        "%s is missing, and the par2 volumes beside the set cannot rebuild "
        "it: %s.\n",
        ConsoleText(part.name).c_str(), ConsoleText(why).c_str());
  }
}

// The parts there, from the first one on, for as long as a later one is
// found within the look-ahead; false when one is no file on disk (the join
// says so).
bool ListPresent(SplitSet& set, std::vector<PresentPart>* present) {
  int misses = 0;
  for (int n = set.firstNumber; misses <= kLookAhead; ++n) {
    std::string name;
    if (!PartExists(set, n, &name)) {
      ++misses;
      continue;
    }
    misses = 0;
    EntryStatus status;
    if (!Sys().Lookup(name, &status) || !status.resolved ||
        status.kind != EntryKind::kRegular) {
      return false;
    }
    present->push_back(
        {n, {std::move(name), status.identity, status.identity.size}});
  }
  return true;
}

// Where in the result the bytes of `part` begin by its first slice found
// once and whole in it; nullopt where it holds none.
std::optional<uint64_t> ContentStart(const StreamPart& part,
                                     const Par2File& file,
                                     const std::vector<Par2SliceLocation>& at) {
  std::optional<uint64_t> best;
  std::optional<uint64_t> start;
  for (size_t k = 0; k < at.size(); ++k) {
    if (!at[k].offset || at[k].sightings != 1) continue;
    const std::optional<ByteRange> range = SliceRange(file, k);
    const uint64_t o = *at[k].offset;
    if (o < part.begin ||
        o + (range->end - range->begin) > part.begin + part.length) {
      continue;
    }
    if (best && o >= *best) continue;
    best = o;
    const uint64_t into = o - part.begin;
    start = range->begin >= into ? std::optional<uint64_t>(range->begin - into)
                                 : std::nullopt;
  }
  return start;
}

}  // namespace

void RebuildMissingParts(SplitSet& set, const SetEvidence& evidence) {
  const Par2SetEvidence* par2 = nullptr;
  for (const Par2SetEvidence& candidate : evidence.par2Sets()) {
    if (candidate.recoveryPackets != 0) {
      par2 = &candidate;
      break;
    }
  }
  if (par2 == nullptr) return;
  std::vector<PresentPart> present;
  if (!ListPresent(set, &present) || present.empty() ||
      present.front().number != set.firstNumber) {
    return;
  }
  const auto isPresent = [&](int n) {
    return std::any_of(present.begin(), present.end(),
                       [n](const PresentPart& p) { return p.number == n; });
  };
  const auto nameOf = [&](int n) {
    std::string name;
    FormatPartName(set, name, n);
    return name;
  };

  // What the par2 set describes: the parts one by one, or the result.
  std::vector<SliceTarget> targets;
  std::vector<const Par2File*> files;
  std::vector<MissingPart> missing;
  const Par2File* whole = DescriptionOf(evidence.ForResult(), *par2);
  uint64_t length = 0;
  if (whole == nullptr) {
    std::map<int, const Par2File*> listed;
    for (const std::string& bare : evidence.sources()[par2->source].partNames) {
      const int n = PartNumberOf(set, bare);
      if (n < set.firstNumber) continue;
      if (const Par2File* described =
              DescriptionOf(evidence.ForPart(nameOf(n)), *par2)) {
        listed[n] = described;
      }
    }
    for (const auto& [n, described] : listed) {
      if (!isPresent(n)) {
        missing.push_back({n, nameOf(n), length, length + described->length});
      }
      targets.push_back({described, length});
      files.push_back(described);
      length += described->length;
    }
    if (missing.empty()) return;
  } else {
    // Every part but the last as long as the first: the par2 set's length
    // tells how many there are.
    const uint64_t common = present.front().member.length;
    length = whole->length;
    if (common == 0 || length == 0) return;
    const uint64_t count = (length - 1) / common + 1;
    if (count > uint64_t{1} << 20) return;
    const int last = set.firstNumber + static_cast<int>(count) - 1;
    if (present.back().number > last) return;
    for (int n = set.firstNumber; n <= last; ++n) {
      if (isPresent(n)) continue;
      const uint64_t begin =
          static_cast<uint64_t>(n - set.firstNumber) * common;
      missing.push_back(
          {n, nameOf(n), begin, std::min(begin + common, length)});
    }
    if (missing.empty()) return;
    for (const PresentPart& part : present) {
      if (part.number != last && part.member.length != common) {
        ReportNotRebuilt(missing, "the other parts are not all of one length");
        return;
      }
    }
    targets.push_back({whole, 0});
    files.push_back(whole);
  }
  if (!files.front()->slice_size) return;
  for (const Par2File* file : files) {
    if (!file->slice_size || *file->slice_size != *files[0]->slice_size ||
        file->slices.empty()) {
      return;
    }
  }

  // Where the slices lie in the parts there.
  std::vector<FileStream::Member> members;
  for (const PresentPart& part : present) members.push_back(part.member);
  FileStream stream(members);
  Sys().FlushOut();
  const Par2SliceSearch search =
      FindPar2Slices(files, stream.length(), stream.Reader(), SearchOptions());
  if (stream.ReportFailure() || search.gave_up || search.read_failed) return;

  if (whole != nullptr) {
    // A part after missing ones begins where its slices say it does: one
    // missing part ends there, and two or more must end where their
    // lengths say.
    for (size_t i = 0; i < missing.size();) {
      size_t j = i;
      while (j + 1 < missing.size() &&
             missing[j + 1].number == missing[j].number + 1) {
        ++j;
      }
      const int next = missing[j].number + 1;
      for (size_t p = 0; p < present.size(); ++p) {
        if (present[p].number != next) continue;
        const std::optional<uint64_t> start =
            ContentStart(stream.parts()[p], *whole, search.files[0]);
        if (!start || *start == missing[j].end) break;
        if (i != j || *start <= missing[j].begin) {
          ReportNotRebuilt(missing, "nothing tells where its bytes end");
          return;
        }
        missing[j].end = *start;
      }
      i = j + 1;
    }
  }

  // The slices found nowhere, those of the missing parts among them.
  Recovery recovery(*par2, evidence);
  if (!recovery.LayOut(targets)) {
    ReportNotRebuilt(missing,
                     "its par2 set does not describe every file its recovery "
                     "data covers");
    return;
  }
  std::vector<uint32_t> inputs;
  for (size_t t = 0; t < targets.size(); ++t) {
    for (size_t k = 0; k < search.files[t].size(); ++k) {
      if (!search.files[t][k].offset) inputs.push_back(recovery.InputOf(t, k));
    }
  }
  recovery.FindOthers(&inputs);
  const std::string& sourceName = evidence.sources()[par2->source].name;
  const Par2RepairPlan plan = recovery.Plan(inputs, sourceName);
  if (plan.outcome != Par2RepairPlan::Outcome::kReady) {
    ReportNotRebuilt(missing, BlocksText(plan));
    return;
  }

  // Each missing part made anew, and none of them left behind unless all
  // were made whole.
  std::vector<std::unique_ptr<File>> made;
  bool failed = false;
  const auto removeMade = [&] {
    for (size_t i = 0; i < made.size(); ++i) {
      made[i].reset();
      Sys().Remove(missing[i].name);  // made by this run a moment ago
    }
  };
  for (const MissingPart& part : missing) {
    int error = 0;
    std::unique_ptr<File> file = Sys().CreateNewFile(part.name, &error);
    if (!file) {
      ReportWriteFailure(part.name, Sys().ErrorText(error));
      removeMade();
      return;
    }
    made.push_back(std::move(file));
  }
  // The bytes of target t's slice k from `offset` on, as far as they fall
  // in a missing part.
  const uint64_t w = recovery.sliceSize();
  const auto put = [&](size_t t, size_t k, uint64_t offset, const void* data,
                       size_t n) {
    const uint64_t begin = targets[t].offset + k * w + offset;
    const uint64_t end = begin + n;
    for (size_t i = 0; i < missing.size(); ++i) {
      const uint64_t from = std::max(begin, missing[i].begin);
      const uint64_t to = std::min(end, missing[i].end);
      if (from >= to) continue;
      const size_t piece = static_cast<size_t>(to - from);
      if (made[i]->WriteAt(static_cast<const char*>(data) + (from - begin),
                           piece, from - missing[i].begin) != piece) {
        ReportWriteFailure(missing[i].name, Sys().ErrorText(made[i]->error()));
        return false;
      }
    }
    return true;
  };
  std::vector<char> buffer(kCopyChunk);
  for (size_t t = 0; t < targets.size() && !failed; ++t) {
    for (size_t k = 0; k < search.files[t].size() && !failed; ++k) {
      const std::optional<uint64_t> at = search.files[t][k].offset;
      if (!at) continue;
      const std::optional<ByteRange> range = SliceRange(*targets[t].file, k);
      const uint64_t begin = targets[t].offset + range->begin;
      const uint64_t end = targets[t].offset + range->end;
      if (std::none_of(missing.begin(), missing.end(),
                       [&](const MissingPart& part) {
                         return part.begin < end && begin < part.end;
                       })) {
        continue;
      }
      for (uint64_t done = 0; done < end - begin && !failed;) {
        const size_t piece = static_cast<size_t>(
            std::min<uint64_t>(buffer.size(), end - begin - done));
        if (stream.Read(buffer.data(), piece, *at + done) != piece) {
          stream.ReportFailure();
          failed = true;
        } else {
          failed = !put(t, k, done, buffer.data(), piece);
        }
        done += piece;
      }
    }
  }
  if (!failed) {
    failed = !recovery.Run(plan, stream, search.files, targets, put,
                           missing.front().name);
  }
  for (size_t i = 0; i < made.size() && !failed; ++i) {
    uint64_t now = 0;
    std::string failure;
    if (!made[i]->Length(&now) || now != missing[i].end - missing[i].begin) {
      failure = made[i]->error() != 0 ? Sys().ErrorText(made[i]->error())
                                      : std::string(kResultLengthText);
    } else {
      failure = DurabilityFailure(*made[i], missing[i].name);
    }
    if (failure.empty() && !made[i]->Close()) {
      failure = Sys().ErrorText(made[i]->error());
    }
    if (!failure.empty()) {
      ReportWriteFailure(missing[i].name, failure);
      failed = true;
    }
  }
  if (failed) {
    removeMade();
    return;
  }
  for (const MissingPart& part : missing) {
    Print("%s was missing: rebuilt from the par2 volumes beside the set.\n",
          ConsoleText(part.name).c_str());
  }
}

}  // namespace plyx
