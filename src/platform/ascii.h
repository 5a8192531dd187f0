// Letter case as the program folds it: only A-Z and a-z, every other byte
// as it is, whatever the locale.
#pragma once

#include <cstddef>
#include <string_view>

namespace plyx {

constexpr char FoldAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr bool StartsWithFolded(std::string_view text,
                                std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (FoldAscii(text[i]) != FoldAscii(prefix[i])) return false;
  }
  return true;
}

constexpr bool EqualsFolded(std::string_view a, std::string_view b) {
  return a.size() == b.size() && StartsWithFolded(a, b);
}

constexpr bool EndsWithFolded(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         EqualsFolded(text.substr(text.size() - suffix.size()), suffix);
}

}  // namespace plyx
