// Questions about the command line. Every question scans the argument list
// afresh, so the answers do not depend on the order of the questions.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace plyx {

// Plain argument number n, the program name being number 0; option and
// empty arguments are not counted.
std::optional<std::string_view> ArgumentAt(int n);

// For both, the first option argument whose text begins with `name` (A-Z
// folded to a-z) decides.

// 1 when the first match is the bare name.
int HasOption(std::string_view name);

// 1 for the bare name or name+, 0 for name-, else `current`.
int32_t OptionSwitch(std::string_view name, int32_t current);

}  // namespace plyx
