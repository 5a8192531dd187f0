// Names for the cases of parameterised tests, so that a failure names its
// case: the case's number and its text with everything but letters and
// digits turned into '_'.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace plyx::testing {

inline std::string CaseName(size_t index, std::string_view text) {
  std::string name = std::to_string(index);
  for (const char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                       (c >= '0' && c <= '9');
    if (plain) {
      name += c;
    } else if (c == '+') {
      name += "_plus";
    } else if (c == '-') {
      name += "_minus";
    } else if (name.back() != '_') {
      name += '_';
    }
  }
  return name;
}

}  // namespace plyx::testing
