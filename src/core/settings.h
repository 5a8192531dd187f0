// The five option flags, one record for the whole run. The driver fills it
// from the settings store and the command line; the joining code reads it,
// and its two Yes/No/All questions may switch a flag on.
#pragma once

#include <cstdint>

namespace plyx {

// 0 is off, every other value on; a stored value other than 0 or 1 is kept
// as it is and saved back unchanged.
struct Settings {
  int32_t bVerbose = 0;
  int32_t bDelete = 0;
  int32_t bSilentDeleteRO = 0;
  int32_t bSmart = 0;
  int32_t bSilentOverwrite = 1;
};

// The process-wide record.
extern Settings g_settings;

}  // namespace plyx
