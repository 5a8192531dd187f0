#include <gtest/gtest.h>

#include "fake_platform.h"
#include "flags.h"
#include "front/settings_store.h"

namespace plyx {
namespace {

using testing::FakePlatform;
using testing::Flags;

constexpr const char* kKey = "software\\tessaro\\plyx";

std::vector<uint8_t> Dword(uint32_t value) {
  return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
          static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
}

TEST(LoadSettings, NothingStoredTurnsEveryFlagOff) {
  FakePlatform fake;
  ASSERT_EQ(g_settings.bSilentOverwrite, 1);
  LoadSettings();
  EXPECT_EQ(g_settings.bVerbose, 0);
  EXPECT_EQ(g_settings.bSilentOverwrite, 0);
  EXPECT_TRUE(fake.registry.empty());  // loading never creates the key
}

TEST(LoadSettings, EachValueOnItsOwn) {
  FakePlatform fake;
  auto& values = fake.registry[kKey];
  values["bdelete"] = Dword(1);
  values["bsmart"] = Dword(7);
  values["bsilentdeletero"] = Dword(0xFFFFFFFFu);
  values["bverbose"] = {1, 2, 3, 4, 5, 6, 7, 8};  // too long: missing
  values["bsilentoverwrite"] = {1};               // short: low byte only
  LoadSettings();
  EXPECT_EQ(g_settings.bDelete, 1);
  EXPECT_EQ(g_settings.bSmart, 7);
  EXPECT_EQ(g_settings.bSilentDeleteRO, -1);
  EXPECT_EQ(g_settings.bVerbose, 0);
  EXPECT_EQ(g_settings.bSilentOverwrite, 1);
}

TEST(LoadSettings, TakesTheStoredValueOrZero) {
  FakePlatform fake;
  g_settings.bDelete = 5;
  LoadSettings();
  EXPECT_EQ(g_settings.bDelete, 0);
  fake.registry[kKey]["bdelete"] = Dword(3);
  LoadSettings();
  EXPECT_EQ(g_settings.bDelete, 3);
}

// A value of another type than REG_DWORD: up to four bytes fill the flag
// from its low byte up; more do not fit it, and the flag is off.
TEST(LoadSettings, DataOfOtherLengthsLowByteFirst) {
  const struct {
    std::vector<uint8_t> data;
    int32_t flag;
  } cases[] = {
      {{}, 0},
      {{0x07}, 7},
      {{0x34, 0x12}, 0x1234},
      {{0x01, 0x02, 0x03}, 0x030201},
      {{0xFE, 0xFF, 0xFF, 0xFF}, -2},
      {{0x01, 0x00, 0x00, 0x00, 0x00}, 0},
  };
  for (const auto& c : cases) {
    FakePlatform fake;
    fake.registry[kKey]["bdelete"] = c.data;
    g_settings = Flags().Delete(5);
    LoadSettings();
    EXPECT_EQ(g_settings.bDelete, c.flag) << c.data.size();
  }
}

TEST(SaveSettings, StoresFullValuesThatLoadBack) {
  FakePlatform fake;
  g_settings = Flags().Verbose(7).Delete().Smart(-2).SilentOverwrite();
  SaveSettings();
  EXPECT_EQ(fake.registry[kKey]["bverbose"], Dword(7));
  EXPECT_EQ(fake.registry[kKey]["bsmart"], Dword(0xFFFFFFFEu));
  g_settings = Settings{};
  LoadSettings();
  EXPECT_EQ(g_settings.bVerbose, 7);
  EXPECT_EQ(g_settings.bDelete, 1);
  EXPECT_EQ(g_settings.bSilentDeleteRO, 0);
  EXPECT_EQ(g_settings.bSmart, -2);
  EXPECT_EQ(g_settings.bSilentOverwrite, 1);
}

TEST(ResetSettings, StoresZerosAndLoadsThem) {
  FakePlatform fake;
  fake.registry[kKey]["bdelete"] = Dword(1);
  fake.registry[kKey]["other"] = Dword(42);
  ResetSettings();
  EXPECT_EQ(fake.registry[kKey].size(), 6u);
  for (const char* name : {"bverbose", "bdelete", "bsilentdeletero", "bsmart",
                           "bsilentoverwrite"}) {
    EXPECT_EQ(fake.registry[kKey][name], Dword(0)) << name;
  }
  EXPECT_EQ(fake.registry[kKey]["other"], Dword(42));
  EXPECT_EQ(g_settings.bSilentOverwrite, 0);
}

TEST(ResetSettings, UnwritableRegistryLeavesTheFlagsAtDefinedValues) {
  FakePlatform fake;
  fake.registryBroken = true;
  g_settings.bDelete = 1;
  ResetSettings();
  EXPECT_EQ(g_settings.bDelete, 0);
  EXPECT_EQ(g_settings.bSilentOverwrite, 0);
  EXPECT_EQ(fake.out, "");
}

TEST(ShowSettings, ListsTheRecordInItsOwnOrder) {
  FakePlatform fake;
  g_settings = Flags().SilentOverwrite();
  ShowSettings();
  EXPECT_EQ(fake.out,
            "Current settings:\n"
            "\tDO NOT delete source files after concatenation\n"
            "\tDO NOT delete read-only files without prompt\n"
            "\toverwrite files without prompt\n"
            "\tDO NOT delete result file if missed parts detected\n"
            "\tDO NOT be verbose\n");
  fake.out.clear();
  g_settings = Flags().Verbose().Delete(7).SilentDeleteRO().Smart();
  ShowSettings();
  EXPECT_EQ(fake.out,
            "Current settings:\n"
            "\tdelete source files after concatenation\n"
            "\tdelete read-only files without prompt\n"
            "\tDO NOT overwrite files without prompt\n"
            "\tdelete result file if missed parts detected\n"
            "\tbe verbose\n");
  EXPECT_EQ(fake.err, "");
}

}  // namespace
}  // namespace plyx
