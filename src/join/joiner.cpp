#include "join/joiner.h"

#include <cinttypes>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/console.h"
#include "core/numbers.h"
#include "core/quit.h"
#include "core/settings.h"
#include "join/appender.h"
#include "join/deletion.h"
#include "join/evidence.h"
#include "join/naming.h"
#include "join/prompt.h"
#include "join/proof.h"
#include "platform/platform.h"
#include "verify/signature.h"

namespace plyx {
namespace {

// How far past the first missing number a later part is still looked for.
constexpr int kLookAhead = 20;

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

  // Whether the name still leads to the file this run wrote, and once it
  // is finished, unchanged: a file another run made there may well have
  // the same inode number (file systems reuse them) and the same length,
  // but not the same times.
  bool StillOurs() const {
    EntryStatus status;
    if (!Sys().Lookup(name_, &status) || !status.resolved) return false;
    return finished_ ? status.identity == identity_
                     : status.identity.SameFile(identity_);
  }

  void ReportNotOurs() const {
    Print(
        "Error: %s was replaced or removed by another program while it "
        "was joined.\n",
        ConsoleText(name_).c_str());
  }

  // Smart mode throws an incomplete result away; never what another
  // program has put under its name since.
  void DiscardIfSmart() const {
    if (g_settings.bSmart == 0) return;
    if (!StillOurs()) {
      ReportNotOurs();
      return;
    }
    DeleteFileGuarded(name_, 0);
  }

