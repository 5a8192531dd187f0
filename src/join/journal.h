// The record a moving join keeps beside its result, so that a run that was
// stopped at any step can be finished by the next one: which set it is,
// which file each part was, and how much of the result is known to be on
// stable storage. Its text ends in a checksum of its own; a record that
// fails it is never acted on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace plyx {

struct JournalPart {
  std::string name;       // as the set names it
  FileIdentity identity;  // as it was when it was judged
};

struct Journal {
  std::string firstPart;  // the name the join was started with
  std::string result;
  // Which file the result is; its length and times change as it grows.
  FileIdentity resultFile;
  // The parts are copied into the result, the first one too.
  std::string began = "copied";
  // The result's first `durable` bytes are on stable storage: every part
  // whose bytes lie within them is in the result and may go.
  uint64_t durable = 0;
  std::vector<JournalPart> parts;  // every part of the set, in order
};

// The record's name beside the result.
std::string JournalNameFor(const std::string& resultName);

std::string EncodeJournal(const Journal& journal);
// nullopt when the text is not a whole record or fails its checksum.
std::optional<Journal> DecodeJournal(std::string_view text);

}  // namespace plyx
