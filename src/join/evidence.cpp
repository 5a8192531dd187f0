#include "join/evidence.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <memory>

#include "core/console.h"
#include "platform/text.h"
#include "platform/unicode.h"
#include "verify/checksum_file.h"
#include "verify/download_marker.h"

namespace plyx {
namespace {

// What is read of the files named after the set (checksum files and par2
// packets), and, apart from it, of the other SFV files of the folder: a
// folder full of big or unrelated files must not make a join wait, and
// can never use up what the set's own files may take.
constexpr size_t kTiedBudget = 16u << 20;
constexpr uint64_t kPar2PacketBudget = 16u << 20;
// Searched through a damaged par2 file for its next packet, per file.
constexpr uint64_t kPar2ScanLimit = 16u << 20;
constexpr size_t kOtherSfvBudget = 8u << 20;
constexpr size_t kMostOtherSfvFiles = 1024;
// What is kept of everything heard (the claims, the parts they name, the
// par2 descriptions and slices), counted as the bytes it takes, so that
// the memory of a join stays within its bound whatever the files say.
constexpr size_t kKeptBudget = 16u << 20;
// What each thing kept costs besides its own bytes, a little more than the
// containers take for it.
constexpr size_t kClaimCost = sizeof(Claim) + 64;
constexpr size_t kNameCost = 96;
constexpr size_t kDescriptionCost = sizeof(Par2File) + 256;
constexpr size_t kSliceCost = sizeof(Par2Slice) + 64;
// Of one file about one file of the set and one algorithm: no more claims
// than can all be true at once (a digest, with and without a size, and a
// size alone), so that a file that says more contradicts itself among the
// first ones kept.
constexpr size_t kMostClaims = 4;
// Folders other than the set's that the names in the files may be written
// with (sha256sum "$PWD/x"), looked at to tell whether they are its.
constexpr size_t kMostFolders = 16;

const std::vector<Claim> kNothing;

bool IsAbsolute(std::string_view name) {
  return (!name.empty() && (name[0] == '/' || name[0] == '\\')) ||
         (name.size() >= 3 && name[1] == ':' &&
          (name[2] == '\\' || name[2] == '/'));
}

// No line of text holds a NUL: UTF-16 without its mark, or no text at all,
// which may still be about the set.
bool HoldsNul(std::string_view bytes) {
  if (StartsWith(bytes, "\xFF\xFE") || StartsWith(bytes, "\xFE\xFF")) {
    for (size_t at = 2; at + 1 < bytes.size(); at += 2) {
      if (bytes[at] == '\0' && bytes[at + 1] == '\0') return true;
    }
    return false;
  }
  return bytes.find('\0') != std::string_view::npos;
}

// Calls `end(i)` for each position i of `text` at which `pattern` (not
// empty) ends, in one pass (Knuth, Morris and Pratt).
template <typename End>
void EachMatch(std::string_view text, std::string_view pattern, End end) {
  std::vector<size_t> fallback(pattern.size(), 0);
  for (size_t i = 1, k = 0; i < pattern.size(); ++i) {
    while (k > 0 && pattern[i] != pattern[k]) k = fallback[k - 1];
    if (pattern[i] == pattern[k]) ++k;
    fallback[i] = k;
  }
  for (size_t i = 0, k = 0; i < text.size(); ++i) {
    if (k == 0) {
      // Nothing matched: no match begins before the next first character.
      const void* next =
          std::memchr(text.data() + i, pattern[0], text.size() - i);
      if (next == nullptr) return;
      i = static_cast<size_t>(static_cast<const char*>(next) - text.data());
    }
    while (k > 0 && text[i] != pattern[k]) k = fallback[k - 1];
    if (text[i] == pattern[k]) ++k;
    if (k == pattern.size()) {
      end(i);
      k = fallback[k - 1];
    }
  }
}

std::string Damaged(size_t packets) {
  if (packets == 0) return "";
  return "; " + std::to_string(packets) + " damaged packet(s)";
}

}  // namespace

struct SetEvidence::Found {
  std::unordered_map<std::string, std::string> byKey;  // as listed
  std::unordered_set<std::string> tied;  // keys of the names the set's own
                                         // checksum files may have
  // Checksum files named after a part, with the part's number.
  std::vector<std::pair<int, std::string>> perPart;
  std::vector<std::string> par2;
  std::vector<std::string> sfv;
};

SetEvidence::SetEvidence(Platform& sys, const SplitSet& set)
    : sys_(sys), set_(set) {}

void SetEvidence::Gather() {
  const std::string& output = set_.outputName;
  // The folder as the file system has it: the set's names may hold a '\\'
  // that POSIX takes for a character.
  folder_ = output.substr(0, sys_.NameStart(output));
  resultBare_ = output.substr(folder_.size());
  resultKey_ = sys_.NameKey(resultBare_);
  const std::string base = set_.baseName.substr(sys_.NameStart(set_.baseName));
  partBefore_ =
      sys_.NameKey(set_.scheme == NumberedExtension ? base + "." : base);
  partAfter_ = set_.scheme == NumberedStem ? sys_.NameKey(set_.extension) : "";
  kept_ = kKeptBudget;
  par2Budget_ = kPar2PacketBudget;
  Found found;
  if (!ListFolder(&found)) return;
  HearChecksumFiles(&found);
  HearPar2Files(found);
  HearOtherSfvFiles(found);
}

bool SetEvidence::Keep(size_t cost) {
  if (cost > kept_) {
    kept_ = 0;
    return false;
  }
  kept_ -= cost;
  return true;
}

bool SetEvidence::ListFolder(Found* found) {
  // One pass over the folder finds every file that may speak of the set,
  // so that none of the names below is looked for in vain.
  std::vector<std::string> endings = ChecksumFileEndings();
  endings.emplace_back(".par2");
  for (const std::string_view marker : kDownloadMarkerSuffixes) {
    endings.emplace_back(marker);
  }
  std::vector<std::string> names;
  int error = 0;
  if (!sys_.NamesEndingIn(folder_, endings, &names, &error)) {
    StartLine();
    Print(
        "Folder %s cannot be searched (%s): checksum files and download "
        "markers in it are not seen, and the parts are kept.\n",
        ConsoleText(folder_.empty() ? std::string(".") : folder_).c_str(),
        ConsoleText(sys_.ErrorText(error)).c_str());
    unheard_ = true;
    return false;
  }
  const std::string par2 = sys_.NameKey(".par2");
  const std::string sfv = sys_.NameKey(".sfv");
  for (std::string& name : names) {
    const std::string key = sys_.NameKey(name);
    if (EndsWith(key, par2)) found->par2.push_back(name);
    if (EndsWith(key, sfv)) found->sfv.push_back(name);
    for (const std::string_view marker : kDownloadMarkerSuffixes) {
      if (EndsWith(key, sys_.NameKey(marker))) markers_.insert(key);
    }
    if (const std::optional<std::string_view> subject =
            ChecksumFileSubject(name)) {
      const int number = PartNumber(std::string(*subject));
      if (number >= 0) found->perPart.emplace_back(number, name);
    }
    found->byKey.emplace(key, std::move(name));
  }
  return true;
}

// Each of these lines stands on a line of its own, also after a text that
// leaves its line open (the batch's "Finding FETCHPOST-splitted files...").
void SetEvidence::ReportUnheard(const std::string& name,
                                const std::string& why) {
  StartLine();
  Print(
      "Checksum file %s cannot be used (%s); it is ignored, and the parts "
      "are kept.\n",
      ConsoleText(name).c_str(), ConsoleText(why).c_str());
  unheard_ = true;
}

void SetEvidence::ReportLineUnchecked(const std::string& name, size_t line,
                                      const std::string& why) {
  StartLine();
  Print(
      "Checksum file %s: line %zu cannot be checked (%s); the parts are "
      "kept.\n",
      ConsoleText(name).c_str(), line, ConsoleText(why).c_str());
  unheard_ = true;
}

void SetEvidence::ReportPar2Unheard(const std::string& name,
                                    const std::string& why) {
  StartLine();
  Print("%s cannot be used (%s); the parts are kept.\n",
        ConsoleText(name).c_str(), ConsoleText(why).c_str());
  unheard_ = true;
}

bool SetEvidence::ReadChecksumFile(const std::string& name, size_t* budget,
                                   std::string* bytes) {
  const std::string path = folder_ + name;
  int error = 0;
  std::unique_ptr<File> file = sys_.OpenForReading(path, &error);
  if (!file) {
    EntryStatus status;
    // Gone since the folder was listed: there is nothing left to hear.
    if (error == kErrorNoEntry && !sys_.Lookup(path, &status)) return false;
    ReportUnheard(name, sys_.ErrorText(error));
    return false;
  }
  uint64_t length = 0;
  if (!file->Length(&length)) {
    ReportUnheard(name, sys_.ErrorText(file->error()));
    return false;
  }
  // The length is only where the reading begins: a file of the kernel's
  // (/proc) says it has none and holds text all the same.
  bytes->clear();
  for (;;) {
    const size_t had = bytes->size();
    const size_t room = *budget + 1 - had;  // one more tells a larger file
    const size_t want = static_cast<size_t>(std::min<uint64_t>(
        room,
        std::max<uint64_t>(length > had ? length - had + 1 : 0, 64u << 10)));
    bytes->resize(had + want);
    const size_t got = file->Read(bytes->data() + had, want);
    bytes->resize(had + got);
    if (file->error() != 0) {
      ReportUnheard(name, sys_.ErrorText(file->error()));
      return false;
    }
    if (bytes->size() > *budget) {
      ReportUnheard(name, "too large");
      return false;
    }
    if (got < want) break;
  }
  *budget -= bytes->size();
  return true;
}

void SetEvidence::HearChecksumFiles(Found* found) {
  // Only a listed name is heard: a folder that lists none (a set with
  // nothing beside it) needs no candidates made.
  if (found->byKey.empty()) return;
  size_t budget = kTiedBudget;
  // Named as it is looked for (`listed` false) or as the folder lists it.
  const auto hear = [&](const std::string& name, bool listed) {
    const std::string key = sys_.NameKey(name);
    if (!found->tied.insert(key).second) return;
    const auto there = found->byKey.find(key);
    if (there == found->byKey.end()) return;
    const std::string& shown = listed ? there->second : name;
    std::string bytes;
    if (ReadChecksumFile(shown, &budget, &bytes)) {
      TakeChecksumFile(shown, bytes, true);
    }
  };
  const NameComparison same = [this](std::string_view a, std::string_view b) {
    return sys_.NameKey(a) == sys_.NameKey(b);
  };
  for (const std::string& candidate :
       ChecksumFileCandidates(resultBare_, same)) {
    hear(candidate, false);
  }
  // Then those named after each part, by the parts' numbers, each part's
  // in the order of their kinds: only the names the listing holds.
  std::sort(found->perPart.begin(), found->perPart.end());
  for (size_t i = 0; i < found->perPart.size(); ++i) {
    if (i > 0 && found->perPart[i].first == found->perPart[i - 1].first) {
      continue;
    }
    const std::string& name = found->perPart[i].second;
    const std::string_view subject = *ChecksumFileSubject(name);
    for (const std::string& candidate : ChecksumFilesNamedAfter(subject)) {
      hear(candidate, true);
    }
  }
}

void SetEvidence::HearOtherSfvFiles(const Found& found) {
  std::vector<std::string> others;
  for (const std::string& name : found.sfv) {
    const std::string key = sys_.NameKey(name);
    // The set's own files are never evidence about it.
    if (found.tied.count(key) != 0 || key == resultKey_ ||
        PartNumber(name) >= 0) {
      continue;
    }
    others.push_back(name);
  }
  std::sort(others.begin(), others.end());
  size_t budget = kOtherSfvBudget;
  size_t stopped = 0;
  for (size_t i = 0; i < others.size(); ++i) {
    const std::string& name = others[i];
    uint64_t length = 0;
    EntryStatus status;
    if (sys_.Lookup(folder_ + name, &status) && status.resolved &&
        status.kind == EntryKind::kRegular) {
      length = status.identity.size;
    }
    if (i >= kMostOtherSfvFiles || length > budget) {
      ++stopped;
      continue;
    }
    std::string bytes;
    if (ReadChecksumFile(name, &budget, &bytes)) {
      TakeChecksumFile(name, bytes, false);
    }
  }
  if (stopped != 0) {
    StartLine();
    Print(
        "%zu more SFV file(s) beside the set cannot be used (the read limit "
        "was reached); they are ignored, and the parts are kept.\n",
        stopped);
    unheard_ = true;
  }
}

// --- The names the files give ------------------------------------------------

std::vector<std::string> SetEvidence::NamesHere(std::string_view writtenName,
                                                bool* unresolved) {
  std::vector<std::string> names;
  if (IsAbsolute(writtenName)) {
    // A tool given the whole path ("$PWD/x") names a file here when the
    // folder it wrote is this very folder. Only a name of the set's files
    // is worth looking at its folder for.
    const std::string written(writtenName);
    const size_t start = sys_.NameStart(written);
    const std::string folder = written.substr(0, start);
    if (start == written.size() || folder.empty()) return names;
    const std::string bare = sys_.NameAsOpened(written.substr(start));
    if (!NamesSet(bare)) return names;
    auto known = folderIsOurs_.find(folder);
    if (known == folderIsOurs_.end()) {
      if (folderIsOurs_.size() >= kMostFolders) {
        if (unresolved != nullptr) *unresolved = true;
        return names;
      }
      if (!folderIdentity_) {
        EntryStatus here;
        folderIdentity_ = FileIdentity();
        if (sys_.Lookup(folder_.empty() ? "." : folder_, &here) &&
            here.resolved) {
          folderIdentity_ = here.identity;
        }
      }
      EntryStatus there;
      const bool ours = sys_.Lookup(folder, &there) && there.resolved &&
                        there.kind == EntryKind::kDirectory &&
                        there.identity.SameFile(*folderIdentity_);
      known = folderIsOurs_.emplace(folder, ours).first;
    }
    if (known->second) names.push_back(bare);
    return names;
  }
  for (const std::string_view here : HereNames(writtenName)) {
    // As the file system opens it: Windows drops trailing dots and blanks.
    names.push_back(sys_.NameAsOpened(std::string(here)));
  }
  return names;
}

std::vector<std::string> SetEvidence::SetNames(std::string_view writtenName,
                                               bool* unresolved) {
  std::vector<std::string> names = NamesHere(writtenName, unresolved);
  names.erase(std::remove_if(
                  names.begin(), names.end(),
                  [this](const std::string& name) { return !NamesSet(name); }),
              names.end());
  return names;
}

bool SetEvidence::NamesFileHere(std::string_view writtenName) {
  for (const std::string_view here : HereNames(writtenName)) {
    auto known = namedHere_.find(std::string(here));
    if (known == namedHere_.end()) {
      EntryStatus status;
      known = namedHere_
                  .emplace(std::string(here),
                           sys_.Lookup(folder_ + std::string(here), &status))
                  .first;
    }
    if (known->second) return true;
  }
  return false;
}

int SetEvidence::PartNumber(const std::string& bareName) const {
  const std::string key = sys_.NameKey(bareName);
  // Most names are no part's: they do not even begin and end as one.
  if (key == resultKey_ ||
      key.size() < partBefore_.size() + partAfter_.size() ||
      key.compare(0, partBefore_.size(), partBefore_) != 0 ||
      !EndsWith(key, partAfter_)) {
    return -1;
  }
  const int number = PartNumberOf(set_, bareName);
  if (number >= 0 || set_.otherRadix == 0) return number;
  return PartNumberOf(set_, bareName, set_.otherRadix);
}

bool SetEvidence::NamesSet(const std::string& bareName) const {
  return sys_.NameKey(bareName) == resultKey_ || PartNumber(bareName) >= 0;
}

std::string SetEvidence::KeyOf(std::string_view text) const {
  // A long line a piece at a time, each ending in an ASCII character, so
  // that no more than its key and one piece are held.
  constexpr size_t kPiece = 64u << 10;
  if (text.size() <= kPiece) return sys_.NameKey(text);
  std::string key;
  key.reserve(text.size() + text.size() / 16);
  InPieces(text, kPiece, 0x80,
           [&](std::string_view piece) { key += sys_.NameKey(piece); });
  return key;
}

bool SetEvidence::MayNameSet(std::string_view text) const {
  // A name stands by itself in a line: between blanks, quotes, brackets,
  // separators or the ends of the line.
  const std::string key = KeyOf(text);
  const size_t n = key.size();
  const auto boundary = [&](size_t at) {
    return at >= n || IsBlank(key[at]) ||
           std::string_view("\"'()*=:,/\\").find(key[at]) !=
               std::string_view::npos;
  };
  const auto before = [&](size_t at) { return at == 0 || boundary(at - 1); };
  bool found = false;
  if (!resultKey_.empty()) {
    EachMatch(key, resultKey_, [&](size_t end) {
      found =
          found || (before(end + 1 - resultKey_.size()) && boundary(end + 1));
    });
    if (found) return true;
  }
  // A part's name: the set's base, a number, and for a numbered stem its
  // extension. Each place the base ends is looked at once, and so is each
  // run of digits after it and each place the extension begins.
  const std::string base = sys_.NameKey(
      std::string_view(set_.baseName).substr(sys_.NameStart(set_.baseName)));
  const std::string extension =
      set_.scheme == NumberedStem ? sys_.NameKey(set_.extension) : "";
  const bool dot = set_.scheme == NumberedExtension;
  std::vector<bool> extensionAt;
  if (!extension.empty()) {
    extensionAt.assign(n + 1, false);
    EachMatch(key, extension, [&](size_t end) {
      extensionAt[end + 1 - extension.size()] = true;
    });
  }
  size_t runStart = n;  // the run of digits last found: [runStart, runEnd)
  size_t runEnd = n;
  const auto digitsFrom = [&](size_t at) {
    // Where digits begin at `at` end; `at` itself when none does.
    if (at >= n || HexValue(key[at]) < 0) return at;
    if (at < runStart || at >= runEnd) {
      runStart = at;
      runEnd = at;
      while (runEnd < n && HexValue(key[runEnd]) >= 0) ++runEnd;
    }
    return runEnd;
  };
  const auto partAt = [&](size_t start, size_t baseEnd) {
    if (!before(start)) return false;
    size_t digits = baseEnd;
    if (dot) {
      if (digits >= n || key[digits] != '.') return false;
      ++digits;
    }
    const size_t end = digitsFrom(digits);
    if (end == digits) return false;
    if (!extension.empty() && !extensionAt[end]) return false;
    return boundary(end + extension.size());
  };
  if (base.empty()) {
    for (size_t at = 0; at <= n && !found; ++at) found = partAt(at, at);
  } else {
    EachMatch(key, base, [&](size_t end) {
      found = found || partAt(end + 1 - base.size(), end + 1);
    });
  }
  return found;
}

// --- Claims ------------------------------------------------------------------

bool SetEvidence::CanCompute(DigestAlgorithm algorithm) {
  auto known = computable_.find(algorithm);
  if (known == computable_.end()) {
    known =
        computable_.emplace(algorithm, NewDigest(algorithm) != nullptr).first;
  }
  return known->second;
}

bool SetEvidence::Add(const std::string& bareName, Claim claim,
                      const std::string& sourceName) {
  if (sources_.empty() || sources_.back().name != sourceName) {
    if (!Keep(kNameCost + sourceName.size())) return false;
    sources_.push_back({sourceName, {}, {}, true});
  }
  claim.source = sources_.size() - 1;
  const std::string key = sys_.NameKey(bareName);
  const bool result = key == resultKey_;
  auto part = parts_.end();
  if (!result) part = parts_.find(key);
  if (!result && part == parts_.end()) {
    if (!Keep(kNameCost + 2 * key.size())) return false;
    part = parts_.emplace(key, std::vector<Claim>()).first;
  }
  std::vector<Claim>& claims = result ? result_ : part->second;
  // This source's claims are the last ones: a file is heard whole before
  // the next.
  size_t same = 0;
  for (auto known = claims.rbegin();
       known != claims.rend() && known->source == claim.source; ++known) {
    if (known->algorithm != claim.algorithm) continue;
    if (known->digest == claim.digest && known->size == claim.size) {
      if (known->slices == nullptr) known->slices = claim.slices;
      return true;
    }
    ++same;
  }
  if (same >= kMostClaims) return true;
  if (!Keep(kClaimCost + claim.digest.size() + claim.origin.size())) {
    return false;
  }
  claims.push_back(std::move(claim));
  if (!result) {
    EvidenceSource& source = sources_.back();
    if (source.partKeys.count(key) == 0) {
      if (!Keep(kNameCost + key.size() + bareName.size())) return false;
      source.partKeys.insert(key);
      source.partNames.push_back(bareName);
    }
  }
  return true;
}

// What one checksum file says, taken as it is read: its claims go to the
// evidence at once, the rest is counted to tell at the end whether it was
// heard, and why not.
class SetEvidence::Hearing final : public ChecksumLines {
 public:
  Hearing(SetEvidence& evidence, const std::string& name, bool tied)
      : evidence_(evidence), name_(name), tied_(tied) {}

