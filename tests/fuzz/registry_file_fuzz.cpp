// Feeds any bytes to the registry file's parser as the file's text. Besides
// not crashing, a write must keep what was read: after setting a dword and
// rendering, the text parses clean and every value reads back as before,
// the one set excepted.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/registry_file_text.h"

namespace {

using plyx::RegistryText;
using Bytes = std::vector<uint8_t>;

constexpr char kSettingsKey[] = "HKEY_CURRENT_USER\\Software\\Tessaro\\Plyx";

struct Entry {
  std::string key;
  std::string name;
  std::optional<Bytes> data;
};

std::vector<Entry> Snapshot(const RegistryText& text) {
  std::vector<Entry> entries;
  for (const std::string& key : text.KeyPaths()) {
    for (const std::string& name : text.ValueNames(key)) {
      entries.push_back({key, name, text.QueryValue(key, name)});
    }
  }
  return entries;
}

#define CHECK(condition)                                            \
  do {                                                              \
    if (!(condition)) {                                             \
      std::fprintf(stderr, "check failed, line %d: %s\n", __LINE__, \
                   #condition);                                     \
      std::abort();                                                 \
    }                                                               \
  } while (0)

Bytes Dword(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
          static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
}

bool IsEdited(const Entry& e, const std::vector<Entry>& edits) {
  for (const Entry& edit : edits) {
    if (plyx::SameRegistryKey(e.key, edit.key) &&
        plyx::SameRegistryValueName(e.name, edit.name)) {
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  RegistryText text = RegistryText::Parse(input);
  std::vector<Entry> before = Snapshot(text);

  // A clean text renders back as it was, give or take a final line break.
  std::string unchanged = text.Render();
  if (!text.NeedsRepair() && !input.empty()) {
    CHECK(unchanged.compare(0, input.size(), input) == 0);
    CHECK(unchanged.size() - input.size() <= 2);
  }

  // One value that the text may already hold (replaced in place), and one
  // that it very likely does not (added at the end of its section).
  uint32_t value = static_cast<uint32_t>(size) * 2654435761u;
  std::vector<Entry> edits;
  if (!before.empty()) {
    edits.push_back({before[0].key, before[0].name, Dword(value)});
  }
  edits.push_back({kSettingsKey, "bFuzz", Dword(~value)});
  std::vector<Entry> applied;
  for (const Entry& edit : edits) {
    uint32_t v = static_cast<uint32_t>(edit.data->at(0)) |
                 static_cast<uint32_t>(edit.data->at(1)) << 8 |
                 static_cast<uint32_t>(edit.data->at(2)) << 16 |
                 static_cast<uint32_t>(edit.data->at(3)) << 24;
    if (text.SetDword(edit.key, edit.name, v)) applied.push_back(edit);
  }
  // The program's own key and name are always writable.
  CHECK(!applied.empty() && applied.back().key == kSettingsKey);

  std::string rendered = text.Render();
  CHECK(rendered.compare(0, 9, "REGEDIT4\n") == 0 ||
        rendered.compare(0, 10, "REGEDIT4\r\n") == 0);
  RegistryText again = RegistryText::Parse(rendered);
  CHECK(!again.NeedsRepair());
  CHECK(again.Render() == rendered);

  for (const Entry& e : before) {
    if (!IsEdited(e, applied)) CHECK(again.QueryValue(e.key, e.name) == e.data);
  }
  for (size_t i = 0; i < applied.size(); ++i) {
    const Entry& e = applied[i];
    bool overwritten = false;
    for (size_t j = i + 1; j < applied.size(); ++j) {
      overwritten = overwritten || IsEdited(e, {applied[j]});
    }
    CHECK(again.HasKey(e.key));
    if (!overwritten) CHECK(again.QueryValue(e.key, e.name) == e.data);
  }
  // Nothing appears that was neither there nor set.
  std::vector<Entry> after = Snapshot(again);
  for (const Entry& e : after) {
    bool known = IsEdited(e, applied);
    for (const Entry& b : before) {
      known = known || (plyx::SameRegistryKey(e.key, b.key) &&
                        plyx::SameRegistryValueName(e.name, b.name));
    }
    CHECK(known);
  }
  return 0;
}
