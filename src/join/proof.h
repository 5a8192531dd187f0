// Proving a join with what the files beside the set say: the checksums of
// the parts as they are appended, of the result once it is finished, and
// the markers of parts still being downloaded. Every finding is printed;
// a mismatch makes the join fail.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "join/evidence.h"
#include "platform/digest.h"

namespace plyx {

class Proof {
 public:
  Proof(const SetEvidence& evidence, std::string resultName);

  // Before part `partName` of `length` bytes is appended: the digests to
  // feed with its bytes (the result's among them). False, with the
  // mismatch printed, when its size already tells it is not the part
  // expected.
  bool BeginPart(const std::string& partName, uint64_t length,
                 std::vector<Digest*>* feed);
  // After it was appended: false, with the mismatch printed, when its
  // checksum is not the one expected.
  bool EndPart(const std::string& partName);

  // True, with the reason printed, when a download manager is still at
  // work on the part.
  bool StillDownloading(const std::string& partName) const;
  bool MayBeDownloading() const { return evidence_.AnyMarker(); }
  // Once the result is finished: false, with the mismatch printed, when
  // the result is not the file expected; the parts' sizes, in order, and
  // their names tell where damage lies. Prints a line for each checksum
  // that matched, of the result and of the parts.
  bool CheckResult(uint64_t length, const std::vector<uint64_t>& partSizes,
                   const std::function<std::string(size_t)>& partName);
  // Whether the checksums prove the set whole: the result's own, or the
  // parts' when every one of the `joined` parts was proved and the file
  // that proved them names no part `next` beyond them.
  bool SetProvedWhole(int joined, const std::string& next) const;

 private:
  struct Running {
    const Expectation* expected;
    std::unique_ptr<Digest> digest;  // nullptr: only the size is checked
  };
  // Digests for every expectation with one; a digest the system cannot
  // make is reported and that expectation dropped.
  std::vector<Running> Start(const std::string& name,
                             const std::vector<Expectation>& expected);

  const SetEvidence& evidence_;
  const std::string resultName_;
  std::vector<Running> result_;
  std::vector<Running> part_;
  // Parts proved so far, by the file that proved them.
  std::map<std::string, std::pair<DigestAlgorithm, int>> partsProved_;
  bool resultConfirmed_ = false;
};

}  // namespace plyx
