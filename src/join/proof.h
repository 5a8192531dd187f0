// Proving a join with what the files beside the set say: the parts the
// files list, the checksums of the parts as they are appended and of the
// result once it is finished, and the markers of parts still being
// downloaded. Every finding is printed; a contradiction makes the join
// fail. Each digest asked for is computed once, in the one pass over the
// bytes the result holds, however many files ask for it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "join/evidence.h"
#include "join/naming.h"
#include "platform/digest.h"
#include "platform/platform.h"

namespace plyx {

// What mends the result from a par2 set beside the set (repair.cpp): the
// proof asks it when what the set says of the result, or of a part, does
// not hold.
class ResultMender {
 public:
  enum class Outcome {
    kUntouched,  // nothing is out of place where the par2 set looked
    kMended,     // the result now holds what the par2 set describes
    kFailed,     // said why, or ReportUnmended says it
  };
  struct Mended {
    Outcome outcome = Outcome::kFailed;
    uint64_t length = 0;  // kMended: the result's length now
    // kMended: where the bytes of each part lie in the result now, by its
    // name; none where that cannot be told.
    std::vector<std::pair<std::string, ByteRange>> parts;
  };

  virtual ~ResultMender() = default;
  // Whether it may write the result; else it only tells what is wrong.
  virtual bool CanWrite() const = 0;
  // Finds the slices the par2 set `par2` describes in the parts: those of
  // `file` (its description of the result), or, where `file` is nullptr,
  // those of each part as it describes them one by one. Prints which part
  // is wrong and how, and, where the result is mended, a line that says so.
  virtual Mended Mend(const Par2SetEvidence& par2, const Par2File* file) = 0;
  // After the contradictions: why a repair that was tried could not be
  // made, where there is more to say (the recovery blocks it needs).
  virtual void ReportUnmended() = 0;
  // The result, open for reading, to read back what it holds once mended.
  virtual File* result() = 0;
};

class Proof {
 public:
  Proof(Platform& sys, const SetEvidence& evidence, const SplitSet& set);

  // Before part `partName` of `length` bytes is appended: the digests to
  // feed with the bytes it adds to the result (the result's among them).
  // False, with the contradictions printed (one line for each file that
  // contradicts, in the order the files were heard), when the evidence
  // already tells it is not a part expected: a file that lists the parts
  // one by one does not list it, or its size is not the one listed.
  bool BeginPart(const std::string& partName, uint64_t length,
                 std::vector<Digest*>* feed);
  // After it was appended: false, with a line for each file that
  // contradicts, when its checksum is not the one expected.
  bool EndPart(const std::string& partName);
  // True when nothing beside the set was heard: BeginPart then feeds
  // nothing and EndPart finds nothing against a part, and neither need be
  // asked (a set of many parts with nothing beside it asks for every one).
  bool HearsNothing() const { return evidence_.sources().empty(); }

  // A part that a file beside the set lists and that is not among parts
  // `first` to `last`: the lowest such, or nullopt. A sign of missing
  // parts, judged with the others.
  struct ListedMissing {
    std::string part;    // its name, as the set names it
    std::string source;  // the file that lists it
  };
  std::optional<ListedMissing> FirstListedMissing(int first, int last) const;
  static void ReportListedMissing(const ListedMissing& missing);

  // True, with the reason printed, when a download manager is still at
  // work on the part.
  bool StillDownloading(const std::string& partName) const;
  bool MayBeDownloading() const { return evidence_.AnyMarker(); }
  // Once the result is finished: false, with a line for each file that
  // contradicts, in the order they were heard, when the result is not the
  // file expected. Where a par2 set says otherwise than the result, or than
  // a part whose failure was put off, `mender` tells which part is wrong
  // and mends the result where it can; then every file that names the
  // result or a part mended is checked again, against the bytes the result
  // now holds.
  bool CheckResult(uint64_t length, ResultMender* mender);
  // Before the result is finished: whether CheckResult may have it mended
  // (a failure of a part put off, a par2 set that describes the result and
  // does not match it), so that it must stay open for that.
  bool MayMend(uint64_t length);
  // A repair was wanted where the mender could not write: the judgement
  // taken ahead of a moving join, which then copies the set instead.
  bool RepairWanted() const { return repairWanted_; }
  // Around the reading of the parts ahead of a moving join: what it found
  // of them is forgotten when the set is copied after all, and the digests
  // of the result are then taken from what the result holds.
  void BeginReadAhead();
  void ForgetReadAhead();
  // Once the set is judged complete: a line for each file and each thing it
  // proved, the result or the parts. A set that is refused gets none.
  void ReportProved() const;
  // Whether the checksums prove the set whole: the result's own, or one
  // file's of every one of the `joined` parts.
  bool SetProvedWhole(int joined) const;
  // Something beside the set that may speak of it could not be heard: the
  // set may be glued, but no part may go.
  bool PartsMustStay() const { return evidence_.unheard(); }
  const SetEvidence& evidence() const { return evidence_; }

