// The five option flags and their per-user defaults in the registry.
#pragma once

#include <cstdint>
#include <string>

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
