// Mending a set from the par2 volumes beside it. The parts are never
// written: the result is rewritten where its slices belong, each slice read
// from wherever it lies in the parts, and the slices found nowhere computed
// from the recovery blocks; a part that is missing is made anew, before the
// join, from the parts there and the blocks.
//
// What it holds is bounded whatever the set: the stripes and the matrix of
// the repair (par2_recovery.h: 16 MiB, and 2 bytes for each pair of slices
// computed, at most 18 MiB), the slice search (under 2 MiB a thread, at most
// 8 threads), the packets of the par2 set read again (16 MiB at most), a
// copy buffer of 1 MiB, and a few open files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "join/evidence.h"
#include "join/naming.h"
#include "join/proof.h"
#include "platform/platform.h"
#include "verify/par2_recovery.h"

namespace plyx {

// Before the join: each part of `set` that is missing, between the parts
// there or after them where the par2 set's length says so, and that the par2
// set beside it can rebuild, is made from the parts there and the recovery
// blocks: created exclusively, written whole and made durable. One line for
// each part rebuilt, or why it was not. Does nothing where no par2 set that
// was heard holds recovery data.
void RebuildMissingParts(SplitSet& set, const SetEvidence& evidence);

// The join's side of a repair, for the proof to call.
class SetMender final : public ResultMender {
 public:
  // `parts` as the result holds them (or as they were judged), `result`
  // the result open for reading and writing where it may be mended, else
  // nullptr (then what is wrong is only told).
  SetMender(const SplitSet& set, const SetEvidence& evidence,
            const SetParts& parts, File* result);

  bool CanWrite() const override { return result_ != nullptr; }
  Mended Mend(const Par2SetEvidence& par2, const Par2File* file) override;
  void ReportUnmended() override;
  File* result() override { return result_; }

  // Whether it wrote the result, mended or not.
  bool wrote() const { return wrote_; }

 private:
  const SplitSet& set_;
  const SetEvidence& evidence_;
  const SetParts& parts_;
  File* result_;
  bool wrote_ = false;
  // Why the last repair tried was not made, for ReportUnmended.
  std::optional<Par2RepairPlan::Outcome> unmended_;
  Par2RepairPlan plan_;
  bool undescribed_ = false;  // the par2 set does not describe all it covers
};

}  // namespace plyx
