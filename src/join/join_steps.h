// What the phases of a join and its two ways of filling the result share
// (join_steps.cpp): the record the phases hand on to each other, the result
// this run made, and the steps every join takes once each, whatever fills
// the result: a part appended through the proof, the judgement of the set,
// the result finished, a part deleted.
//
// joiner.cpp runs the phases and fills the result by copying (or cloning,
// where the file system shares the parts' blocks); moving_join.cpp is the
// other way, moving the parts into the result, and the finishing of a
// moving join that was stopped.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/console.h"
#include "join/appender.h"
#include "join/naming.h"
#include "join/proof.h"
#include "platform/platform.h"

namespace plyx {

// A part that leads to the result itself would be read into it.
inline constexpr const char* kPartIsResultText =
    "Part file is the result file itself";
// The result's length is not the sum of the parts appended.
inline constexpr const char* kResultLengthText =
    "Result file does not hold the bytes appended";

// What the phases of one join hand on to each other.
struct JoinRecord {
  SplitSet set;
  OpenedPart first;  // opened ahead when an existing file had to go
  SetParts parts;    // in the result, in order
  uint64_t total = 0;
  int missing = 0;  // once filled: the first number without a part
  // The starts of the first two parts, to tell parts that are whole files.
  std::string heads[2];
  const char* wholeFiles = nullptr;  // their format, when they are

  const std::string& outputName() const { return set.outputName; }
  int firstNumber() const { return set.firstNumber; }
};

// The result this run created, told apart from anything that may take its
// name later: another run, or another program, may replace or remove it.
class JoinedResult {
 public:
  JoinedResult(std::string name, const FileIdentity& identity)
      : name_(std::move(name)), identity_(identity) {}

  const std::string& name() const { return name_; }
  const FileIdentity& identity() const { return identity_; }

  // Once every byte is written: the file as it must stay.
  void Finished(const FileIdentity& identity) {
    identity_ = identity;
    finished_ = true;
  }
  // Once a part is gone whose bytes only the result holds, the result is
  // never thrown away.
  void HoldsPartsGone() { holdsPartsGone_ = true; }
  // The hold on the result that keeps other runs off it, kept until the
  // join ends (or the result is thrown away).
  void Hold(std::unique_ptr<FileLock> lock) { lock_ = std::move(lock); }

  // Whether the name still leads to the file this run wrote, and once it
  // is finished, unchanged: a file another run made there may well have
  // the same inode number (file systems reuse them) and the same length,
  // but not the same times.
  bool StillOurs() const;
  void ReportNotOurs() const;
  // Smart mode throws an incomplete result away; never what another
  // program has put under its name since.
  void DiscardIfSmart() const;

