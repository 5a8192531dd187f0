#include "join/join_steps.h"

#include <cinttypes>
#include <cstring>

#include "core/console.h"
#include "core/numbers.h"
#include "core/settings.h"
#include "join/deletion.h"
#include "verify/signature.h"

namespace plyx {
namespace {

// How far past the first missing number a later part is still looked for.
constexpr int kLookAhead = 20;

}  // namespace

bool StillAsAppended(const SetPart& part) {
  EntryStatus status;
  if (!Sys().Lookup(part.name, &status)) return true;
  return status.resolved && status.identity == part.identity;
}

bool JoinedResult::StillOurs() const {
  EntryStatus status;
  if (!Sys().Lookup(name_, &status) || !status.resolved) return false;
  return finished_ ? status.identity == identity_
                   : status.identity.SameFile(identity_);
}

void JoinedResult::ReportNotOurs() const {
  Print(
      "Error: %s was replaced or removed by another program while it "
      "was joined.\n",
      ConsoleText(name_).c_str());
}

void JoinedResult::DiscardIfSmart() const {
  if (g_settings.bSmart == 0 || holdsPartsGone_) return;
  if (!StillOurs()) {
    ReportNotOurs();
    return;
  }
  lock_.reset();  // Windows deletes no file that a handle holds so
  DeleteFileGuarded(name_, 0);
}

void ReportHeldElsewhere(const std::string& outputName) {
  StartLine();
  Print(
      "Error: another plyx is joining %s (or another program holds it); "
      "nothing is changed.\n",
      ConsoleText(outputName).c_str());
}

bool HoldResult(File& result, const std::string& name,
                std::unique_ptr<FileLock>* lock) {
  LockOutcome outcome = LockOutcome::kUnsupported;
  *lock = result.Lock(&outcome);
  if (outcome != LockOutcome::kHeldElsewhere) return true;
  ReportHeldElsewhere(name);
  return false;
}

// --- Appending --------------------------------------------------------------

Appended AppendHeard(File& file, SetPart& part, PartCopier& copier,
                     Proof& proof, std::string* failure) {
  std::vector<Digest*> digests;
  if (!proof.BeginPart(part.name, part.identity.size, &digests)) {
    return Appended::kContradicted;
  }
  part.size = copier.AppendPart(file, failure, digests);
  if (part.size == 0) return Appended::kFailed;
  if (!proof.EndPart(part.name)) {
    return Appended::kContradicted;
  }
  return Appended::kDone;
}

// --- Judging ----------------------------------------------------------------

int LaterPartAfterGap(SplitSet& set, int missing) {
  for (int k = missing + 1; k <= missing + kLookAhead; ++k) {
    if (PartExists(set, k)) return k;
  }
  return 0;
}

void ReportGap(int missing, int later) {
  if (later == missing + 1) {
    Print("Error: incomplete download - at least part %d missing!\n", missing);
  } else {
    Print("Error: incomplete download - at least parts %d - %d missing!\n",
          missing, later - 1);
  }
}

void ReportEqualSizes(uint64_t size) {
  Print(
      "Error: last part has same size as previous.\nProbability of this "
      "is about 1/%" PRIu64 ".\nMost likely some parts lost!\n",
      size);
}

Judgement JudgeSet(SplitSet& set, const SetParts& parts, int missing,
                   const Proof& proof,
                   const std::function<bool()>& proveResult) {
  // A part a download manager is still at work on may hold zeros where
  // its data has yet to come, though it has its full length.
  if (proof.MayBeDownloading()) {
    for (const SetPart& part : parts) {
      if (!proof.HasMarker(part.name)) continue;
      Judgement judgement(Verdict::kStillDownloading);
      judgement.part = part.name;
      return judgement;
    }
  }
  if (const int later = LaterPartAfterGap(set, missing)) {
    return {Verdict::kGap, later};
  }
  if (std::optional<Proof::ListedMissing> listed = proof.FirstListedMissing(
          set.firstNumber,
          set.firstNumber + static_cast<int>(parts.size()) - 1)) {
    Judgement judgement(Verdict::kListedMissing);
    judgement.listed = std::move(listed);
    return judgement;
  }
  if (!proveResult()) return {Verdict::kContradicted};
  if (parts.size() < 2) return {Verdict::kOnePart};
  // A set its checksums prove whole needs no guess from the sizes: every
  // split of a file whose size is a multiple of the part size ends in two
  // parts of one size.
  const uint64_t last = parts.back().size;
  const uint64_t previous = parts[parts.size() - 2].size;
  if (set.scheme == NumberedExtension && previous == last &&
      !proof.SetProvedWhole(static_cast<int>(parts.size()))) {
    return {Verdict::kEqualSizes};
  }
  return {Verdict::kComplete};
}

bool ReportVerdict(const Judgement& judgement, const JoinRecord& join,
                   const JoinedResult& joined, const Proof& proof) {
  switch (judgement.verdict) {
    case Verdict::kComplete:
      return true;
    case Verdict::kStillDownloading:
      proof.StillDownloading(judgement.part);
      joined.DiscardIfSmart();
      return false;
    case Verdict::kContradicted:
      joined.DiscardIfSmart();
      return false;
    case Verdict::kGap:
      joined.DiscardIfSmart();
      ReportGap(join.missing, judgement.later);
      return false;
    case Verdict::kListedMissing:
      joined.DiscardIfSmart();
      Proof::ReportListedMissing(*judgement.listed);
      return false;
    case Verdict::kOnePart:
      Print("Error: only one part founded!");
      return false;
    case Verdict::kEqualSizes:
      ReportEqualSizes(join.parts.back().size);
      return false;
  }
  return false;
}

// --- Finishing --------------------------------------------------------------

std::string FolderSyncFailure(const std::string& name) {
  const int error = Sys().SyncFolderOf(name);
  return error == 0
             ? std::string()
             : "The folder could not be synced: " + Sys().ErrorText(error);
}

std::string DurabilityFailure(File& result, const std::string& name) {
  Sys().FlushOut();  // a sync may take a while
  if (!result.Sync()) return Sys().ErrorText(result.error());
  return FolderSyncFailure(name);
}

bool MakeDurable(File& result, const std::string& name) {
  const std::string failure = DurabilityFailure(result, name);
  if (failure.empty()) return true;
  ReportWriteFailure(name, failure);
  return false;
}

bool FinishResult(File& result, JoinedResult& joined, uint64_t total,
                  bool durable) {
  Sys().FlushOut();  // a sync, or the close, may take a while
  std::string failure;
  if (durable) failure = DurabilityFailure(result, joined.name());
  FileIdentity finished;
  if (failure.empty() && !result.Identify(&finished)) {
    failure = Sys().ErrorText(result.error());
  } else if (failure.empty() && finished.size != total) {
    failure = kResultLengthText;
  }
  if (failure.empty()) joined.Finished(finished);
  if (!result.Close() && failure.empty()) {
    failure = Sys().ErrorText(result.error());
  }
  if (failure.empty()) return true;
  ReportWriteFailure(joined.name(), failure);
  joined.DiscardIfSmart();
  return false;
}

// --- Deleting ---------------------------------------------------------------

bool DeletePart(SetPart& part, JoinedResult& joined, const char* changedText,
                bool* resultLost) {
  // Checked again before every part: a run that took the result's name
  // meanwhile must not see the parts go.
  if (!joined.StillOurs()) {
    joined.ReportNotOurs();
    *resultLost = true;
    return false;
  }
  // A part that was replaced, rewritten or grown since holds bytes the
  // result lacks.
  if (!StillAsAppended(part)) {
    ReportUndeletable(part.name, changedText);
    return false;
  }
  if (DeleteFileGuarded(part.name, g_settings.bSilentDeleteRO,
                        &part.identity) == 0) {
    return false;
  }
  part.gone = true;
  joined.HoldsPartsGone();
  return true;
}

// --- Messages ---------------------------------------------------------------

void ReportAppendFailure(const std::string& partName,
                         const std::string& outputName,
                         const std::string& failure) {
  Print("I/O error while appending %s to %s:\n%s\n",
        ConsoleText(partName).c_str(), ConsoleText(outputName).c_str(),
        ConsoleText(failure).c_str());
}

void ReportWriteFailure(const std::string& name, const std::string& failure) {
  Print("I/O error while writing %s:\n%s\n", ConsoleText(name).c_str(),
        ConsoleText(failure).c_str());
}

void ReportGlued(uint64_t total, int parts) {
  Print("%" PRIu64 " bytes in %d part(s) glued together!\n", total, parts);
}

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool PartLine::CountUp() {
  // The number's digits follow the head; all nines carry into one digit
  // more, which the line made afresh takes.
  for (size_t at = kHead.size() + numberWidth_; at > kHead.size(); --at) {
    char& digit = line_[at - 1];
    if (digit != '9') {
      ++digit;
      return true;
    }
    digit = '0';
  }
  return false;
}

bool PartLine::OverwriteName(std::string_view next) {
  // Console text converts each character alone, shows an ASCII digit as
  // it is and shows text it made as it is: so a name that differs from the
  // one shown only in digits is shown as it is.
  const size_t shown = line_.size() - nameAt_ - 1;
  if (next.size() != shown) return false;
  char* const at = &line_[nameAt_];
  // The head where they agree eight bytes at a time (most of a long name),
  // then four.
  size_t i = 0;
  while (next.size() - i >= 8 && std::memcmp(at + i, next.data() + i, 8) == 0) {
    i += 8;
  }
  if (next.size() - i >= 4 && std::memcmp(at + i, next.data() + i, 4) == 0) {
    i += 4;
  }
  for (; i < next.size(); ++i) {
    if (at[i] == next[i]) continue;
    if (!IsDigit(at[i]) || !IsDigit(next[i])) return false;
    at[i] = next[i];
  }
  return true;
}

void PartLine::PrintAfresh(int n, const std::string& partName) {
  line_.assign(kHead);
  const size_t before = line_.size();
  AppendZeroFilled(line_, n, 3);
  numberWidth_ = line_.size() - before;
  number_ = n < 0 ? int64_t{-2} : int64_t{n};  // a negative one is not counted
  line_ += kName;
  nameAt_ = line_.size();
  AppendConsoleText(line_, partName);
  line_ += '\n';
  PrintText(line_);
}

void ReadHead(File& part, std::string* head) {
  head->resize(kSignatureBytes);
  head->resize(part.ReadAt(head->data(), head->size(), 0));
}

}  // namespace plyx
