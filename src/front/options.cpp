#include "front/options.h"

#include <string>
#include <vector>

#include "platform/ascii.h"
#include "platform/platform.h"

namespace plyx {
namespace {

// No option holds a '/', so a word that begins with '/' and holds another
// one is a path from the root (/home/me/a.zip.001), never an option; without
// this, POSIX users could not name a set by its absolute path.
bool IsOptionArgument(const std::string& argument) {
  if (argument.empty()) return false;
  if (argument[0] == '-') return true;
  return argument[0] == '/' && argument.find('/', 1) == std::string::npos;
}

// What follows `name` in the first option argument whose text begins with
// it; nullopt when no option argument matches.
std::optional<std::string_view> OptionTail(std::string_view name) {
  const std::vector<std::string>& arguments = Sys().Arguments();
  for (size_t i = 1; i < arguments.size(); ++i) {
    if (!IsOptionArgument(arguments[i])) continue;
    const std::string_view text = std::string_view(arguments[i]).substr(1);
    if (StartsWithFolded(text, name)) return text.substr(name.size());
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> ArgumentAt(int n) {
  const std::vector<std::string>& arguments = Sys().Arguments();
  if (arguments.empty()) return std::nullopt;
  // The program name is number 0 whatever it looks like: on POSIX it is
  // often an absolute path, which begins with '/' like an option.
  if (n == 0) return std::string_view(arguments[0]);
  int counter = 1;
  for (size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument.empty() || IsOptionArgument(argument)) continue;
    if (counter == n) return std::string_view(argument);
    ++counter;
  }
  return std::nullopt;
}

int HasOption(std::string_view name) {
  const std::optional<std::string_view> tail = OptionTail(name);
  return tail && tail->empty() ? 1 : 0;
}

int32_t OptionSwitch(std::string_view name, int32_t current) {
  if (HasOption(name)) return 1;
  const std::optional<std::string_view> tail = OptionTail(name);
  if (!tail || tail->size() != 1) return current;
  if ((*tail)[0] == '+') return 1;
  if ((*tail)[0] == '-') return 0;
  return current;
}

}  // namespace plyx
