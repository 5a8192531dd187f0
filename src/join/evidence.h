// What the files beside a split set say about it: checksums of its result
// or of its parts (checksum files and par2 files), and download managers'
// markers of parts still being downloaded. Gathered once per set, before
// the join, and used to prove the join before any part is deleted.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/digest.h"
#include "verify/par2.h"

namespace plyx {

// One thing a file beside the set says a file of the set must be.
struct Expectation {
  std::string source;  // the bare name of the file that says so
  DigestAlgorithm algorithm = DigestAlgorithm::kCrc32;
  std::vector<uint8_t> digest;  // empty: only the size is known
  std::optional<uint64_t> size;
  const Par2File* slices = nullptr;  // par2: where to look for damage
};

class SetEvidence {
 public:
  // Reads what the folder of the set analysed last says about it; prints
  // one line for each checksum file that cannot be read.
  void Gather();

  // What is expected of the result, and of a part, by name; empty when
  // nothing is known.
  const std::vector<Expectation>& ForResult() const { return result_; }
  const std::vector<Expectation>& ForPart(const std::string& partName) const;
  // The marker beside the part, when a download manager keeps one there.
  std::optional<std::string> MarkerBeside(const std::string& partName) const;
  bool AnyMarker() const { return !markers_.empty(); }

 private:
  void TakeChecksumFile(const std::string& bareName, std::string_view bytes);
  // The descriptions of every par2 file of the set together, with the name
  // of the file each came from.
  void TakePar2(std::unique_ptr<Par2Index> index,
                const std::vector<std::string>& sources);
  // Whether an entry so named speaks of the set: the result, or its first
  // part (a file that names the first part is the parts' own).
  bool Counts(std::string_view writtenName) const;
  // Under each name the entry may mean; for the result, once.
  void Add(std::string_view writtenName, const Expectation& expectation);

  std::string folder_;  // the set's folder, with its separator, or ""
  std::string resultKey_;
  std::string firstPartKey_;
  std::vector<Expectation> result_;
  std::unordered_map<std::string, std::vector<Expectation>> parts_;
  std::unordered_set<std::string> markers_;       // keys of the markers there
  std::vector<std::unique_ptr<Par2Index>> par2_;  // what slices point into
  size_t budget_ = 0;                             // bytes still to be read
};

}  // namespace plyx