  void Entry(ChecksumEntry entry) override {
    ++named_;
    for (const std::string& here : Names(entry.name, entry.line)) {
      if (!evidence_.CanCompute(entry.algorithm)) {
        Unchecked(entry.line, std::string(DigestName(entry.algorithm)) +
                                  " cannot be computed here");
        continue;
      }
      if (full_) continue;
      Claim claim;
      claim.algorithm = entry.algorithm;
      claim.digest = entry.digest;
      claim.size = entry.size;
      if (!evidence_.Add(here, std::move(claim), name_)) {
        full_ = true;
        continue;
      }
      claimed_ = true;
    }
  }

  void Unknown(size_t number, std::string_view text) override {
    if (unreadable_ == 0 || number < unreadable_) unreadable_ = number;
    if (evidence_.MayNameSet(text)) {
      Unchecked(number, "it names the set in a form that cannot be read");
    }
  }

  void Unchecked(UncheckedLine line) override {
    if (line.name.empty()) return Unknown(line.line, line.text);
    ++named_;
    if (!Names(line.name, line.line).empty()) {
      Unchecked(line.line, line.why.empty()
                               ? std::string("it names the set in a form "
                                             "that cannot be read")
                               : line.why);
    }
  }

  // Says whether the file was heard, once it was read whole.
  void Finish() {
    if (full_) return evidence_.ReportUnheard(name_, "too large");
    if (unchecked_ != 0) {
      return evidence_.ReportLineUnchecked(name_, unchecked_, why_);
    }
    if (!tied_ || claimed_) return;
    // Named after the set and saying nothing of it that can be checked: a
    // file whose every line was read and names other files only is about
    // them; any other is not heard.
    if (unreadable_ != 0) {
      return evidence_.ReportUnheard(
          name_, "line " + std::to_string(unreadable_) + " cannot be read");
    }
    if (named_ == 0) evidence_.ReportUnheard(name_, "it names no file");
  }

