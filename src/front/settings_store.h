// The per-user defaults of the five option flags, kept in the registry, and
// the one table that spells out each flag.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/settings.h"

namespace plyx {

enum Flag : uint8_t {
  kVerbose,
  kDelete,
  kSilentDeleteRO,
  kSmart,
  kSilentOverwrite,
};
inline constexpr size_t kFlagCount = 5;

struct FlagInfo {
  Flag flag;
  const char* letter;  // of its on/off option
  const char* name;    // of its registry value, the field's own name
  int32_t Settings::*field;
  const char* listing;  // its line in ShowSettings
};

// In the order of Flag, so that a Flag indexes it.
inline constexpr FlagInfo kFlagTable[kFlagCount] = {
    {kVerbose, "v", "bVerbose", &Settings::bVerbose, "be verbose"},
    {kDelete, "d", "bDelete", &Settings::bDelete,
     "delete source files after concatenation"},
    {kSilentDeleteRO, "r", "bSilentDeleteRO", &Settings::bSilentDeleteRO,
     "delete read-only files without prompt"},
    {kSmart, "s", "bSmart", &Settings::bSmart,
     "delete result file if missed parts detected"},
    {kSilentOverwrite, "o", "bSilentOverwrite", &Settings::bSilentOverwrite,
     "overwrite files without prompt"},
};

// True when `order` names every flag once.
constexpr bool EveryFlagOnce(const Flag (&order)[kFlagCount]) {
  bool seen[kFlagCount] = {};
  for (Flag flag : order) {
    if (flag >= kFlagCount || seen[flag]) return false;
    seen[flag] = true;
  }
  return true;
}

constexpr bool TableInFlagOrder() {
  for (size_t i = 0; i < kFlagCount; ++i) {
    if (kFlagTable[i].flag != i) return false;
  }
  return true;
}
static_assert(TableInFlagOrder());

// Registry failures are silent: a value that cannot be written is simply
// not stored, one that cannot be read is 0. Each returns 1.
int SaveSettings();
int LoadSettings();
int ResetSettings();
int ShowSettings();

}  // namespace plyx
