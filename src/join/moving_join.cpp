#include "join/moving_join.h"

#include <algorithm>
#include <cinttypes>
#include <memory>
#include <utility>
#include <vector>

#include "core/console.h"
#include "core/settings.h"
#include "join/deletion.h"
#include "join/journal.h"
#include "join/naming.h"
#include "join/repair.h"
#include "verify/signature.h"

namespace plyx {
namespace {

constexpr uint64_t kLeastMargin = 1u << 20;
// The record is a few lines a part; one larger than this is no record.
constexpr uint64_t kLongestJournal = 64u << 20;
// What a resume reads at a time to compare a part with the result.
constexpr size_t kCompareBlock = 1u << 20;

// A part may not go while it is not the file that was judged.
constexpr const char* kPartChangedSinceJudgedText =
    "Part file changed after the set was judged";

uint64_t Margin(uint64_t resultSize) {
  return std::max<uint64_t>(kLeastMargin, resultSize / 100);
}

void ReportNothingChanged(const char* format, const std::string& name) {
  StartLine();
  Print(format, ConsoleText(name).c_str());
}

std::string BareName(const std::string& name) {
  return name.substr(Sys().NameStart(name));
}

// The record beside the result, written whole each time.
class JournalFile {
 public:
  JournalFile(std::string name, std::vector<uint8_t> secret)
      : name_(std::move(name)), secret_(std::move(secret)) {}

  // Each is made whole beside the one it replaces and renamed over it, the
  // first one too: a stop at any moment leaves a whole record or none.
  bool Write(const Journal& journal, bool first) {
    const std::string text = EncodeJournal(journal, secret_);
    const std::string next = name_ + ".new";
    EntryStatus status;
    if (first && Sys().Lookup(name_, &status)) {
      return Fail(name_, Sys().ErrorText(kErrorExists));
    }
    Sys().Remove(next);  // left by a run that was stopped
    int error = 0;
    std::unique_ptr<File> file = Sys().CreateNewFile(next, &error);
    if (!file) return Fail(next, Sys().ErrorText(error));
    if (file->Write(text.data(), text.size()) != text.size() || !file->Sync() ||
        !file->Close()) {
      return Fail(next, Sys().ErrorText(file->error()));
    }
    if (const int renamed = Sys().Rename(next, name_)) {
      return Fail(name_, Sys().ErrorText(renamed));
    }
    const std::string failure = FolderSyncFailure(name_);
    return failure.empty() || Fail(name_, failure);
  }

  // Whether the folder keeps the record's removal through a crash does not
  // matter: a record that comes back describes a finished join, which the
  // next run finishes by removing it; so a failed sync here stops nothing.
  bool Remove() {
    if (const int error = Sys().Remove(name_)) {
      return Fail(name_, Sys().ErrorText(error));
    }
    Sys().SyncFolderOf(name_);
    return true;
  }

 private:
  bool Fail(const std::string& name, const std::string& failure) {
    ReportWriteFailure(name, failure);
    return false;
  }