 private:
  // The set's files a line names; a name that is not UTF-8 (the bytes of
  // an old Windows tool, which POSIX takes as they are) and names nothing
  // as bytes is read once more as Windows-1252.
  std::vector<std::string> Names(const std::string& written, size_t line) {
    bool unresolved = false;
    std::vector<std::string> names = evidence_.SetNames(written, &unresolved);
    if (unresolved) {
      Unchecked(line, "it names a folder that is not looked at");
    }
    if (!names.empty() || IsUtf8(written)) return names;
    const std::optional<std::string> decoded = Utf8FromWindows1252(written);
    if (decoded) names = evidence_.SetNames(*decoded);
    // Asked only where the answer counts: of a name that is the set's read
    // so, or, in a file named after the set, of one that names nothing.
    const bool ask = !names.empty() || (tied_ && unchecked_ == 0);
    if (ask && evidence_.NamesFileHere(written)) {
      names.clear();  // the file of those very bytes
    } else if (ask && names.empty()) {
      Unchecked(line, "its name is not UTF-8 and names no file here");
    }
    return names;
  }

  // One line is said for a file whatever else it holds that cannot be
  // checked, the first of them; what can be checked of it still is.
  void Unchecked(size_t line, std::string why) {
    if (unchecked_ != 0 && unchecked_ <= line) return;
    unchecked_ = line;
    why_ = std::move(why);
  }

