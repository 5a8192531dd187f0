// Command lines of any shape: the parser must answer every question without
// crashing, the same way each time, and only with the values it may give.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "front/options.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  plyx::testing::FakePlatform fake;
  // Arguments are separated by NUL bytes, as they are in memory.
  std::vector<std::string> words(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      words.emplace_back();
    } else {
      words.back().push_back(static_cast<char>(data[i]));
    }
  }
  fake.SetArguments(words);

  for (int n = 1; n <= static_cast<int>(words.size()) + 1; ++n) {
    const auto word = plyx::ArgumentAt(n);
    if (!word) break;
    Check(!word->empty() && (*word)[0] != '-');
    // A plain word that begins with '/' is a path from the root.
    Check((*word)[0] != '/' || word->find('/', 1) != std::string_view::npos);
    Check(plyx::ArgumentAt(n) == word);
  }
  for (const char* name : {"?", "reset", "settings", "ignore", "nologo", "save",
                           "v", "s", "d", "r", "o"}) {
    const int has = plyx::HasOption(name);
    Check(has == 0 || has == 1);
    Check(has == plyx::HasOption(name));
    for (int32_t current : {0, 1, 7}) {
      const int32_t value = plyx::OptionSwitch(name, current);
      Check(value == 0 || value == 1 || value == current);
      if (has) Check(value == 1);
    }
  }
  return 0;
}
