#include "front/settings_store.h"

#include <memory>
#include <optional>
#include <vector>

#include "core/console.h"
#include "platform/dword.h"
#include "platform/platform.h"

namespace plyx {
namespace {

// The registry value names, in the record's order.
struct Field {
  const char* name;
  int32_t Settings::*flag;
};
constexpr Field kFields[] = {
    {"bVerbose", &Settings::bVerbose},
    {"bDelete", &Settings::bDelete},
    {"bSilentDeleteRO", &Settings::bSilentDeleteRO},
    {"bSmart", &Settings::bSmart},
    {"bSilentOverwrite", &Settings::bSilentOverwrite},
};

}  // namespace

void WriteSetting(const std::string& name, int32_t value) {
  std::unique_ptr<RegistryKey> key = Sys().CreateKey(kSettingsKey);
  if (!key) return;
  key->SetDword(name, static_cast<uint32_t>(value));
}

int ReadSetting(const std::string& name, int32_t& flag, int32_t fallback) {
  std::unique_ptr<RegistryKey> key = Sys().OpenKey(kSettingsKey);
  std::optional<std::vector<uint8_t>> data;
  if (key) data = key->QueryValue(name);
  // Anything longer than a DWORD does not fit the flag and counts as
  // missing; shorter data fills the low bytes and leaves the rest zero.
  if (!data || data->size() > 4) {
    flag = fallback;
    return 0;
  }
  flag = static_cast<int32_t>(DwordOf(data->data(), data->size()));
  return 1;
}

int SaveSettings() {
  for (const Field& field : kFields) {
    WriteSetting(field.name, g_settings.*field.flag);
  }
  return 1;
}

int LoadSettings() {
  for (const Field& field : kFields) {
    ReadSetting(field.name, g_settings.*field.flag, 0);
  }
  return 1;
}

int ResetSettings() {
  for (const Field& field : kFields) WriteSetting(field.name, 0);
  LoadSettings();
  return 1;
}

int ShowSettings() {
  struct Line {
    int32_t flag;
    const char* text;
  };
  const Line lines[] = {
      {g_settings.bDelete, "delete source files after concatenation"},
      {g_settings.bSilentDeleteRO, "delete read-only files without prompt"},
      {g_settings.bSilentOverwrite, "overwrite files without prompt"},
      {g_settings.bSmart, "delete result file if missed parts detected"},
      {g_settings.bVerbose, "be verbose"},
  };
  Print("Current settings:\n");
  for (const Line& line : lines) {
    Print("\t%s%s\n", line.flag != 0 ? "" : "DO NOT ", line.text);
  }
  return 1;
}

}  // namespace plyx