  SetEvidence& evidence_;
  const std::string& name_;
  const bool tied_;
  bool claimed_ = false;
  bool full_ = false;      // what may be kept was spent
  size_t named_ = 0;       // lines that give a name
  size_t unreadable_ = 0;  // the first line of no form read, or 0
  size_t unchecked_ = 0;   // the first line that cannot be checked, or 0
  std::string why_;
};

void SetEvidence::TakeChecksumFile(const std::string& bareName,
                                   std::string_view bytes, bool tied) {
  if (bytes.empty()) {
    if (tied) ReportUnheard(bareName, "it is empty");
    return;
  }
  if (HoldsNul(bytes)) {
    ReportUnheard(bareName, "it is not text");
    return;
  }
  Hearing hearing(*this, bareName, tied);
  if (ReadChecksumLines(bareName, bytes, hearing) ==
      ChecksumReading::kNotText) {
    ReportUnheard(bareName, "it is not text");
    return;
  }
  hearing.Finish();
}

// --- par2 --------------------------------------------------------------------

bool SetEvidence::ReadPar2Set(const std::vector<std::string>& files,
                              Par2Read* read) {
  uint64_t& budget = par2Budget_;
  for (const std::string& name : files) {
    int error = 0;
    std::unique_ptr<File> file = sys_.OpenForReading(folder_ + name, &error);
    uint64_t length = 0;
    if (!file || !file->Length(&length)) {
      ReportUnheard(name, sys_.ErrorText(file ? file->error() : error));
      continue;
    }
    Par2Packets packets = CollectPar2Packets(
        length,
        [&](void* buffer, size_t n, uint64_t offset) {
          return file->ReadAt(buffer, n, offset);
        },
        &budget, kPar2ScanLimit);
    if (file->error() != 0) {
      ReportUnheard(name, sys_.ErrorText(file->error()));
      continue;
    }
    if (!packets.complete) {
      ReportUnheard(name, "too large");
      continue;
    }
    read->starts.emplace_back(read->packets.size(), name);
    if (read->packets.empty()) {
      read->packets = std::move(packets.packets);
    } else {
      read->packets += packets.packets;
    }
    read->damaged += packets.damaged;
    read->recovery += packets.recovery;
  }
  return !read->starts.empty();
}

void SetEvidence::HearPar2Files(const Found& found) {
  std::vector<std::string> bases = {resultBare_};
  if (const std::optional<std::string_view> stem = ChecksumStem(resultBare_)) {
    bases.emplace_back(*stem);
  }
  for (const std::string& base : bases) {
    // R.par2 first, then its volumes (R.vol00+01.par2 ...) in name order.
    const std::string index = sys_.NameKey(base + ".par2");
    const std::string volume = sys_.NameKey(base + ".vol");
    std::vector<std::string> files;
    for (const std::string& name : found.par2) {
      const std::string key = sys_.NameKey(name);
      if (key == index) files.insert(files.begin(), name);
      if (key.compare(0, volume.size(), volume) == 0) files.push_back(name);
    }
    if (files.empty()) continue;
    std::sort(files.begin() + (sys_.NameKey(files[0]) == index ? 1 : 0),
              files.end());
    // Every file of a par2 set says the same of its files; what one cannot
    // say (a damaged packet) another may, and what one says otherwise than
    // another is heard too: their packets are read as one.
    Par2Read read;
    if (!ReadPar2Set(files, &read)) continue;
    // Only the descriptions of the set's files are kept, no more of each
    // than can all be true, within what may be kept.
    std::unordered_map<std::string, size_t> claimsOf;
    bool full = false;
    Par2Reading reading;
    reading.keep = [&](const Par2File& file) {
      const std::vector<std::string> names = SetNames(file.name);
      if (names.empty() || full) return false;
      size_t& claims = claimsOf[sys_.NameKey(names.front())];
      if (claims >= kMostClaims) return false;
      if (!Keep(kDescriptionCost + file.name.size())) {
        full = true;
        return false;
      }
      ++claims;
      return true;
    };
    reading.most_slices = kept_ / kSliceCost;
    auto parsed = std::make_unique<Par2Index>(ParsePar2(read.packets, reading));
    std::string().swap(read.packets);
    size_t slices = 0;
    for (const Par2File& file : parsed->files) slices += file.slices.size();
    Keep(slices * kSliceCost);
    if (full) {
      ReportUnheard(files.front(), "too large");
      continue;
    }
    if (TakePar2(std::move(parsed), read, files.front())) {
      Par2SetEvidence set;
      set.source = sources_.size() - 1;
      for (const auto& start : read.starts) {
        set.files.push_back(folder_ + start.second);
      }
      set.recoveryPackets = read.recovery;
      par2Sets_.push_back(std::move(set));
    }
  }
}

bool SetEvidence::TakePar2(std::unique_ptr<Par2Index> index,
                           const Par2Read& read, const std::string& firstFile) {
  // A par2 file and its volumes are one source, named after the first of
  // them that describes the set.
  const auto origin = [&](size_t offset) -> const std::string& {
    auto at = std::upper_bound(
        read.starts.begin(), read.starts.end(), offset,
        [](size_t value, const std::pair<size_t, std::string>& start) {
          return value < start.first;
        });
    return std::prev(at)->second;
  };
  const size_t damaged = read.damaged + index->damaged_packets;
  bool claimed = false;
  std::string source;
  for (const Par2File& file : index->files) {
    if (!CanCompute(DigestAlgorithm::kMd5)) {
      ReportUnheard(origin(file.packet_offset), "MD5 cannot be computed here");
      return false;
    }
    const std::string& from = origin(file.packet_offset);
    if (source.empty()) source = from;
    for (const std::string& here : SetNames(file.name)) {
      Claim claim;
      claim.algorithm = DigestAlgorithm::kMd5;
      claim.digest = file.md5;
      claim.size = file.length;
      claim.slices = &file;
      if (from != source) claim.origin = from;
      if (!Add(here, std::move(claim), source)) {
        ReportUnheard(firstFile, "too large");
        par2_.push_back(std::move(index));
        return false;
      }
      claimed = true;
    }
  }
  // A file the main packet lists, whose description is missing or damaged
  // in every copy, may be the result or a part: unless a damaged copy
  // names another file, the par2 set is not heard.
  const std::string unnamed =
      claimed ? "a file its main packet lists" : resultBare_;
  std::optional<std::string> undescribed;
  for (const std::string& name : index->undescribed) {
    if (name.empty()) {
      undescribed = undescribed.value_or(unnamed);
      continue;
    }
    const std::vector<std::string> names = SetNames(name);
    if (!names.empty() && (!undescribed || *undescribed == unnamed)) {
      undescribed = names.front();
    }
  }
  // Saying nothing of the set is silence only from a par2 set whose every
  // packet was read and describes other files.
  if (!undescribed && !claimed &&
      (index->described_files == 0 || damaged != 0)) {
    undescribed = resultBare_;
  }
  if (claimed) {
    par2_.push_back(std::move(index));
    if (undescribed) sources_.back().namesAllItLists = false;
  }
  if (undescribed) {
    ReportPar2Unheard(firstFile, "no intact description of " + *undescribed +
                                     Damaged(damaged));
  }
  return claimed;
}

// --- What is known -----------------------------------------------------------

const std::vector<Claim>& SetEvidence::ForPart(
    const std::string& partName) const {
  if (parts_.empty()) return kNothing;
  auto found = parts_.find(sys_.NameKey(
      std::string_view(partName).substr(sys_.NameStart(partName))));
  return found == parts_.end() ? kNothing : found->second;
}

std::optional<std::string> SetEvidence::MarkerBeside(
    const std::string& partName) const {
  if (markers_.empty()) return std::nullopt;
  for (const std::string& marker : DownloadMarkerNames(partName)) {
    const std::string bare = marker.substr(sys_.NameStart(marker));
    if (markers_.count(sys_.NameKey(bare)) != 0) return marker;
  }
  return std::nullopt;
}

std::optional<int> SetEvidence::DescribedRadix() const {
  if (set_.otherRadix == 0) return std::nullopt;
  // A name only the hexadecimal reading has (f.00a) lists it; a file that
  // lists the parts one by one and none of those describes the decimal
  // one.
  bool listsParts = false;
  for (const EvidenceSource& source : sources_) {
    for (const std::string& name : source.partNames) {
      if (PartNumberOf(set_, name, 10) < 0 &&
          PartNumberOf(set_, name, 16) >= 0) {
        return 16;
      }
    }
    listsParts = listsParts || source.partKeys.size() >= 2;
  }
  if (listsParts) return 10;
  for (const Claim& claim : result_) {
    if (!claim.size) continue;
    const bool decimal = ReadingSize(set_, 10) == *claim.size;
    const bool hex = ReadingSize(set_, 16) == *claim.size;
    if (decimal != hex) return decimal ? 10 : 16;
  }
  return std::nullopt;
}

}  // namespace plyx
