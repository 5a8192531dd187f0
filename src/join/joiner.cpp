// Joining one set, as phases over one record of the join:
//
//   JoinSplitSet
//     ResumeMovingJoin      a moving join of the set that was stopped, finished
//     AnalyseNamedSet       the first part is there and is a first part
//     ClearTheWay           an existing result goes, once the set can start
//     RebuildMissingParts   a missing part that the par2 volumes beside the
//                           set can rebuild, made (repair.cpp)
//     JoinIntoResult        owns the result file: creates and holds it, then
//       FillResult            each part copied (or cloned) through the proof;
//                             or, on a disk too full for a second copy, the
//                             rest judged ahead and moved (moving_join.cpp)
//       FinishResult          every byte durable and the result as written;
//                             after the judgement where a repair may write it
//     JudgeSet              complete and proved, or why not (a verdict),
//                           the result mended from par2 volumes where its
//                           proof calls for it; a moved set was judged
//                           before its first part went
//     DeleteParts           each part that is left, through DeletePart
#include "join/joiner.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/console.h"
#include "core/quit.h"
#include "core/settings.h"
#include "join/appender.h"
#include "join/deletion.h"
#include "join/evidence.h"
#include "join/join_steps.h"
#include "join/moving_join.h"
#include "join/naming.h"
#include "join/prompt.h"
#include "join/proof.h"
#include "join/repair.h"
#include "platform/platform.h"
#include "verify/signature.h"

