#include "join/naming.h"

#include "core/console.h"
#include "core/numbers.h"
#include "platform/platform.h"

namespace plyx {

SplitSet g_splitSet;

namespace {

// Where the last component begins: behind the last '\\' or '/', or behind
// a drive prefix such as "C:". Names are bytes or UTF-8, in which no byte of
// a multi-byte character can be taken for a separator or a dot.
size_t LastComponentStart(const std::string& name) {
  size_t start = (name.size() >= 2 && name[1] == ':') ? 2 : 0;
  const size_t separator = name.find_last_of("\\/");
  if (separator != std::string::npos && separator + 1 > start) {
    start = separator + 1;
  }
  return start;
}

// GNU split, left to choose its suffix length, starts with `width` digits
// and widens when the leading digit would become 9: x00 ... x89, then
// x9000 ... x9899, then x990000 ..., each level a 9 longer in front and one
// digit longer behind it. The number at which level 1 begins:
int FirstWidenedNumber(int width) {
  int count = 9;
  for (int i = 1; i < width; ++i) count *= 10;
  return count;
}

std::string WidenedSuffix(int n, int width) {
  int start = 0;
  int level = 0;
  long long count = FirstWidenedNumber(width);
  while (n - start >= count) {
    start += static_cast<int>(count);
    ++level;
    count *= 10;
  }
  std::string suffix(static_cast<size_t>(level), '9');
  AppendZeroFilled(suffix, n - start, static_cast<size_t>(width + level));
  return suffix;
}

// Only a width GNU split chooses by itself, and not before the number
// where it widens.
bool MayBeWidened(int n) {
  const SplitSet& set = g_splitSet;
  return set.scheme == NumberedStem && !set.widened && set.numberWidth >= 2 &&
         set.numberWidth <= 8 && n >= FirstWidenedNumber(set.numberWidth);
}

// Whether part n is there under GNU split's widened name; if so, the set's
// names are the widened ones from now on.
bool SwitchToWidenedNames(int n) {
  if (!MayBeWidened(n)) return false;
  SplitSet& set = g_splitSet;
  const std::string widened =
      set.baseName + WidenedSuffix(n, set.numberWidth) + set.extension;
  if (!Sys().Exists(widened)) return false;
  set.widened = true;
  return true;
}

// The number of '0' characters directly in front of position `end`.
size_t ZerosBefore(const std::string& text, size_t end) {
  size_t zeros = 0;
  while (zeros < end && text[end - 1 - zeros] == '0') ++zeros;
  return zeros;
}

// A stem whose number is nothing but zeros (x00, page000): only such a name
// is taken for part 0 when named, never one like photo010.
bool AllZeroNumber(const std::string& stem) {
  const size_t zeros = ZerosBefore(stem, stem.size());
  return zeros == stem.size() || stem[stem.size() - 1 - zeros] < '0' ||
         stem[stem.size() - 1 - zeros] > '9';
}

// Reads the stem as a numbered-stem part 1 ("page01", width 2) or, with
// `zero`, as part 0 ("page00", width 2).
void ReadStem(const std::string& stem, const std::string& extension,
              bool zero) {
  SplitSet& set = g_splitSet;
  set.extension = extension;
  set.numberWidth =
      static_cast<int>(zero ? ZerosBefore(stem, stem.size())
                            : ZerosBefore(stem, stem.size() - 1) + 1);
  set.partFormat = Format("%%s%%0%dd%%s", set.numberWidth);
  set.baseName = stem.substr(0, stem.size() - set.numberWidth);
  set.outputName = set.baseName + "_all" + set.extension;
  set.scheme = NumberedStem;
}

}  // namespace

size_t ExtensionOf(const std::string& name) {
  const size_t start = LastComponentStart(name);
  const size_t dot = name.find_last_of('.');
  return dot != std::string::npos && dot >= start ? dot : name.size();
}

std::string& StripExtension(std::string& name) {
  name.resize(ExtensionOf(name));
  return name;
}

NamingScheme AnalyseFirstPart(const std::string& name) {
  SplitSet& set = g_splitSet;
  set.widened = false;
  set.firstNumber = 1;
  const size_t extensionStart = ExtensionOf(name);
  const std::string extension = name.substr(extensionStart);
  const std::string stem = name.substr(0, extensionStart);
  bool zero = false;
  if (extension == ".001" || extension == ".000") {
    set.outputName = stem;
    set.baseName = stem;
    set.scheme = NumberedExtension;
    zero = extension == ".000";
  } else if (!stem.empty() && stem.back() == '1') {
    ReadStem(stem, extension, false);
  } else if (!stem.empty() && stem.back() == '0' && AllZeroNumber(stem)) {
    zero = true;
    ReadStem(stem, extension, true);
  } else {
    set.scheme = NotFirstPart;
    return NotFirstPart;
  }

  // A name that ends in zeros starts a set only where part 1 of that
  // reading is there too; and a set whose part 0 is there begins with it.
  if (zero) {
    set.firstNumber = 0;
    if (!PartExists(1)) {
      set.scheme = NotFirstPart;
      return NotFirstPart;
    }
  } else if (PartExists(0)) {
    set.firstNumber = 0;
  }
  return set.scheme;
}

int FormatPartName(std::string& buffer, int n) {
  const SplitSet& set = g_splitSet;
  switch (set.scheme) {
    case NumberedExtension:
      buffer = set.baseName;  // "%s.%03d"
      buffer += '.';
      AppendZeroFilled(buffer, n, 3);
      return 1;
    case NumberedStem:
      buffer = set.baseName;  // partFormat, e.g. "%s%03d%s"
      if (set.widened) {
        buffer += WidenedSuffix(n, set.numberWidth);
      } else {
        AppendZeroFilled(buffer, n, static_cast<size_t>(set.numberWidth));
      }
      buffer += set.extension;
      return 1;
    default:
      return 0;
  }
}

int PartExists(int n) {
  if (!FormatPartName(g_splitSet.probeName, n)) return 0;
  if (Sys().Exists(g_splitSet.probeName)) return 1;
  if (!SwitchToWidenedNames(n)) return 0;
  FormatPartName(g_splitSet.probeName, n);
  return 1;
}

OpenedPart OpenPart(int n) {
  OpenedPart part;
  std::string& name = g_splitSet.probeName;
  if (!FormatPartName(name, n)) return part;
  for (;;) {
    part.file = Sys().OpenForReading(name, &part.error);
    if (part.file) {
      part.exists = true;
      return part;
    }
    // A part that is there and cannot be read is still a part; the join
    // reports it. Only the first missing number of a set gets here, so the
    // probe costs one call per set.
    part.exists = Sys().Exists(name);
    if (part.exists || !SwitchToWidenedNames(n)) return part;
    FormatPartName(name, n);
  }
}

}  // namespace plyx
