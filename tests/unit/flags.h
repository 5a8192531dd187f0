// The option flags for a test, each one named: Flags().Delete().Smart() is
// bDelete and bSmart on and the three others off.
#pragma once

#include <cstdint>

#include "core/settings.h"

namespace plyx::testing {

class Flags {
 public:
  Flags& Verbose(int32_t value = 1) { return Set(&Settings::bVerbose, value); }
  Flags& Delete(int32_t value = 1) { return Set(&Settings::bDelete, value); }
  Flags& SilentDeleteRO(int32_t value = 1) {
    return Set(&Settings::bSilentDeleteRO, value);
  }
  Flags& Smart(int32_t value = 1) { return Set(&Settings::bSmart, value); }
  Flags& SilentOverwrite(int32_t value = 1) {
    return Set(&Settings::bSilentOverwrite, value);
  }

  operator Settings() const { return settings_; }

 private:
  Flags& Set(int32_t Settings::*field, int32_t value) {
    settings_.*field = value;
    return *this;
  }

  // Every flag off, unlike the record at process start.
  Settings settings_{0, 0, 0, 0, 0};
};

}  // namespace plyx::testing
