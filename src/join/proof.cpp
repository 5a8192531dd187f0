#include "join/proof.h"

#include <algorithm>
#include <cinttypes>
#include <utility>

#include "core/console.h"
#include "platform/platform.h"
#include "verify/par2.h"

namespace plyx {
namespace {

void ReportMismatch(const std::string& name, const Expectation& expected,
                    const std::vector<uint8_t>& found) {
  Print("Error: %s of %s does not match %s: expected %s, found %s.\n",
        DigestName(expected.algorithm), ConsoleText(name).c_str(),
        ConsoleText(expected.source).c_str(), HexOf(expected.digest).c_str(),
        HexOf(found).c_str());
}

void ReportSize(const std::string& name, const Expectation& expected,
                uint64_t length) {
  Print("Error: size of %s does not match %s: expected %" PRIu64
        " bytes, found %" PRIu64 ".\n",
        ConsoleText(name).c_str(), ConsoleText(expected.source).c_str(),
        *expected.size, length);
}

// The first slice of the result that par2 says is damaged, found by reading
// the result back slice by slice; nullopt when none is found.
std::optional<ByteRange> FirstDamagedSlice(const std::string& resultName,
                                           const Par2File& file) {
  if (file.slices.empty() || !file.slice_size || *file.slice_size == 0) {
    return std::nullopt;
  }
  int error = 0;
  std::unique_ptr<File> result = Sys().OpenForReading(resultName, &error);
  if (!result) return std::nullopt;
  std::vector<uint8_t> slice(static_cast<size_t>(*file.slice_size));
  for (size_t i = 0; i < file.slices.size(); ++i) {
    const std::optional<ByteRange> range = SliceRange(file, i);
    if (!range) return std::nullopt;
    std::fill(slice.begin(), slice.end(), 0);  // the last is padded
    const size_t want = static_cast<size_t>(range->end - range->begin);
    const size_t got = result->Read(slice.data(), want);
    if (got != want || DigestOf(DigestAlgorithm::kMd5, slice.data(),
                                slice.size()) != file.slices[i].md5) {
      return range;
    }
  }
  return std::nullopt;
}

}  // namespace

Proof::Proof(const SetEvidence& evidence, std::string resultName)
    : evidence_(evidence), resultName_(std::move(resultName)) {}

std::vector<Proof::Running> Proof::Start(
    const std::string& name, const std::vector<Expectation>& expected) {
  std::vector<Running> running;
  for (const Expectation& e : expected) {
    Running r{&e, nullptr};
    if (!e.digest.empty()) {
      r.digest = NewDigest(e.algorithm);
      if (!r.digest) {
        Print("%s of %s cannot be computed here; %s is not checked.\n",
              DigestName(e.algorithm), ConsoleText(name).c_str(),
              ConsoleText(e.source).c_str());
        continue;
      }
    }
    running.push_back(std::move(r));
  }
  return running;
}

bool Proof::BeginPart(const std::string& partName, uint64_t length,
                      std::vector<Digest*>* feed) {
  if (result_.empty() && !evidence_.ForResult().empty()) {
    result_ = Start(resultName_, evidence_.ForResult());
  }
  part_ = Start(partName, evidence_.ForPart(partName));
  feed->clear();
  for (const Running& r : result_) {
    if (r.digest) feed->push_back(r.digest.get());
  }
  for (const Running& r : part_) {
    if (r.expected->size && *r.expected->size != length) {
      ReportSize(partName, *r.expected, length);
      return false;
    }
    if (r.digest) feed->push_back(r.digest.get());
  }
  return true;
}

bool Proof::EndPart(const std::string& partName) {
  for (Running& r : part_) {
    if (!r.digest) continue;
    const std::vector<uint8_t> found = r.digest->Finish();
    if (found != r.expected->digest) {
      ReportMismatch(partName, *r.expected, found);
      return false;
    }
    auto& proved = partsProved_[r.expected->source];
    proved.first = r.expected->algorithm;
    ++proved.second;
  }
  part_.clear();
  return true;
}

bool Proof::SetProvedWhole(int joined, const std::string& next) const {
  if (resultConfirmed_) return true;
  int proved = 0;
  for (const auto& [source, parts] : partsProved_) {
    proved = std::max(proved, parts.second);
  }
  return joined > 0 && proved == joined && evidence_.ForPart(next).empty();
}

bool Proof::StillDownloading(const std::string& partName) const {
  const std::optional<std::string> marker = evidence_.MarkerBeside(partName);
  if (!marker) return false;
  Print("Error: %s is still being downloaded (%s lies beside it).\n",
        ConsoleText(partName).c_str(), ConsoleText(*marker).c_str());
  return true;
}

bool Proof::CheckResult(uint64_t length, const std::vector<uint64_t>& partSizes,
                        const std::function<std::string(size_t)>& partName) {
  if (result_.empty() && !evidence_.ForResult().empty()) {
    // No part was appended to feed them: the result is empty.
    result_ = Start(resultName_, evidence_.ForResult());
  }
  for (Running& r : result_) {
    if (r.expected->size && *r.expected->size != length) {
      ReportSize(resultName_, *r.expected, length);
      return false;
    }
    if (!r.digest) continue;
    const std::vector<uint8_t> found = r.digest->Finish();
    if (found == r.expected->digest) {
      resultConfirmed_ = true;
      continue;
    }
    ReportMismatch(resultName_, *r.expected, found);
    if (r.expected->slices != nullptr) {
      if (const std::optional<ByteRange> damaged =
              FirstDamagedSlice(resultName_, *r.expected->slices)) {
        // The slice's checksum cannot tell which of its bytes are wrong:
        // every part it overlaps is named.
        std::string parts;
        std::string last;
        uint64_t start = 0;
        for (size_t i = 0; i < partSizes.size(); ++i) {
          const uint64_t end = start + partSizes[i];
          if (start < damaged->end && damaged->begin < end) {
            if (!last.empty()) parts += (parts.empty() ? "" : ", ") + last;
            last = ConsoleText(partName(i));
          }
          start = end;
        }
        if (!last.empty()) {
          parts += (parts.empty() ? "" : " or ") + last;
          Print("The first damaged bytes, in the slice at offsets %" PRIu64
                " to %" PRIu64 ", came from %s.\n",
                damaged->begin, damaged->end - 1, parts.c_str());
        }
      }
    }
    return false;
  }
  for (const Running& r : result_) {
    if (!r.digest) continue;
    Print("%s of %s matches %s.\n", DigestName(r.expected->algorithm),
          ConsoleText(resultName_).c_str(),
          ConsoleText(r.expected->source).c_str());
  }
  for (const auto& [source, proved] : partsProved_) {
    Print("%s of %d part(s) matches %s.\n", DigestName(proved.first),
          proved.second, ConsoleText(source).c_str());
  }
  return true;
}

}  // namespace plyx
