#include "join/naming.h"

#include "platform/console.h"
#include "platform/platform.h"

namespace plyx {

SplitSet g_splitSet;

namespace {

// Where the last component begins: behind the last '\' or '/', or behind a
// drive prefix such as "C:". Trail bytes of double-byte characters are
// skipped so that they are never taken for a separator.
size_t LastComponentStart(const std::string& name) {
  size_t start = (name.size() >= 2 && name[1] == ':') ? 2 : 0;
  for (size_t i = start; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (Sys().IsDoubleByteLead(c) && i + 1 < name.size()) {
      ++i;
      continue;
    }
    if (c == '\\' || c == '/') start = i + 1;
  }
  return start;
}

}  // namespace

size_t ExtensionOf(const std::string& name) {
  size_t dot = name.size();
  for (size_t i = LastComponentStart(name); i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (Sys().IsDoubleByteLead(c) && i + 1 < name.size()) {
      ++i;
      continue;
    }
    if (c == '.') dot = i;
  }
  return dot;
}

std::string& StripExtension(std::string& name) {
  name.resize(ExtensionOf(name));
  return name;
}

NamingScheme AnalyseFirstPart(const std::string& name) {
  SplitSet& set = g_splitSet;
  const size_t extensionStart = ExtensionOf(name);
  if (name.compare(extensionStart, std::string::npos, ".001") == 0) {
    set.outputName = name.substr(0, extensionStart);
    set.baseName = set.outputName;
    set.scheme = NumberedExtension;
    return NumberedExtension;
  }

  const std::string stem = name.substr(0, extensionStart);
  if (stem.empty() || stem.back() != '1') {
    set.scheme = NotFirstPart;
    return NotFirstPart;
  }
  set.extension = name.substr(extensionStart);
  size_t zeros = 0;
  while (zeros + 1 < stem.size() && stem[stem.size() - 2 - zeros] == '0') {
    ++zeros;
  }
  set.numberWidth = static_cast<int>(zeros + 1);
  set.partFormat = Format("%%s%%0%dd%%s", set.numberWidth);
  set.baseName = stem.substr(0, stem.size() - zeros - 1);
  set.outputName = set.baseName + "_all" + set.extension;
  set.scheme = NumberedStem;
  return NumberedStem;
}

int FormatPartName(std::string& buffer, int n) {
  const SplitSet& set = g_splitSet;
  switch (set.scheme) {
    case NumberedExtension:
      buffer = set.baseName + Format(".%03d", n);
      return 1;
    case NumberedStem:
      buffer = set.baseName + Format("%0*d", set.numberWidth, n) +
               set.extension;
      return 1;
    default:
      return 0;
  }
}

int PartExists(int n) {
  if (!FormatPartName(g_splitSet.probeName, n)) return 0;
  return Sys().Exists(g_splitSet.probeName) ? 1 : 0;
}

}  // namespace plyx