 private:
  std::string name_;
  FileIdentity identity_;
  bool finished_ = false;
};

// The first number above `missing` within the look-ahead at which a part
// exists, or 0.
int LaterPartAfterGap(int missing) {
  for (int k = missing + 1; k <= missing + kLookAhead; ++k) {
    if (PartExists(k)) return k;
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

void ReportAppendFailure(const std::string& partName,
                         const std::string& outputName,
                         const std::string& failure) {
  Print("I/O error while appending %s to %s:\n%s\n",
        ConsoleText(partName).c_str(), ConsoleText(outputName).c_str(),
        ConsoleText(failure).c_str());
}

// The first bytes of a part, where file signatures lie; the position the
// copy starts from stays.
void ReadHead(File& part, std::string* head) {
  head->resize(kSignatureBytes);
  head->resize(part.ReadAt(head->data(), head->size(), 0));
}

// When the first two parts begin alike as whole files of a known format
// (photos, tracks, RAR volumes), says so: gluing them makes no file, and
// none of them may be deleted. The format, or nullptr.
const char* WholeFilesNotice(const std::string heads[2],
                             const std::string& secondPart) {
  const char* format = CommonSignature(heads[0], heads[1]);
  if (format == nullptr) return nullptr;
  std::string firstPart;
  FormatPartName(firstPart, g_splitSet.firstNumber);
  Print(
      "%s and %s both begin as %s files do: each part is likely a file of "
      "its own, so no part is deleted.\n",
      ConsoleText(firstPart).c_str(), ConsoleText(secondPart).c_str(), format);
  return format;
}

// "Part: %03d\tFile: %s\n", made in a line kept from part to part.
void PrintPartLine(std::string& line, int n, const std::string& partName) {
  line = "Part: ";
  AppendZeroFilled(line, n, 3);
  line += "\tFile: ";
  AppendConsoleText(line, partName);
  line += '\n';
  PrintText(line);
}

// Why an opened part cannot be appended at all, or "" when it can.
std::string UnusablePart(const OpenedPart& part) {
  if (!part.file) return Sys().ErrorText(part.error);
  uint64_t length = 0;
  if (!part.file->Length(&length)) return Sys().ErrorText(part.file->error());
  if (length == 0) return kPartEmptyText;
  return "";
}

// Before an existing file is removed to make room for the result: whether
// the set can start at all, so that a set that is bound to fail destroys
// nothing. The first part is opened here and handed on in `first`; the
// reason is printed when the set cannot start.
bool SetCanStart(const std::string& outputName, OpenedPart* first) {
  const int firstNumber = g_splitSet.firstNumber;
  *first = OpenPart(firstNumber);
  if (first->exists) {
    const std::string failure = UnusablePart(*first);
    if (!failure.empty()) {
      ReportAppendFailure(g_splitSet.probeName, outputName, failure);
      return false;
    }
  }
  const int missing = !first->exists
                          ? firstNumber
                          : (PartExists(firstNumber + 1) ? 0 : firstNumber + 1);
  if (missing == 0) return true;
  if (const int later = LaterPartAfterGap(missing)) {
    ReportGap(missing, later);
  } else {
    Print("Error: only one part founded!");
  }
  return false;
}

// Whether `name` is itself a part of a numbered-extension set that another
// part of stands beside (x.001 of x.001, x.002 ...), as when one set's
// result is named like a part of another.
bool IsPartOfAnotherSet(const std::string& name) {
  const size_t dot = ExtensionOf(name);
  const std::string extension = name.substr(dot);
  if (extension.size() < 4) return false;
  for (size_t i = 1; i < extension.size(); ++i) {
    if (extension[i] < '0' || extension[i] > '9') return false;
  }
  const bool partOne =
      extension.find_first_not_of('0', 1) == extension.size() - 1 &&
      extension.back() == '1';
  return Sys().Exists(name.substr(0, dot) + (partOne ? ".002" : ".001"));
}

// Clears the way for a new result; 0 when whatever has its name stays.
int RemoveExistingResult(const std::string& outputName, OpenedPart* first) {
  EntryStatus existing;
  if (!Sys().Lookup(outputName, &existing)) return 1;
  if (!SetCanStart(outputName, first)) return 0;
  if (!existing.link && existing.resolved &&
      existing.kind == EntryKind::kOther) {
    Print("Cann't open file for output %s:\n%s\n",
          ConsoleText(outputName).c_str(),
          ConsoleText(Sys().ErrorText(kErrorNotRegularFile)).c_str());
    return 0;
  }
  if (IsPartOfAnotherSet(outputName)) {
    Print("File %s is a part of another split file.\n",
          ConsoleText(outputName).c_str());
    Print("Cann't continue. Unable to delete target file %s\n",
          ConsoleText(outputName).c_str());
    return 0;
  }
  if (g_settings.bSilentOverwrite == 0) {
    Print("File %s already exists. Overwrite? Yes, No, All (Y/N/A): ",
          ConsoleText(outputName).c_str());
    switch (ReadYesNoAll()) {
      case Answer::kNo:
        QuitWithMessage(kExitNotGlued, "User break.\n");
      case Answer::kAll:
        g_settings.bSilentOverwrite = 1;
        break;
      case Answer::kYes:
        break;
    }
  }
  if (DeleteFileGuarded(outputName, g_settings.bSilentDeleteRO) == 0) {
    Print("Cann't continue. Unable to delete target file %s\n",
          ConsoleText(outputName).c_str());
    return 0;
  }
  return 1;
}

// Makes sure every byte of the result reached the OS and, when the parts are
// to be deleted afterwards, stable storage; and that the result holds the
// parts' bytes and nothing else.
bool FinishResult(File& result, JoinedResult& joined, uint64_t totalBytes) {
  std::string failure;
  Sys().FlushOut();  // a sync may take a while
  if (g_settings.bDelete != 0 && !result.Sync()) {
    failure = Sys().ErrorText(result.error());
  }
  FileIdentity finished;
  if (failure.empty() && !result.Identify(&finished)) {
    failure = Sys().ErrorText(result.error());
  } else if (failure.empty() && finished.size != totalBytes) {
    failure = kResultLengthText;
  }
  if (failure.empty()) joined.Finished(finished);
  if (!result.Close() && failure.empty()) {
    failure = Sys().ErrorText(result.error());
  }
  if (failure.empty()) return true;
  Print("I/O error while writing %s:\n%s\n", ConsoleText(joined.name()).c_str(),
        ConsoleText(failure).c_str());
  joined.DiscardIfSmart();
  return false;
}

// A part is deleted only while it is still the very file that was appended:
// one that was replaced, rewritten or grown since holds bytes the result
// lacks. One that cannot be looked at now is left to the delete, which
// reports why it cannot go.
bool StillAsAppended(const std::string& partName,
                     const FileIdentity& appended) {
  EntryStatus status;
  if (!Sys().Lookup(partName, &status)) return true;
  return status.resolved && status.identity == appended;
}

}  // namespace

int JoinSplitSet(const std::string& firstPartName) {
  if (!Sys().Exists(firstPartName)) {
    Print("File %s not found.\n", ConsoleText(firstPartName).c_str());
    return 0;
  }
  if (AnalyseFirstPart(Sys().NameAsOpened(firstPartName)) == NotFirstPart) {
    Print("File %s is not first part of splitted file!\n",
          ConsoleText(firstPartName).c_str());
    return 0;
  }
  const std::string outputName = g_splitSet.outputName;
  OpenedPart first;  // opened ahead when an existing file had to go
  if (!RemoveExistingResult(outputName, &first)) return 0;
  SetEvidence evidence;
  evidence.Gather();
  Proof proof(evidence, outputName);

  Print("\nMaking file %s...\n", ConsoleText(outputName).c_str());
  int createError = 0;
  std::unique_ptr<File> result = Sys().CreateNewFile(outputName, &createError);
  FileIdentity resultIdentity;
  if (result && !result->Identify(&resultIdentity)) {
    createError = result->error();
    result.reset();
    Sys().Remove(outputName);  // empty, and made by this run a moment ago
  }
  if (!result) {
    Print("Cann't open file for output %s:\n%s\n",
          ConsoleText(outputName).c_str(),
          ConsoleText(Sys().ErrorText(createError)).c_str());
    return 0;
  }
  JoinedResult joined(outputName, resultIdentity);
  BeginResult();

  const int firstNumber = g_splitSet.firstNumber;
  uint64_t totalBytes = 0;
  uint64_t lastSize = 0;
  int64_t previousSize = -1;
  int lastPart = firstNumber - 1;
  int n = firstNumber;
  std::vector<FileIdentity> appended;
  std::vector<uint64_t> sizes;
  std::vector<Digest*> digests;
  std::string partName;
  std::string line;
  // The starts of the first two parts, to tell parts that are whole files.
  std::string heads[2];
  const char* wholeFiles = nullptr;
  for (;; ++n) {
    OpenedPart part;
    if (n == firstNumber && first.exists) {
      part = std::move(first);
      FormatPartName(partName, n);
    } else {
      part = OpenPart(n);
      if (!part.exists) break;
      partName = g_splitSet.probeName;
    }
    PrintPartLine(line, n, partName);
    if (n > firstNumber) previousSize = static_cast<int64_t>(lastSize);
    std::string failure;
    FileIdentity identity;
    lastSize = 0;
    bool proved = true;
    if (!part.file) {
      failure = Sys().ErrorText(part.error);
    } else if (!part.file->Identify(&identity)) {
      failure = Sys().ErrorText(part.file->error());
    } else if (identity.SameFile(resultIdentity)) {
      failure = kPartIsResultText;
    } else if (!proof.BeginPart(partName, identity.size, &digests)) {
      proved = false;
    } else {
      if (n - firstNumber < 2) {
        ReadHead(*part.file, &heads[n - firstNumber]);
      }
      lastSize = AppendPart(*result, *part.file, &failure, digests);
      proved = lastSize == 0 || proof.EndPart(partName);
    }
    if (lastSize == 0 || !proved) {
      if (proved) ReportAppendFailure(partName, outputName, failure);
      part.file.reset();
      result->Close();
      result.reset();
      joined.DiscardIfSmart();
      return 0;
    }
    if (n == firstNumber + 1) {
      wholeFiles = WholeFilesNotice(heads, partName);
    }
    totalBytes += lastSize;
    appended.push_back(identity);
    sizes.push_back(lastSize);
    lastPart = n;
  }
  if (!FinishResult(*result, joined, totalBytes)) return 0;
  result.reset();

  // A part a download manager is still at work on may hold zeros where
  // its data has yet to come, though it has its full length.
  for (int i = firstNumber; proof.MayBeDownloading() && i <= lastPart; ++i) {
    FormatPartName(partName, i);
    if (proof.StillDownloading(partName)) {
      joined.DiscardIfSmart();
      return 0;
    }
  }
  const int missing = n;
  if (const int later = LaterPartAfterGap(missing)) {
    joined.DiscardIfSmart();
    ReportGap(missing, later);
    return 0;
  }
  if (!proof.CheckResult(totalBytes, sizes, [&](size_t index) {
        std::string name;
        FormatPartName(name, firstNumber + static_cast<int>(index));
        return name;
      })) {
    joined.DiscardIfSmart();
    return 0;
  }
  if (previousSize == -1) {
    Print("Error: only one part founded!");
    return 0;
  }
  // A set its checksums prove whole needs no guess from the sizes: every
  // split of a file whose size is a multiple of the part size ends in two
  // parts of one size.
  FormatPartName(partName, missing);
  if (g_splitSet.scheme == NumberedExtension &&
      !proof.SetProvedWhole(lastPart - firstNumber + 1, partName) &&
      static_cast<uint64_t>(previousSize) == lastSize) {
    Print(
        "Error: last part has same size as previous.\nProbability of this is "
        "about 1/%" PRId64 ".\nMost likely some parts lost!\n",
        previousSize);
    return 0;
  }

  if (!joined.StillOurs()) {
    joined.ReportNotOurs();
    return 0;
  }
  if (g_settings.bDelete != 0 && wholeFiles == nullptr) {
    for (int i = firstNumber; i <= lastPart; ++i) {
      // Checked again before every part: a run that took the result's name
      // meanwhile must not see the parts go.
      if (!joined.StillOurs()) {
        joined.ReportNotOurs();
        return 0;
      }
      FormatPartName(partName, i);
      if (!StillAsAppended(partName,
                           appended[static_cast<size_t>(i - firstNumber)])) {
        ReportUndeletable(partName, kPartChangedText);
        continue;
      }
      DeleteFileGuarded(partName, g_settings.bSilentDeleteRO);
    }
  }
  Print("%" PRIu64 " bytes in %d part(s) glued together!\n", totalBytes,
        lastPart - firstNumber + 1);
  return 1;
}

}  // namespace plyx
