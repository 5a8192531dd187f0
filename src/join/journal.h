// The record a moving join keeps beside its result, so that a run that was
// stopped at any step can be finished by the next one: which set it is and
// how it numbers its parts, which file each part was, and how much of the
// result is known to be on stable storage.
//
// A record is outside input when it is read back: anyone who may write the
// folder may put one there. So its text is authenticated with a MAC under
// this user's secret (HMAC-SHA-256), and ends in a CRC32 of its own that
// tells a record cut or torn on the way from one that someone else wrote.
// Its names are bare: a record speaks of its own folder only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "join/naming.h"
#include "platform/platform.h"

namespace plyx {

// How the set numbers its parts, so that every name can be told again when
// some parts are gone.
struct JournalNumbering {
  int scheme = 0;  // a NamingScheme
  int radix = 10;
  int width = 0;
  int firstNumber = 1;
  bool widened = false;
};

struct Journal {
  std::string firstPart;  // bare, the part the join begins with
  std::string result;     // bare
  // Which file the result is; its length and times change as it grows.
  FileIdentity resultFile;
  JournalNumbering numbering;
  // The parts are copied into the result, the first one too.
  std::string began = "copied";
  // The result's first `durable` bytes are on stable storage: every part
  // whose bytes lie within them is in the result and may go.
  uint64_t durable = 0;
  // Every part of the set, in order: bare names, identities as judged.
  SetParts parts;
};

// The record's name beside the result.
std::string JournalNameFor(const std::string& resultName);

std::string EncodeJournal(const Journal& journal,
                          const std::vector<uint8_t>& secret);

enum class JournalCheck {
  kDamaged,       // not a whole record: cut, torn or no record at all
  kNotAuthentic,  // whole, but not made under this user's secret
  kAuthentic,
};
struct DecodedJournal {
  JournalCheck check = JournalCheck::kDamaged;
  Journal journal;  // what it says, unless damaged
};
// `secret` is nullptr when this user has none: then no record is authentic.
DecodedJournal DecodeJournal(std::string_view text,
                             const std::vector<uint8_t>* secret);

}  // namespace plyx
