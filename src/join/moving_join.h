// Filling the result on a disk too full for a second copy, when the parts
// may go anyway (/d+): each part is appended, made durable in the result,
// written down in a record beside it, and only then deleted, so that every
// byte is at every moment in its part or durably in the result, and a run
// stopped at any step is finished by the next one.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "join/appender.h"
#include "join/join_steps.h"
#include "join/journal.h"
#include "join/naming.h"
#include "join/proof.h"
#include "platform/platform.h"

namespace plyx {

// The result as it is being filled: what both ways of filling it work on.
struct Filling {
  JoinRecord& join;
  File& result;
  JoinedResult& joined;
  PartCopier& copier;
  Proof* proof;  // none when the proof was settled by an earlier run
};

// Whether the set still fits beside its parts, from one look at the free
// space of the result's folder when the join begins; only a join that may
// delete its parts looks.
class RoomForCopy {
 public:
  RoomForCopy(Platform& sys, const std::string& resultName, bool looking);
  // Whether `next` more bytes after the `written` ones would leave less
  // free than the margin the disk keeps (1 MiB, or 1 % of the result when
  // that is more). Asked once a join: after that, false.
  bool Short(uint64_t written, uint64_t next);
  // Whether Short may still say so.
  bool watching() const { return free_.has_value(); }

 private:
  std::optional<uint64_t> free_;
};

class MovingJoin {
 public:
  enum class Decision {
    kMove,  // the set is whole and proved: the rest is moved
    kCopy,  // it cannot be told now (said why): the copy goes on
    kStop,  // it is not the set its files say (said how)
  };
  // With the parts before part `next` in the result: whether the rest of
  // the set may be moved, judged and proved without a byte written. With
  // kMove, *move is the join that moves it.
  static Decision Decide(Filling& filling, OpenedPart& next,
                         std::unique_ptr<MovingJoin>* move);

  // Moves the rest of the set into the result, the parts it holds already
  // deleted first; the record is true at every step. False, with the
  // reason printed, at the first step that cannot be taken.
  bool Move();
  // Once the result is finished: the record goes, the last step of all.
  bool Done();
  // What the set was judged to be before its first part went.
  const Judgement& judgement() const { return judgement_; }

  ~MovingJoin();

 private:
  friend std::optional<int> ResumeMovingJoin(const std::string&, SplitSet,
                                             bool);
  struct Record;
  MovingJoin(Filling filling, SetParts rest, Judgement judgement,
             std::unique_ptr<Record> record);
  bool MoveParts();
  bool DeleteInResult();

  Filling filling_;
  SetParts rest_;
  Judgement judgement_;
  std::unique_ptr<Record> record_;
};

// "The moving join of %s stops here: run plyx again with /d+ ...".
void ReportStopped(const std::string& outputName);

// Before a set is joined: when a moving join of the set that `named`
// begins (read as `set`, `zero` when the name reads as part 0) was stopped,
// finishes it, or says why it cannot. nullopt when there is none; else
// what JoinSplitSet returns. The result is held before its record is read,
// and the record is acted on only when it was made under this user's
// secret and describes the set named, name by name.
std::optional<int> ResumeMovingJoin(const std::string& named, SplitSet set,
                                    bool zero);

// The first parts (bare names) of the moving joins whose records lie in the
// current folder and that took their first part already: the batch
// command finishes them, though no "*.001" is left of them. A record that
// does not describe a set of this folder is named and left.
std::vector<std::string> MovingJoinsHere();

// With the result held: what a run stopped while it wrote a record left
// beside it, removed.
void RemoveUnfinishedRecord(const std::string& outputName);

}  // namespace plyx
