// The per-user defaults of the five option flags, kept in the registry.
#pragma once

#include <cstdint>
#include <string>

#include "core/settings.h"

namespace plyx {

inline constexpr const char* kSettingsKey = "Software\\Tessaro\\Plyx";

// Registry failures are silent: a value that cannot be written is simply
// not stored, one that cannot be read takes the fallback.
void WriteSetting(const std::string& name, int32_t value);
int ReadSetting(const std::string& name, int32_t& flag, int32_t fallback);
int SaveSettings();
int LoadSettings();
int ResetSettings();
int ShowSettings();

}  // namespace plyx