namespace plyx {
namespace {

// --- Analysing the first part and clearing the way -------------------------

// The rest of the analysis that `ReadFirstPartName` began, once no moving
// join of the set needs finishing.
bool AnalyseNamedSet(const std::string& firstPartName, SplitSet& set,
                     bool zero) {
  if (!Sys().Exists(firstPartName)) {
    Print("File %s not found.\n", ConsoleText(firstPartName).c_str());
    return false;
  }
  if (FindNumbering(set, zero) == NotFirstPart) {
    Print("File %s is not first part of splitted file!\n",
          ConsoleText(firstPartName).c_str());
    return false;
  }
  return true;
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
// nothing. The first part is opened here and kept in the record; the
// reason is printed when the set cannot start.
bool SetCanStart(JoinRecord& join) {
  const int firstNumber = join.firstNumber();
  join.first = OpenPart(join.set, firstNumber);
  if (join.first.exists) {
    const std::string failure = UnusablePart(join.first);
    if (!failure.empty()) {
      ReportAppendFailure(join.first.name, join.outputName(), failure);
      return false;
    }
  }
  const int missing =
      !join.first.exists
          ? firstNumber
          : (PartExists(join.set, firstNumber + 1) ? 0 : firstNumber + 1);
  if (missing == 0) return true;
  if (const int later = LaterPartAfterGap(join.set, missing)) {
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

void ReportCannotCreate(const std::string& outputName, int error) {
  Print("Cann't open file for output %s:\n%s\n",
        ConsoleText(outputName).c_str(),
        ConsoleText(Sys().ErrorText(error)).c_str());
}

void ReportCannotDeleteTarget(const std::string& outputName) {
  Print("Cann't continue. Unable to delete target file %s\n",
        ConsoleText(outputName).c_str());
}

// Whether another run holds the file that has the result's name: that one
// is being joined, and nothing of it may be touched. The hold this takes
// is let go at once, as a file that a handle holds cannot be deleted on
// Windows.
bool HeldByAnotherRun(const std::string& outputName) {
  int error = 0;
  std::unique_ptr<File> file = Sys().OpenForReading(outputName, &error);
  std::unique_ptr<FileLock> lock;
  return file && !HoldResult(*file, outputName, &lock);
}

// Clears the way for a new result; false when whatever has its name stays.
bool ClearTheWay(JoinRecord& join) {
  const std::string& outputName = join.outputName();
  EntryStatus existing;
  if (!Sys().Lookup(outputName, &existing)) return true;
  if (!existing.link && existing.resolved &&
      existing.kind == EntryKind::kOther) {
    ReportCannotCreate(outputName, kErrorNotRegularFile);
    return false;
  }
  if (HeldByAnotherRun(outputName)) return false;
  if (g_settings.bDelete != 0) RemoveUnfinishedRecord(outputName);
  if (!SetCanStart(join)) return false;
  if (IsPartOfAnotherSet(outputName)) {
    Print("File %s is a part of another split file.\n",
          ConsoleText(outputName).c_str());
    ReportCannotDeleteTarget(outputName);
    return false;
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
    ReportCannotDeleteTarget(outputName);
    return false;
  }
  return true;
}

// --- Filling the result -----------------------------------------------------

// When the first two parts begin alike as whole files of a known format
// (photos, tracks, RAR volumes), says so: gluing them makes no file, and
// none of them may be deleted. The format, or nullptr.
const char* WholeFilesNotice(const JoinRecord& join) {
  const char* format = CommonSignature(join.heads[0], join.heads[1]);
  if (format == nullptr) return nullptr;
  Print(
      "%s and %s both begin as %s files do: each part is likely a file of "
      "its own, so no part is deleted.\n",
      ConsoleText(join.parts[0].name).c_str(),
      ConsoleText(join.parts[1].name).c_str(), format);
  return format;
}

// Copies one opened part onto the result through the proof (the copier
// clones it where the file system can); `part` is the last of the join's
// parts. With kFailed, `failure` says why for the user.
Appended CopyPart(Filling& filling, OpenedPart& opened, SetPart& part,
                  std::string* failure) {
  if (!opened.file) {
    *failure = Sys().ErrorText(opened.error);
    return Appended::kFailed;
  }
  File& file = *opened.file;
  if (!file.Identify(&part.identity)) {
    *failure = Sys().ErrorText(file.error());
    return Appended::kFailed;
  }
  if (part.identity.SameFile(filling.joined.identity())) {
    *failure = kPartIsResultText;
    return Appended::kFailed;
  }
  JoinRecord& join = filling.join;
  const size_t index = join.parts.size() - 1;  // the part is the last there
  if (index < 2) ReadHead(file, &join.heads[index]);
  return AppendThroughProof(file, part, filling.copier, filling.proof, failure);
}

// Whether the next part, `opened`, would leave the disk too full to go on
// copying: asked once, where the parts may go anyway and cannot be cloned.
bool ShortOfRoom(RoomForCopy& room, const Filling& filling,
                 OpenedPart& opened) {
  uint64_t length = 0;
  return room.watching() && !filling.join.parts.empty() &&
         filling.copier.cloneRefused() && opened.file &&
         opened.file->Length(&length) &&
         room.Short(filling.copier.appended(), length);
}

// Fills the result with the parts from the first on, for as long as the
// next one exists, each copied; unless the disk is found too full for a
// second copy, and the rest of the set, judged whole ahead, is moved
// (*move) instead. False, with the reason printed, when a part cannot be
// appended or is not the part the evidence expects.
bool FillResult(Filling& filling, std::unique_ptr<MovingJoin>* move) {
  JoinRecord& join = filling.join;
  RoomForCopy room(Sys(), join.outputName(), g_settings.bDelete != 0);
  PartLine partLine;
  // Each part's name is counted here and copied once, into its record.
  PartNames names;
  std::string failure;  // the reason a part could not be appended
  int n = join.firstNumber();
  for (;; ++n) {
    const std::string* name = nullptr;
    OpenedPart opened = n == join.firstNumber() && join.first.exists
                            ? std::move(join.first)
                            : OpenPart(join.set, n, names, &name);
    if (name == nullptr) name = &opened.name;
    if (!opened.exists) break;
    if (ShortOfRoom(room, filling, opened)) {
      // The decision reads the part's name from the opened part, which the
      // loop's own count left without one.
      if (name != &opened.name) opened.name = *name;
      name = &opened.name;
      switch (MovingJoin::Decide(filling, opened, move)) {
        case MovingJoin::Decision::kMove:
          return (*move)->Move();
        case MovingJoin::Decision::kStop:
          return false;
        case MovingJoin::Decision::kCopy:
          break;
      }
    }
    partLine.Print(n, *name);
    // Made where it is kept, with its number and name (its identity and
    // size come with the copy), and taken out again when it is not
    // appended.
    SetPart& part =
        join.parts.emplace_back(n, *name, FileIdentity{}, uint64_t{0}, false);
    switch (CopyPart(filling, opened, part, &failure)) {
      case Appended::kDone:
        break;
      case Appended::kFailed:
        ReportAppendFailure(part.name, join.outputName(), failure);
        join.parts.pop_back();
        return false;
      case Appended::kContradicted:
        join.parts.pop_back();
        return false;
    }
    join.total += part.size;
    if (join.parts.size() == 2) join.wholeFiles = WholeFilesNotice(join);
  }
  join.missing = n;
  return true;
}

// Creates the result, fills it and finishes it; a set that was moved in
// leaves in *judgedAhead the judgement taken before its first part went.
// The result file lives in this call alone, unless its proof may call for a
// repair: then it is left open in *kept, to be finished after the
// judgement. What stays of it is its name, its identity and the hold on it.
std::optional<JoinedResult> JoinIntoResult(
    JoinRecord& join, Proof& proof, std::optional<Judgement>* judgedAhead,
    std::unique_ptr<File>* kept) {
  const std::string& outputName = join.outputName();
  Print("\nMaking file %s...\n", ConsoleText(outputName).c_str());
  int createError = 0;
  std::unique_ptr<File> result = Sys().CreateNewFile(outputName, &createError);
  FileIdentity identity;
  if (result && !result->Identify(&identity)) {
    createError = result->error();
    result.reset();
    Sys().Remove(outputName);  // empty, and made by this run a moment ago
  }
  if (!result) {
    ReportCannotCreate(outputName, createError);
    return std::nullopt;
  }
  // Held before the first byte is written, until the join ends.
  std::unique_ptr<FileLock> lock;
  if (!HoldResult(*result, outputName, &lock)) return std::nullopt;
  if (g_settings.bDelete != 0) RemoveUnfinishedRecord(outputName);
  JoinedResult joined(outputName, identity);
  joined.Hold(std::move(lock));
  PartCopier copier(Sys(), *result);
  Filling filling{join, *result, joined, copier, &proof};
  std::unique_ptr<MovingJoin> move;
  if (!FillResult(filling, &move)) {
    result->Close();
    result.reset();
    joined.DiscardIfSmart();
    return std::nullopt;
  }
  if (!move && proof.MayMend(join.total)) {
    // A repair writes through this handle, which the hold is taken on.
    *kept = std::move(result);
    return joined;
  }
  // Moved parts were made durable one by one.
  if (!FinishResult(*result, joined, join.total,
                    g_settings.bDelete != 0 && !move)) {
    if (move) ReportStopped(outputName);
    return std::nullopt;
  }
  if (move) {
    if (!move->Done()) {
      ReportStopped(outputName);
      return std::nullopt;
    }
    *judgedAhead = move->judgement();
  }
  return joined;
}

// --- Deleting the parts -----------------------------------------------------

// Once the set was judged complete and proved, while the result is still
// the file this run wrote, only when nothing beside the set went unheard
// and the parts are no files of their own: every part that is left, each
// only as it was appended. False when the result was lost meanwhile.
bool DeleteParts(JoinRecord& join, JoinedResult& joined, const Proof& proof) {
  // Moved in, each part went as its bytes were safe in the result.
  if (std::all_of(join.parts.begin(), join.parts.end(),
                  [](const SetPart& part) { return part.gone; })) {
    return true;
  }
  if (!joined.StillOurs()) {
    joined.ReportNotOurs();
    return false;
  }
  if (g_settings.bDelete == 0 || join.wholeFiles != nullptr ||
      proof.PartsMustStay()) {
    return true;
  }
  bool lost = false;
  for (SetPart& part : join.parts) {
    if (part.gone) continue;
    DeletePart(part, joined, kPartChangedText, &lost);
    if (lost) return false;
  }
  return true;
}

}  // namespace

int JoinSplitSet(const std::string& firstPartName) {
  JoinRecord join;
  bool zero = false;
  const std::string named = Sys().NameAsOpened(firstPartName);
  if (ReadFirstPartName(named, &join.set, &zero) != NotFirstPart) {
    if (const std::optional<int> resumed =
            ResumeMovingJoin(named, join.set, zero)) {
      return *resumed;
    }
  }
  if (!AnalyseNamedSet(firstPartName, join.set, zero)) return 0;
  if (!ClearTheWay(join)) return 0;

  SetEvidence evidence(Sys(), join.set);
  evidence.Gather();
  // Names that two radices read alike are read as the files beside the set
  // describe them.
  if (const std::optional<int> radix = evidence.DescribedRadix()) {
    UseRadix(join.set, *radix);
  }
  RebuildMissingParts(join.set, evidence);
  Proof proof(Sys(), evidence, join.set);
  std::optional<Judgement> judgedAhead;
  std::unique_ptr<File> kept;
  std::optional<JoinedResult> joined =
      JoinIntoResult(join, proof, &judgedAhead, &kept);
  if (!joined) return 0;
  SetMender mender(join.set, evidence, join.parts, kept.get());
  const Judgement judgement =
      judgedAhead ? *judgedAhead
                  : JudgeSet(join.set, join.parts, join.missing, proof, [&] {
                      return proof.CheckResult(join.total, &mender);
                    });
  if (kept) {
    uint64_t now = 0;
    if (mender.wrote() && kept->Length(&now)) join.total = now;
    if (!FinishResult(*kept, *joined, join.total, g_settings.bDelete != 0)) {
      return 0;
    }
  }
  if (!ReportVerdict(judgement, join, *joined, proof)) return 0;
  // What the files proved is said with a set that is glued, where it was
  // judged (a moved set's before its first part went).
  if (!judgedAhead) proof.ReportProved();
  if (!DeleteParts(join, *joined, proof)) return 0;
  ReportGlued(join.total, static_cast<int>(join.parts.size()));
  return 1;
}

}  // namespace plyx