  // For a set judged before its parts are appended, without a word: the
  // file that lists the parts one by one and not `partName`, or nullptr;
  // whether a size claimed of the part is not `length`; whether a digest
  // is claimed of the result or of one of `partNames`; whether a download
  // manager keeps a marker beside the part.
  const EvidenceSource* SourceNotListing(const std::string& partName) const;
  bool SizeContradicted(const std::string& partName, uint64_t length) const;
  bool ClaimsDigests(const std::vector<std::string>& partNames) const;
  bool HasMarker(const std::string& partName) const {
    return evidence_.MarkerBeside(partName).has_value();
  }
  // Once the result was proved by reading the parts ahead of appending
  // them: each part appended afterwards is checked against what is
  // claimed of it alone.
  void Settle() { settled_ = true; }

 private:
  struct Running {
    DigestAlgorithm algorithm;
    std::unique_ptr<Digest> digest;
  };
  // One running digest for each algorithm the claims ask for.
  static std::vector<Running> Start(const std::vector<Claim>& claims);
  // The digests of the result, started once, before its first byte.
  void StartResult();
  static std::vector<Digest*> Feed(const std::vector<Running>& running);
  // The finished digest of each algorithm; empty where the library failed.
  static std::map<DigestAlgorithm, std::vector<uint8_t>> Finish(
      std::vector<Running>& running);
  // Whether what was found is what `claim` says of `name`; says why not.
  bool DigestMatches(
      const std::string& name, const Claim& claim,
      const std::map<DigestAlgorithm, std::vector<uint8_t>>& found) const;
  const std::string& SourceName(const Claim& claim) const;
  using Found = std::map<DigestAlgorithm, std::vector<uint8_t>>;
  // Whether `claim` does not hold of a file of `length` bytes with the
  // digests `found`; says nothing.
  static bool Fails(const Claim& claim, uint64_t length, const Found& found);
  // Whether a par2 set with recovery data describes the part (or the
  // result, which holds its bytes): its failure is then put off until the
  // result may be mended.
  bool Mendable(const std::string& partName) const;
  // The par2 set that made `claim`, where it holds recovery data.
  const Par2SetEvidence* RecoveryOf(const Claim& claim) const;
  // What the part's claims say of it, with a line for each file that
  // contradicts (its size, then its digests), added to `failing`.
  bool ReportPart(const std::string& partName, uint64_t length,
                  const Found& found, std::vector<size_t>* failing = nullptr);
  // The digests the result's claims ask for, and those of the parts put
  // off over where they lie, read back from what the result holds.
  bool ReadBack(File& result, uint64_t length,
                const std::vector<std::pair<std::string, ByteRange>>& parts,
                Found* resultFound, std::vector<Found>* partsFound);
  void CountProved(const std::vector<Claim>& claims);

  // A part whose claims failed where a repair may still mend it.
  struct PutOff {
    std::string name;
    uint64_t length = 0;
    Found found;
  };

  Platform& sys_;
  const SetEvidence& evidence_;
  const SplitSet& set_;
  const std::string resultName_;
  bool resultStarted_ = false;
  std::vector<Running> result_;
  std::vector<Running> part_;
  // Parts proved so far, by the file that proved them and the algorithm.
  std::map<std::pair<size_t, DigestAlgorithm>, int> partsProved_;
  bool resultConfirmed_ = false;
  bool settled_ = false;
  std::vector<PutOff> putOff_;
  bool puttingOff_ = false;           // the part being appended is put off
  uint64_t partLength_ = 0;           // of the part being appended
  std::optional<Found> resultFound_;  // finished ahead, by MayMend
  // The result's digests went to a reading ahead: they are read back.
  bool resultSpent_ = false;
  bool repairWanted_ = false;
  // What a reading ahead is to forget.
  size_t putOffBefore_ = 0;
  std::map<std::pair<size_t, DigestAlgorithm>, int> provedBefore_;
};

}  // namespace plyx
