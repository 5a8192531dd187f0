#include "join/evidence.h"

#include <algorithm>
#include <memory>

#include "core/console.h"
#include "join/naming.h"
#include "platform/platform.h"
#include "verify/checksum_file.h"
#include "verify/download_marker.h"

namespace plyx {
namespace {

// All that is read of the files beside one set, together: a folder full of
// big checksum files must not make a join wait.
constexpr size_t kReadBudget = 512 * 1024;
// At most this many *.sfv files of the folder are looked at.
constexpr size_t kMostSfvFiles = 64;

const std::vector<Expectation> kNothing;

enum class Read { kDone, kAbsent, kTooLarge, kFailed };

// A file of at most `limit` bytes, whole; or with `start`, its first
// `limit` bytes.
Read ReadBounded(const std::string& name, size_t limit, bool start,
                 std::string* bytes, int* error) {
  EntryStatus status;
  if (!Sys().Lookup(name, &status) || !status.resolved ||
      status.kind != EntryKind::kRegular) {
    return Read::kAbsent;
  }
  std::unique_ptr<File> file = Sys().OpenForReading(name, error);
  if (!file) return Read::kFailed;
  uint64_t length = 0;
  if (!file->Length(&length)) {
    *error = file->error();
    return Read::kFailed;
  }
  if (length > limit && !start) return Read::kTooLarge;
  bytes->resize(static_cast<size_t>(std::min<uint64_t>(length, limit)));
  bytes->resize(file->Read(bytes->data(), bytes->size()));
  if (file->error() != 0) {
    *error = file->error();
    return Read::kFailed;
  }
  return Read::kDone;
}

void ReportIgnored(const std::string& name, const std::string& why) {
  Print("Checksum file %s cannot be used (%s); it is ignored.\n",
        ConsoleText(name).c_str(), ConsoleText(why).c_str());
}

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

void SetEvidence::Gather() {
  const SplitSet& set = g_splitSet;
  const std::string& output = set.outputName;
  // The folder as the file system has it: the set's names may hold a '\\'
  // that POSIX takes for a character.
  folder_ = output.substr(0, Sys().NameStart(output));
  const std::string result = output.substr(folder_.size());
  resultKey_ = Sys().NameKey(result);
  std::string first;
  FormatPartName(first, set.firstNumber);
  firstPartKey_ = Sys().NameKey(first.substr(folder_.size()));
  budget_ = kReadBudget;

  // One pass over the folder finds every file that may speak of the set,
  // so that none of the names below is looked for in vain.
  std::vector<std::string> suffixes = {".sfv",  ".par2", ".sha512", ".sha256",
                                       ".sha1", ".md5",  ".crc",    "SUMS"};
  for (const std::string_view marker : kDownloadMarkerSuffixes) {
    suffixes.emplace_back(marker);
  }
  std::vector<std::string> sfvFiles;
  std::vector<std::string> par2Files;
  std::unordered_set<std::string> present;
  std::vector<std::string> listed;
  int listError = 0;
  // A folder that cannot be read to its end has only what was found before
  // to say.
  static_cast<void>(
      Sys().NamesEndingIn(folder_, suffixes, &listed, &listError));
  for (const std::string& name : listed) {
    const std::string key = Sys().NameKey(name);
    present.insert(key);
    if (EndsWith(key, Sys().NameKey(".sfv"))) {
      sfvFiles.push_back(name);
    } else if (EndsWith(key, Sys().NameKey(".par2"))) {
      par2Files.push_back(name);
    } else {
      for (const std::string_view marker : kDownloadMarkerSuffixes) {
        if (EndsWith(key, Sys().NameKey(marker))) markers_.insert(key);
      }
    }
  }

  // The checksum files named after the result, then any SFV file: the first
  // that speaks of the set is the one.
  std::vector<std::string> candidates = ChecksumFileCandidates(
      result, [](std::string_view a, std::string_view b) {
        return Sys().NameKey(a) == Sys().NameKey(b);
      });
  std::sort(sfvFiles.begin(), sfvFiles.end());
  if (sfvFiles.size() > kMostSfvFiles) sfvFiles.resize(kMostSfvFiles);
  for (const std::string& sfv : sfvFiles) {
    const std::string key = Sys().NameKey(sfv);
    if (std::none_of(
            candidates.begin(), candidates.end(),
            [&](const std::string& c) { return Sys().NameKey(c) == key; })) {
      candidates.push_back(sfv);
    }
  }
  for (const std::string& candidate : candidates) {
    if (present.count(Sys().NameKey(candidate)) == 0) continue;
    std::string bytes;
    int error = 0;
    switch (ReadBounded(folder_ + candidate, budget_, false, &bytes, &error)) {
      case Read::kAbsent:
        continue;
      case Read::kTooLarge:
        ReportIgnored(candidate, "too large");
        continue;
      case Read::kFailed:
        ReportIgnored(candidate, Sys().ErrorText(error));
        continue;
      case Read::kDone:
        break;
    }
    budget_ -= bytes.size();
    const size_t before = result_.size() + parts_.size();
    TakeChecksumFile(candidate, bytes);
    if (result_.size() + parts_.size() != before) break;
  }

  // par2 files of the set: R.par2 and its volumes (R.vol00+01.par2 ...), or
  // those of R without its extension; any one whose packets can be read
  // serves, the index file first.
  const size_t dot = result.rfind('.');
  const std::string stem = dot == std::string::npos || dot == 0
                               ? std::string()
                               : result.substr(0, dot);
  std::vector<std::string> ours;
  for (const std::string& base : {result, stem}) {
    if (base.empty()) continue;
    const std::string index = Sys().NameKey(base + ".par2");
    const std::string volume = Sys().NameKey(base + ".vol");
    for (const std::string& name : par2Files) {
      const std::string key = Sys().NameKey(name);
      if (key == index) ours.insert(ours.begin(), name);
      if (key.compare(0, volume.size(), volume) == 0) ours.push_back(name);
    }
  }
  // Every file of the set says the same of its files; what one could not
  // say (a damaged packet) another may, so each is read, within the budget,
  // and the descriptions are taken from the first file that holds each.
  auto merged = std::make_unique<Par2Index>();
  std::vector<std::string> sources;  // of each file in `merged`
  for (const std::string& par2 : ours) {
    std::string bytes;
    int error = 0;
    if (budget_ == 0 || ReadBounded(folder_ + par2, budget_, true, &bytes,
                                    &error) != Read::kDone) {
      continue;
    }
    budget_ -= bytes.size();
    for (Par2File& file : ParsePar2(bytes).files) {
      auto known = std::find_if(
          merged->files.begin(), merged->files.end(),
          [&](const Par2File& f) { return f.file_id == file.file_id; });
      if (known == merged->files.end()) {
        merged->files.push_back(std::move(file));
        sources.push_back(par2);
      } else if (known->slices.empty() && !file.slices.empty()) {
        known->slices = std::move(file.slices);
        known->slice_size = file.slice_size;
      }
    }
  }
  TakePar2(std::move(merged), sources);
}

bool SetEvidence::Counts(std::string_view writtenName) const {
  for (const std::string_view here : HereNames(writtenName)) {
    const std::string key = Sys().NameKey(here);
    if (key == resultKey_ || key == firstPartKey_) return true;
  }
  return false;
}

void SetEvidence::Add(std::string_view writtenName,
                      const Expectation& expectation) {
  for (const std::string_view here : HereNames(writtenName)) {
    const std::string key = Sys().NameKey(here);
    if (key == resultKey_) {
      result_.push_back(expectation);
      return;
    }
    parts_[key].push_back(expectation);
  }
}

void SetEvidence::TakeChecksumFile(const std::string& bareName,
                                   std::string_view bytes) {
  const ChecksumFile file = ParseChecksumFile(bareName, bytes);
  if (file.verdict == ChecksumVerdict::kCannotParse) {
    ReportIgnored(bareName,
                  Format("line %zu is not as its name says", file.bad_line));
    return;
  }
  // A file that names neither the result nor the set's first part speaks
  // of other files and is passed over without a word.
  if (std::none_of(file.entries.begin(), file.entries.end(),
                   [&](const ChecksumEntry& e) { return Counts(e.name); })) {
    return;
  }
  for (const ChecksumEntry& entry : file.entries) {
    Expectation expectation;
    expectation.source = bareName;
    expectation.algorithm = entry.algorithm;
    expectation.digest = entry.digest;
    expectation.size = entry.size;
    Add(entry.name, expectation);
  }
}

void SetEvidence::TakePar2(std::unique_ptr<Par2Index> index,
                           const std::vector<std::string>& sources) {
  if (std::none_of(index->files.begin(), index->files.end(),
                   [&](const Par2File& f) { return Counts(f.name); })) {
    return;
  }
  for (size_t i = 0; i < index->files.size(); ++i) {
    const Par2File& file = index->files[i];
    Expectation expectation;
    expectation.source = sources[i];
    expectation.algorithm = DigestAlgorithm::kMd5;
    expectation.digest = file.md5;
    expectation.size = file.length;
    expectation.slices = &file;
    Add(file.name, expectation);
  }
  par2_.push_back(std::move(index));
}

const std::vector<Expectation>& SetEvidence::ForPart(
    const std::string& partName) const {
  if (parts_.empty()) return kNothing;
  auto found = parts_.find(Sys().NameKey(
      std::string_view(partName).substr(Sys().NameStart(partName))));
  return found == parts_.end() ? kNothing : found->second;
}

std::optional<std::string> SetEvidence::MarkerBeside(
    const std::string& partName) const {
  if (markers_.empty()) return std::nullopt;
  for (const std::string& marker : DownloadMarkerNames(partName)) {
    const std::string bare = marker.substr(Sys().NameStart(marker));
    if (markers_.count(Sys().NameKey(bare)) != 0) return marker;
  }
  return std::nullopt;
}

}  // namespace plyx
