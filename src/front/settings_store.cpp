#include "front/settings_store.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/console.h"
#include "platform/dword.h"
#include "platform/platform.h"

namespace plyx {
namespace {

constexpr const char* kSettingsKey = "Software\\Tessaro\\Plyx";

// The record's order, in which the flags are written and read.
constexpr Flag kStoreOrder[] = {kVerbose, kDelete, kSilentDeleteRO, kSmart,
                                kSilentOverwrite};
static_assert(EveryFlagOnce(kStoreOrder));

// The order of the listing, which is not the record's.
constexpr Flag kListingOrder[] = {kDelete, kSilentDeleteRO, kSilentOverwrite,
                                  kSmart, kVerbose};
static_assert(EveryFlagOnce(kListingOrder));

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

}  // namespace

int SaveSettings() {
  for (Flag flag : kStoreOrder) {
    const FlagInfo& info = kFlagTable[flag];
    WriteSetting(info.name, g_settings.*info.field);
  }
  return 1;
}

int LoadSettings() {
  for (Flag flag : kStoreOrder) {
    const FlagInfo& info = kFlagTable[flag];
    ReadSetting(info.name, g_settings.*info.field, 0);
  }
  return 1;
}

int ResetSettings() {
  for (Flag flag : kStoreOrder) WriteSetting(kFlagTable[flag].name, 0);
  LoadSettings();
  return 1;
}

int ShowSettings() {
  Print("Current settings:\n");
  for (Flag flag : kListingOrder) {
    const FlagInfo& info = kFlagTable[flag];
    Print("\t%s%s\n", g_settings.*info.field != 0 ? "" : "DO NOT ",
          info.listing);
  }
  return 1;
}

}  // namespace plyx