 private:
  std::string name_;
  FileIdentity identity_;
  bool finished_ = false;
  bool holdsPartsGone_ = false;
  mutable std::unique_ptr<FileLock> lock_;  // released to be deleted
};

// Takes the hold on an open result that keeps other runs of the program
// off it; false, with the reason printed, when another run holds it. A
// file system that keeps no locks holds nothing, and the join goes on.
bool HoldResult(File& result, const std::string& name,
                std::unique_ptr<FileLock>* lock);
// "Error: another plyx is joining %s ...".
void ReportHeldElsewhere(const std::string& outputName);

// --- Appending --------------------------------------------------------------

enum class Appended { kDone, kFailed, kContradicted };

// AppendThroughProof with a proof that hears something.
Appended AppendHeard(File& file, SetPart& part, PartCopier& copier,
                     Proof& proof, std::string* failure);
// Appends the open part `file`, known as `part`, to the result through the
// proof (none: what it claims was settled ahead); with kFailed, `failure`
// says why for the user, and kContradicted was reported by the proof.
// Inline for the parts of a set that nothing beside it speaks of, which go
// straight to the copier.
inline Appended AppendThroughProof(File& file, SetPart& part,
                                   PartCopier& copier, Proof* proof,
                                   std::string* failure) {
  if (proof != nullptr && !proof->HearsNothing()) {
    return AppendHeard(file, part, copier, *proof, failure);
  }
  part.size = copier.AppendPart(file, failure);
  return part.size == 0 ? Appended::kFailed : Appended::kDone;
}

// --- Judging ----------------------------------------------------------------

enum class Verdict {
  kComplete,
  kStillDownloading,  // `part` is
  kGap,               // `later` is the part found beyond it
  kListedMissing,     // `listed` says which, and who lists it
  kContradicted,      // the proof said how
  kOnePart,
  kEqualSizes,
};

struct Judgement {
  Judgement(Verdict v, int laterPart = 0) : verdict(v), later(laterPart) {}
  Verdict verdict;
  int later;
  std::string part;
  std::optional<Proof::ListedMissing> listed;
};

// Whether the set of `parts` (appended, or looked at ahead of moving them),
// the next number `missing` having none, is complete and what the files
// beside it say of it is true. `proveResult` checks what they claim of the
// result, at the point where that belongs: after the signs of missing
// parts, before the rules of the part count and the last two sizes. Prints
// only what the proof finds as it checks.
Judgement JudgeSet(SplitSet& set, const SetParts& parts, int missing,
                   const Proof& proof,
                   const std::function<bool()>& proveResult);
// Prints what the verdict means for the user, throwing an incomplete result
// away in smart mode where the verdict calls for it; true when the set is
// complete.
bool ReportVerdict(const Judgement& judgement, const JoinRecord& join,
                   const JoinedResult& joined, const Proof& proof);

// The first number above `missing` within the look-ahead at which a part
// exists, or 0.
int LaterPartAfterGap(SplitSet& set, int missing);
// "Error: incomplete download - at least part(s) ... missing!" for the
// first missing number and the part found beyond it.
void ReportGap(int missing, int later);
// "Error: last part has same size as previous. ..." for parts of `size`.
void ReportEqualSizes(uint64_t size);

// --- Finishing --------------------------------------------------------------

// Why the folder holding `name` could not be made durable, or "".
std::string FolderSyncFailure(const std::string& name);
// Why the result's bytes, and the entry naming it, could not be made
// durable, or "".
std::string DurabilityFailure(File& result, const std::string& name);
// The result's bytes so far made durable, the entry naming it too; false,
// with the reason printed, when they cannot be.
bool MakeDurable(File& result, const std::string& name);

// Makes sure every byte of the result reached the OS and, with `durable`,
// stable storage; and that the result holds `total` bytes and nothing
// else. The result is closed on every path; false, with the reason printed
// (and the result thrown away in smart mode), when it is not as it must be.
bool FinishResult(File& result, JoinedResult& joined, uint64_t total,
                  bool durable);

// --- Deleting ---------------------------------------------------------------

// Whether the part is still the very file that was appended or judged; one
// that cannot be looked at now is left to the delete, which says why.
bool StillAsAppended(const SetPart& part);

// The one place a part of a set is deleted: only while the result is still
// the file this run wrote and the part still the file that was appended
// (or judged: then `changedText` says so). False, with the reason printed,
// when the part stays; *resultLost when the result was lost meanwhile.
bool DeletePart(SetPart& part, JoinedResult& joined, const char* changedText,
                bool* resultLost);

// --- Messages ---------------------------------------------------------------

void ReportAppendFailure(const std::string& partName,
                         const std::string& outputName,
                         const std::string& failure);
// "I/O error while writing %s:\n%s\n".
void ReportWriteFailure(const std::string& name, const std::string& failure);
// "%llu bytes in %d part(s) glued together!\n".
void ReportGlued(uint64_t total, int parts);
// "Part: %03d\tFile: %s\n" for each part in turn. The line of the part
// before is kept: the next part's number and name most often differ from
// it in digits alone, and those are written over in place.
class PartLine {
 public:
  // Inline, as it is printed for every part, and most often as the line
  // before with digits written over.
  void Print(int n, const std::string& partName) {
    if (n >= 0 && !line_.empty() && int64_t{n} == number_ + 1 && CountUp() &&
        OverwriteName(partName)) {
      number_ = n;
      PrintText(line_);
      return;
    }
    PrintAfresh(n, partName);
  }

 private:
  void PrintAfresh(int n, const std::string& partName);
  static constexpr std::string_view kHead = "Part: ";
  static constexpr std::string_view kName = "\tFile: ";
  // Adds one to the number in line_; false when its digits all carry.
  bool CountUp();
  // Writes `next` over the name shown where they differ in digits alone;
  // false (line_ then half written) where they differ otherwise.
  bool OverwriteName(std::string_view next);

  std::string line_;
  int64_t number_ = -2;     // shown in line_; -2: none to count up from
  size_t numberWidth_ = 0;  // the digits of the number in line_
  size_t nameAt_ = 0;       // where the name as shown begins in line_
};
// The first bytes of a part, where file signatures lie; the position the
// copy starts from stays.
void ReadHead(File& part, std::string* head);

}  // namespace plyx