  std::string name_;
  std::vector<uint8_t> secret_;
};

// The parts from number `n` (opened as `next`) on, as they are now, up to
// the first number without one; false when one is no file on disk, which
// the ordinary join reports.
bool ListRest(SplitSet& set, int n, OpenedPart& next, SetParts* rest,
              int* missing) {
  SetPart first{n, next.name, {}, 0};
  if (!next.file || !next.file->Identify(&first.identity)) return false;
  first.size = first.identity.size;
  rest->push_back(first);
  int k = n + 1;
  for (;; ++k) {
    SetPart later{k, "", {}, 0};
    if (!PartExists(set, k, &later.name)) break;
    EntryStatus status;
    if (!Sys().Lookup(later.name, &status) || !status.resolved ||
        status.kind != EntryKind::kRegular) {
      return false;
    }
    later.identity = status.identity;
    later.size = status.identity.size;
    rest->push_back(std::move(later));
  }
  *missing = k;
  return true;
}

// Opens a part that was judged, while it is still that file; nullptr, with
// the reason printed, when it is not.
std::unique_ptr<File> OpenJudgedPart(const SetPart& part,
                                     const std::string& outputName) {
  int error = 0;
  std::unique_ptr<File> file = Sys().OpenForReading(part.name, &error);
  FileIdentity now;
  if (file && file->Identify(&now) && now == part.identity) return file;
  ReportAppendFailure(
      part.name, outputName,
      file ? kPartChangedSinceJudgedText : Sys().ErrorText(error));
  return nullptr;
}

// Reads the rest of the set through the proof before any of it is
// appended: what is claimed of the result, and of each part, is settled
// while every part is still there. False, with the contradiction printed,
// when the set is not what its files say (`mender` tells which part is
// wrong), or, without a word, when it needs a repair (Proof::RepairWanted).
bool ReadingPass(const JoinRecord& join, const SetParts& rest, Proof& proof,
                 ResultMender& mender) {
  proof.BeginReadAhead();
  std::vector<char> buffer(static_cast<size_t>(kMaxBufferSize));
  uint64_t total = join.total;
  for (const SetPart& part : rest) {
    std::unique_ptr<File> file = OpenJudgedPart(part, join.outputName());
    if (!file) return false;
    std::vector<Digest*> digests;
    if (!proof.BeginPart(part.name, part.size, &digests)) return false;
    for (uint64_t done = 0; done < part.size;) {
      const size_t want = static_cast<size_t>(
          std::min<uint64_t>(buffer.size(), part.size - done));
      if (file->Read(buffer.data(), want) != want) {
        ReportAppendFailure(part.name, join.outputName(),
                            file->error() != 0 ? Sys().ErrorText(file->error())
                                               : std::string(kPartShrankText));
        return false;
      }
      for (Digest* digest : digests) digest->Update(buffer.data(), want);
      done += want;
    }
    if (!proof.EndPart(part.name)) return false;
    total += part.size;
  }
  if (!proof.CheckResult(total, &mender)) return false;
  proof.Settle();
  return true;
}

// Why the rest of the set may not be moved, whatever the judgement says,
// or nullptr.
const char* NotMovable(const Filling& filling, const SetParts& rest) {
  const JoinRecord& join = filling.join;
  const Proof& proof = *filling.proof;
  if (proof.PartsMustStay()) return "a file beside the set cannot be heard";
  if (join.wholeFiles != nullptr) return "its parts are files of their own";
  for (const SetPart& part : rest) {
    if (proof.SourceNotListing(part.name) ||
        proof.SizeContradicted(part.name, part.size)) {
      return "the files beside the set do not agree with its parts";
    }
    if (part.size == 0) return "a part is empty";
  }
  return nullptr;
}

// Why a judgement taken ahead does not let the rest be moved.
const char* NotWhole(Verdict verdict) {
  static constexpr struct {
    Verdict verdict;
    const char* why;
  } kWhy[] = {
      {Verdict::kStillDownloading, "a part is still being downloaded"},
      {Verdict::kGap, "parts of it are missing"},
      {Verdict::kListedMissing,
       "a part that a file beside it lists is missing"},
      {Verdict::kEqualSizes,
       "its last two parts are of one size, and nothing proves the set"},
  };
  for (const auto& row : kWhy) {
    if (row.verdict == verdict) return row.why;
  }
  return "it cannot be judged whole";
}

void ReportNotMoved(const JoinRecord& join, const SetParts& rest,
                    const std::string& why, uint64_t free) {
  // What the copy that goes on needs to come through.
  uint64_t needed = 0;
  for (const SetPart& part : rest) needed += part.size;
  needed = needed > free ? needed - free : 0;
  Print(
      "%s does not fit beside its parts, and they are not moved into it "
      "(%s): it needs %" PRIu64 " more bytes of free space.\n",
      ConsoleText(join.outputName()).c_str(), ConsoleText(why).c_str(), needed);
}

// The record of the join that is about to move `rest` into the result
// that holds `join`'s parts.
Journal RecordOf(const JoinRecord& join, const SetParts& rest,
                 const JoinedResult& joined) {
  const SplitSet& set = join.set;
  Journal journal;
  FormatPartName(set, journal.firstPart, set.firstNumber);
  journal.firstPart = BareName(journal.firstPart);
  journal.result = BareName(set.outputName);
  journal.resultFile = joined.identity();
  journal.numbering = {set.scheme, set.radix, set.numberWidth, set.firstNumber,
                       set.widened};
  journal.durable = join.total;
  for (const SetParts* parts : {&join.parts, &rest}) {
    for (SetPart part : *parts) {
      part.name = BareName(part.name);
      journal.parts.push_back(std::move(part));
    }
  }
  return journal;
}

}  // namespace

// What a moving join keeps of its record: the record as it is written, and
// the file it is written to.
struct MovingJoin::Record {
  Journal journal;
  JournalFile file;
};

MovingJoin::MovingJoin(Filling filling, SetParts rest, Judgement judgement,
                       std::unique_ptr<Record> record)
    : filling_(filling),
      rest_(std::move(rest)),
      judgement_(std::move(judgement)),
      record_(std::move(record)) {}

MovingJoin::~MovingJoin() = default;

RoomForCopy::RoomForCopy(Platform& sys, const std::string& resultName,
                         bool looking) {
  uint64_t bytes = 0;
  if (looking && sys.FreeSpace(resultName, &bytes)) free_ = bytes;
}

bool RoomForCopy::Short(uint64_t written, uint64_t next) {
  if (!free_) return false;
  const uint64_t free = *free_;
  const uint64_t total = written + next;
  if (total <= free && free - total >= Margin(total)) return false;
  free_.reset();  // asked once
  return true;
}

MovingJoin::Decision MovingJoin::Decide(Filling& filling, OpenedPart& next,
                                        std::unique_ptr<MovingJoin>* move) {
  JoinRecord& join = filling.join;
  Proof& proof = *filling.proof;
  SetParts rest;
  int missing = 0;
  uint64_t free = 0;
  const int n = join.firstNumber() + static_cast<int>(join.parts.size());
  const auto copy = [&](const std::string& why) {
    ReportNotMoved(join, rest, why, free);
    return Decision::kCopy;
  };
  if (!ListRest(join.set, n, next, &rest, &missing)) {
    return copy("a part is no file on disk");
  }
  if (join.parts.size() == 1) {
    // The second part tells whether the parts are whole files of their own.
    std::string head;
    ReadHead(*next.file, &head);
    if (CommonSignature(join.heads[0], head) != nullptr) {
      return copy("its parts are files of their own");
    }
  }
  // Moving needs room for the largest part still to come, once the parts
  // the result holds are gone; with less, the disk fills as it would.
  uint64_t largest = 0;
  uint64_t all = join.total;
  for (const SetPart& part : rest) {
    largest = std::max(largest, part.size);
    all += part.size;
  }
  if (!Sys().FreeSpace(join.outputName(), &free)) free = 0;
  if (free + join.total < largest + Margin(all)) {
    return copy("there is less free space than its largest part needs");
  }
  if (const char* why = NotMovable(filling, rest)) return copy(why);

  // The set judged whole as it will be, its digests read ahead where the
  // files beside it give any; the record needs the user's secret first.
  std::vector<std::string> restNames;
  for (const SetPart& part : rest) restNames.push_back(part.name);
  const bool digests = proof.ClaimsDigests(restNames);
  std::vector<uint8_t> secret;
  const auto haveSecret = [&](std::string* why) {
    std::string secretWhy;
    if (Sys().UserSecret(true, &secret, &secretWhy)) return true;
    *why = "plyx's key for its records cannot be had: " + secretWhy;
    return false;
  };
  std::string why;
  if (digests && !haveSecret(&why)) return copy(why);
  SetParts whole = join.parts;
  whole.insert(whole.end(), rest.begin(), rest.end());
  // Only looks: a set that needs a repair is copied, and mended after.
  SetMender look(join.set, proof.evidence(), whole, nullptr);
  bool readAhead = false;
  const Judgement judgement = JudgeSet(join.set, whole, missing, proof, [&] {
    readAhead = digests;
    return !digests || ReadingPass(join, rest, proof, look);
  });
  if (judgement.verdict == Verdict::kContradicted) {
    if (!proof.RepairWanted()) return Decision::kStop;
    proof.ForgetReadAhead();
    return copy("it needs a repair from the par2 volumes beside it");
  }
  if (judgement.verdict != Verdict::kComplete) {
    if (!readAhead) return copy(NotWhole(judgement.verdict));
    // Read ahead and not proved whole: the proof is spent on it.
    ReportEqualSizes(rest.back().size);
    return Decision::kStop;
  }
  if (!digests && !haveSecret(&why)) return copy(why);
  proof.ReportProved();

  // Every part is opened again as it is moved; an open one could not be
  // deleted on Windows.
  next.file.reset();
  auto record = std::make_unique<Record>(Record{
      RecordOf(join, rest, filling.joined),
      JournalFile(JournalNameFor(join.outputName()), std::move(secret))});
  join.missing = missing;
  move->reset(
      new MovingJoin(filling, std::move(rest), judgement, std::move(record)));
  return Decision::kMove;
}

bool MovingJoin::Move() {
  JoinRecord& join = filling_.join;
  Print(
      "%s does not fit beside its parts: they are moved into it, each "
      "deleted once its bytes are safe there.\n",
      ConsoleText(join.outputName()).c_str());
  if (!MakeDurable(filling_.result, join.outputName())) return false;
  if (!record_->file.Write(record_->journal, true)) return false;
  if (!DeleteInResult() || !MoveParts()) {
    ReportStopped(join.outputName());
    return false;
  }
  return true;
}

bool MovingJoin::DeleteInResult() {
  bool lost = false;
  for (SetPart& part : filling_.join.parts) {
    if (part.gone || !Sys().Exists(part.name)) continue;
    if (!DeletePart(part, filling_.joined, kPartChangedSinceJudgedText,
                    &lost)) {
      return false;
    }
  }
  return true;
}

// Moves the rest into the result one part at a time: appended, checked,
// made durable, counted in the record, then deleted. False, with the
// reason printed, at the first step that cannot be taken; the record is
// true then, and every part it does not count is still there.
bool MovingJoin::MoveParts() {
  JoinRecord& join = filling_.join;
  const std::string& outputName = join.outputName();
  PartLine partLine;
  for (SetPart& part : rest_) {
    partLine.Print(part.number, part.name);
    std::unique_ptr<File> file = OpenJudgedPart(part, outputName);
    if (!file) return false;
    const uint64_t judged = part.size;
    std::string failure;
    switch (AppendThroughProof(*file, part, filling_.copier, filling_.proof,
                               &failure)) {
      case Appended::kDone:
        break;
      case Appended::kFailed:
        ReportAppendFailure(part.name, outputName, failure);
        return false;
      case Appended::kContradicted:
        return false;
    }
    file.reset();
    if (!MakeDurable(filling_.result, outputName)) return false;
    if (part.size != judged || !StillAsAppended(part)) {
      ReportAppendFailure(part.name, outputName, kPartChangedSinceJudgedText);
      return false;
    }
    join.total += part.size;
    join.parts.push_back(part);
    record_->journal.durable = join.total;
    if (!record_->file.Write(record_->journal, false)) return false;
    bool lost = false;
    if (!DeletePart(join.parts.back(), filling_.joined,
                    kPartChangedSinceJudgedText, &lost)) {
      return false;
    }
  }
  return true;
}

bool MovingJoin::Done() { return record_->file.Remove(); }

void ReportStopped(const std::string& outputName) {
  Print(
      "The moving join of %s stops here: run plyx again with /d+ to finish "
      "it.\n",
      ConsoleText(outputName).c_str());
}

void RemoveUnfinishedRecord(const std::string& outputName) {
  const std::string name = JournalNameFor(outputName) + ".new";
  EntryStatus status;
  if (Sys().Lookup(name, &status) &&
      (status.link || status.kind == EntryKind::kRegular)) {
    Sys().Remove(name);
  }
}

// --- Finishing a moving join that was stopped ------------------------------

namespace {

// What a record holds, or "" when it cannot be read or is too long to be
// one.
std::string JournalText(const std::string& name) {
  int error = 0;
  std::unique_ptr<File> file = Sys().OpenForReading(name, &error);
  uint64_t length = 0;
  std::string text;
  if (file && file->Length(&length) && length <= kLongestJournal) {
    text.resize(static_cast<size_t>(length));
    text.resize(file->Read(text.data(), text.size()));
  }
  return text;
}

// The record read and checked against this user's secret.
DecodedJournal Decode(const std::string& name) {
  std::vector<uint8_t> secret;
  std::string why;
  const bool haveSecret = Sys().UserSecret(false, &secret, &why);
  return DecodeJournal(JournalText(name), haveSecret ? &secret : nullptr);
}

// Whether an authentic record describes the set whose first part the user
// named as `given` (the set read from that name, `zero` when it reads as
// part 0): the numbering it gives is one the name allows, and each name it
// holds is the one the set gives that number in the result's folder. The
// record's numbering is then the set's. Its names are only ever compared:
// every file acted on is named as the set names it.
bool DescribesSet(const Journal& journal, SplitSet& set,
                  const std::string& given, bool zero) {
  const JournalNumbering& numbering = journal.numbering;
  if (numbering.scheme != set.scheme || numbering.width != set.numberWidth ||
      (numbering.radix != 10 && numbering.radix != 16) ||
      (numbering.firstNumber != 0 && numbering.firstNumber != 1) ||
      (zero && numbering.firstNumber != 0)) {
    return false;
  }
  UseNumbering(set, numbering.radix, numbering.firstNumber, numbering.widened);
  // A bare name as the file system tells names apart.
  const auto same = [](const std::string& bare, const std::string& name) {
    return Sys().NameStart(bare) == 0 &&
           Sys().NameKey(bare) == Sys().NameKey(BareName(name));
  };
  if (!same(journal.result, set.outputName)) return false;
  std::string name;
  for (size_t i = 0; i < journal.parts.size(); ++i) {
    FormatPartName(set, name, numbering.firstNumber + static_cast<int>(i));
    if (!same(journal.parts[i].name, name)) return false;
  }
  FormatPartName(set, name, numbering.firstNumber);
  if (!same(journal.firstPart, name)) return false;
  // The user names the set by its first part, or by part 1 of a set that
  // begins with part 0.
  if (same(BareName(given), name)) return true;
  FormatPartName(set, name, 1);
  return numbering.firstNumber == 0 && same(BareName(given), name);
}

void ReportNotThisSet(const std::string& journalName) {
  ReportNothingChanged(
      "Error: %s does not describe this set; nothing is changed.\n",
      journalName);
}

// The record of a moving join of the set named as `given`, read and
// checked; nullopt, with the reason printed, when it cannot be trusted. The
// parts in it are named as the set names them.
std::optional<Journal> ReadJournal(const std::string& journalName,
                                   SplitSet& set, const std::string& given,
                                   bool zero) {
  DecodedJournal decoded = Decode(journalName);
  switch (decoded.check) {
    case JournalCheck::kDamaged:
      ReportNothingChanged(
          "Error: %s, the record of a moving join, is damaged; nothing is "
          "changed.\n",
          journalName);
      return std::nullopt;
    case JournalCheck::kNotAuthentic:
      ReportNotThisSet(journalName);
      Print(
          "It was not written by a moving join of yours. If one of yours was "
          "stopped, finish it by hand: cut %s to its first %" PRIu64
          " bytes, then append to it, in order, the parts it lacks.\n",
          ConsoleText(set.outputName).c_str(), decoded.journal.durable);
      return std::nullopt;
    case JournalCheck::kAuthentic:
      break;
  }
  if (!DescribesSet(decoded.journal, set, given, zero)) {
    ReportNotThisSet(journalName);
    return std::nullopt;
  }
  for (size_t i = 0; i < decoded.journal.parts.size(); ++i) {
    SetPart& part = decoded.journal.parts[i];
    part.number = set.firstNumber + static_cast<int>(i);
    FormatPartName(set, part.name, part.number);
  }
  return std::move(decoded.journal);
}

// Where each part of the record begins in the result, and where the last
// ends.
std::vector<uint64_t> Offsets(const Journal& journal) {
  std::vector<uint64_t> offsets{0};
  for (const SetPart& part : journal.parts) {
    offsets.push_back(offsets.back() + part.size);
  }
  return offsets;
}

// How many of the record's parts its durable length holds; -1, with the
// reason printed, when no record plyx writes can say so.
int PartsCounted(const Journal& journal, const std::string& journalName) {
  const std::vector<uint64_t> offsets = Offsets(journal);
  const auto at =
      std::lower_bound(offsets.begin(), offsets.end(), journal.durable);
  if (at != offsets.end() && *at == journal.durable) {
    return static_cast<int>(at - offsets.begin());
  }
  if (at == offsets.end()) {
    ReportNothingChanged(
        "Error: %s cannot be true: it counts more bytes as safe than its "
        "parts hold; nothing is changed.\n",
        journalName);
    return -1;
  }
  const SetPart& part =
      journal.parts[static_cast<size_t>(at - offsets.begin() - 1)];
  StartLine();
  Print(
      "Error: %s cannot be true: the length it counts as safe ends inside "
      "%s; nothing is changed.\n",
      ConsoleText(journalName).c_str(), ConsoleText(part.name).c_str());
  return -1;
}

// Whether every part is as the record says: the counted ones the very
// files (or gone), the others still there and unchanged. Prints why not.
bool PartsAsRecorded(const Journal& journal, int counted) {
  for (size_t i = 0; i < journal.parts.size(); ++i) {
    const SetPart& part = journal.parts[i];
    EntryStatus status;
    const bool there = Sys().Lookup(part.name, &status);
    if (!there && static_cast<int>(i) < counted) continue;
    if (!there || !status.resolved || status.identity != part.identity) {
      ReportNothingChanged(
          there ? "Error: %s is not the part the moving join judged; nothing "
                  "is changed.\n"
                : "Error: %s is missing, though the moving join still needs "
                  "it; nothing is changed.\n",
          part.name);
      return false;
    }
  }
  return true;
}

// The set judged again with the look-ahead: a part beyond the last one the
// record knows makes it another set than the one that was judged.
bool NothingBeyond(const Journal& journal, SplitSet& set) {
  const int next = set.firstNumber + static_cast<int>(journal.parts.size());
  std::string name;
  int found = PartExists(set, next) ? next : 0;
  if (found != 0) {
    FormatPartName(set, name, next);
    ReportNothingChanged(
        "Error: %s lies beyond the parts the moving join judged; nothing is "
        "changed.\n",
        name);
  } else if ((found = LaterPartAfterGap(set, next)) != 0) {
    StartLine();
    ReportGap(next, found);
  } else {
    return true;
  }
  FormatPartName(set, name, found);
  Print(
      "To finish the moving join of %s as it was judged, move %s out of the "
      "folder and run plyx again with /d+.\n",
      ConsoleText(set.outputName).c_str(), ConsoleText(name).c_str());
  return false;
}

// What the record found beside the result says of the join it describes.
enum class Recorded {
  kNeverBegan,  // dropped: the join starts afresh
  kStop,        // it cannot be finished now; said why, nothing changed
  kFinish,
};

// Whether the result and every part are as the record says, checked before
// anything is changed; `counted` is how many parts the result holds.
Recorded CheckRecord(const std::string& journalName, const Journal& journal,
                     SplitSet& set, int* counted, EntryStatus* result) {
  const std::string& outputName = set.outputName;
  if (!Sys().Lookup(outputName, result)) {
    // A record written before anything it describes was done: the join
    // never began, and starts afresh.
    const SetPart& first = journal.parts.front();
    EntryStatus part;
    if (Sys().Lookup(first.name, &part) && part.identity == first.identity &&
        Sys().Remove(journalName) == 0) {
      return Recorded::kNeverBegan;
    }
    ReportNothingChanged(
        "Error: %s is missing, though parts the moving join put into it are "
        "gone; nothing is changed.\n",
        outputName);
    return Recorded::kStop;
  }
  *counted = PartsCounted(journal, journalName);
  if (*counted < 0) return Recorded::kStop;
  if (!result->resolved || result->kind != EntryKind::kRegular ||
      !result->identity.SameFile(journal.resultFile)) {
    ReportNothingChanged(
        "Error: %s is not as the moving join left it; nothing is changed.\n",
        outputName);
    return Recorded::kStop;
  }
  if (result->identity.size < journal.durable) {
    StartLine();
    Print("Error: %s holds %" PRIu64 " bytes, fewer than the %" PRIu64
          " that its record %s counts as safe; nothing is changed.\n",
          ConsoleText(outputName).c_str(), result->identity.size,
          journal.durable, ConsoleText(journalName).c_str());
    return Recorded::kStop;
  }
  if (!PartsAsRecorded(journal, *counted) || !NothingBeyond(journal, set)) {
    return Recorded::kStop;
  }
  if (g_settings.bDelete == 0) {
    ReportNothingChanged(
        "A moving join of %s is half done: run plyx again with /d+ to finish "
        "it.\n",
        outputName);
    return Recorded::kStop;
  }
  return Recorded::kFinish;
}

// Whether `part`'s first `length` bytes, as they are on disk now, are the
// result's bytes from `offset` on; nullopt when either cannot be read.
std::optional<bool> HoldsAt(File& result, uint64_t offset,
                            const std::string& part, uint64_t length) {
  int error = 0;
  std::unique_ptr<File> file = Sys().OpenForReading(part, &error);
  if (!file) return std::nullopt;
  std::vector<char> ours(kCompareBlock);
  std::vector<char> theirs(kCompareBlock);
  for (uint64_t done = 0; done < length;) {
    const size_t want =
        static_cast<size_t>(std::min<uint64_t>(kCompareBlock, length - done));
    if (file->Read(theirs.data(), want) != want ||
        result.ReadAt(ours.data(), want, offset + done) != want) {
      return file->error() != 0 || result.error() != 0
                 ? std::nullopt
                 : std::optional<bool>(false);
    }
    if (!std::equal(ours.begin(), ours.begin() + want, theirs.begin())) {
      return false;
    }
    done += want;
  }
  return true;
}

// Before anything is changed: the bytes of every counted part still there
// are in the result where the record places them (a digest in the record
// would prove nothing), and the bytes past the durable length, which are
// cut off, are only what a stopped append of the next part leaves.
bool ResultHoldsWhatItCounts(File& result, const Journal& journal,
                             const std::string& outputName, int counted,
                             uint64_t length) {
  const std::vector<uint64_t> offsets = Offsets(journal);
  for (int i = 0; i < counted; ++i) {
    const SetPart& part = journal.parts[static_cast<size_t>(i)];
    if (!Sys().Exists(part.name)) continue;
    const std::optional<bool> held =
        HoldsAt(result, offsets[static_cast<size_t>(i)], part.name, part.size);
    if (!held || !*held) {
      StartLine();
      Print(held ? "Error: %s does not hold the bytes of %s where its record "
                   "places them; nothing is changed.\n"
                 : "Error: %s and %s cannot be compared; nothing is changed.\n",
            ConsoleText(outputName).c_str(), ConsoleText(part.name).c_str());
      return false;
    }
  }
  if (length == journal.durable) return true;
  const uint64_t extra = length - journal.durable;
  const bool nextPart = static_cast<size_t>(counted) < journal.parts.size();
  std::optional<bool> held = false;
  std::string next;
  if (nextPart) {
    const SetPart& part = journal.parts[static_cast<size_t>(counted)];
    next = part.name;
    if (extra <= part.size)
      held = HoldsAt(result, journal.durable, next, extra);
  }
  if (held && *held) return true;
  StartLine();
  Print(
      "Error: %s holds %" PRIu64
      " bytes past what the moving join made safe, and they are not %s; "
      "nothing is changed.\n",
      ConsoleText(outputName).c_str(), extra,
      nextPart ? ("the start of " + ConsoleText(next)).c_str() : "any part's");
  return false;
}

// Cuts the result back to the length the record knows to be durable.
bool CutToDurableLength(File& result, const std::string& outputName,
                        uint64_t length, const Journal& journal) {
  if (length == journal.durable) return true;
  if (!result.Truncate(journal.durable)) {
    ReportWriteFailure(outputName, Sys().ErrorText(result.error()));
    return false;
  }
  return MakeDurable(result, outputName);
}

// The result opened for the resume and held, before its record is read:
// another run may be writing both. `result` stays null when there is no
// result to open. False, with the reason printed, when another run holds
// it.
bool HoldForResume(const std::string& outputName, std::unique_ptr<File>* result,
                   int* error, std::unique_ptr<FileLock>* lock) {
  // With /d+ the result is written too, so it is held by the handle that
  // writes it: on Windows no other handle could write it then.
  *result = g_settings.bDelete != 0 ? Sys().OpenForUpdate(outputName, error)
                                    : Sys().OpenForReading(outputName, error);
  if (!*result) {
    if (*error != kErrorInUse) return true;
    ReportHeldElsewhere(outputName);
    return false;
  }
  return HoldResult(**result, outputName, lock);
}

}  // namespace

std::vector<std::string> MovingJoinsHere() {
  std::vector<std::string> firstParts;
  std::unique_ptr<DirectoryListing> listing =
      Sys().ListDirectory("", "*.plyx-journal");
  const std::string suffix = JournalNameFor("");
  std::string name;
  while (listing && listing->Next(&name)) {
    // A pattern may match more on Windows (short names).
    if (name.size() <= suffix.size() ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
      continue;
    }
    EntryStatus status;
    if (!Sys().Lookup(name, &status) || status.link ||
        status.kind != EntryKind::kRegular) {
      continue;
    }
    const DecodedJournal decoded = Decode(name);
    // A damaged record of a set whose first part is still here is reported
    // when that set is joined.
    const std::string result = name.substr(0, name.size() - suffix.size());
    if (decoded.check == JournalCheck::kDamaged &&
        Sys().Exists(result + ".001")) {
      continue;
    }
    bool zero = false;
    SplitSet set;
    const std::string& first = decoded.journal.firstPart;
    if (decoded.check != JournalCheck::kAuthentic ||
        Sys().NameStart(first) != 0 ||
        ReadFirstPartName(first, &set, &zero) == NotFirstPart ||
        JournalNameFor(set.outputName) != name ||
        !DescribesSet(decoded.journal, set, first, zero)) {
      ReportNothingChanged(
          "Error: %s does not describe a set of this folder; it is left.\n",
          name);
      continue;
    }
    if (!Sys().Exists(first)) firstParts.push_back(first);
  }
  return firstParts;
}

std::optional<int> ResumeMovingJoin(const std::string& named, SplitSet set,
                                    bool zero) {
  const std::string outputName = set.outputName;
  const std::string journalName = JournalNameFor(outputName);
  // Only a file on disk is a record (on Windows "CON.plyx-journal" is the
  // console).
  EntryStatus status;
  if (!Sys().Lookup(journalName, &status) || status.link ||
      status.kind != EntryKind::kRegular) {
    return std::nullopt;
  }
  std::unique_ptr<File> file;
  int openError = 0;
  std::unique_ptr<FileLock> lock;
  if (!HoldForResume(outputName, &file, &openError, &lock)) return 0;
  std::optional<Journal> journal = ReadJournal(journalName, set, named, zero);
  if (!journal) return 0;
  int counted = 0;
  EntryStatus result;
  switch (CheckRecord(journalName, *journal, set, &counted, &result)) {
    case Recorded::kNeverBegan:
      return std::nullopt;
    case Recorded::kStop:
      return 0;
    case Recorded::kFinish:
      break;
  }
  if (!file) {
    ReportWriteFailure(outputName, Sys().ErrorText(openError));
    return 0;
  }
  FileIdentity identity;
  if (!file->Identify(&identity) || !identity.SameFile(result.identity) ||
      !ResultHoldsWhatItCounts(*file, *journal, outputName, counted,
                               identity.size)) {
    return 0;
  }
  RemoveUnfinishedRecord(outputName);

  Print("\nFinishing the moving join of %s...\n",
        ConsoleText(outputName).c_str());
  if (!CutToDurableLength(*file, outputName, identity.size, *journal)) {
    return 0;
  }
  file->Identify(&identity);
  JoinedResult joined(outputName, identity);
  joined.Hold(std::move(lock));
  joined.HoldsPartsGone();
  JoinRecord join;
  join.set = set;
  join.total = journal->durable;
  const auto firstRest = journal->parts.begin() + counted;
  join.parts.assign(journal->parts.begin(), firstRest);
  SetParts rest(firstRest, journal->parts.end());
  join.missing = set.firstNumber + static_cast<int>(journal->parts.size());
  std::vector<uint8_t> secret;
  std::string why;
  Sys().UserSecret(false, &secret, &why);
  PartCopier copier(Sys(), *file, journal->durable);
  Filling filling{join, *file, joined, copier, nullptr};
  MovingJoin move(
      filling, std::move(rest), Judgement(Verdict::kComplete),
      std::make_unique<MovingJoin::Record>(MovingJoin::Record{
          std::move(*journal), JournalFile(journalName, std::move(secret))}));
  if (!move.DeleteInResult() || !move.MoveParts() ||
      !FinishResult(*file, joined, join.total, false) || !move.Done()) {
    ReportStopped(outputName);
    return 0;
  }
  ReportGlued(join.total, static_cast<int>(join.parts.size()));
  return 1;
}

}  // namespace plyx
