#include "join/naming.h"

#include <climits>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/console.h"
#include "core/numbers.h"
#include "platform/name_rules.h"
#include "platform/platform.h"

namespace plyx {

SplitSet g_splitSet;

namespace {

// Whether an entry of that name is there to be a part: anything but a
// device, which a name such as con.000 leads to on Windows.
bool IsPart(const std::string& name) {
  return Sys().Exists(name) && !Sys().NamesDevice(name);
}

// The part number in the set's digits, zero-filled to `width`: "%0*d", or
// "%0*x" in a hexadecimal set.
void AppendNumber(std::string& text, int64_t n, size_t width, int radix) {
  if (radix == 10) {
    AppendZeroFilled(text, n, width);
    return;
  }
  char digits[24];
  size_t count = 0;
  auto rest = static_cast<uint64_t>(n);
  do {
    digits[count++] = "0123456789abcdef"[rest % 16];
    rest /= 16;
  } while (rest != 0);
  if (count < width) text.append(width - count, '0');
  while (count > 0) text += digits[--count];
}

// GNU split, left to choose its suffix length, starts with `width` digits
// and widens when the leading digit would become the highest one (9, or f
// in hexadecimal): x00 ... x89, then x9000 ... x9899, then x990000 ...,
// each level a 9 longer in front and one digit longer behind it. The
// number at which level 1 begins:
int64_t FirstWidenedNumber(int width, int radix) {
  int64_t count = radix - 1;
  for (int i = 1; i < width; ++i) count *= radix;
  return count;
}

std::string WidenedSuffix(int n, int width, int radix) {
  int64_t start = 0;
  int level = 0;
  int64_t count = FirstWidenedNumber(width, radix);
  while (n - start >= count) {
    start += count;
    ++level;
    count *= radix;
  }
  std::string suffix(static_cast<size_t>(level), radix == 16 ? 'f' : '9');
  AppendNumber(suffix, n - start, static_cast<size_t>(width + level), radix);
  return suffix;
}

// Only a width GNU split chooses by itself.
bool MayWiden(const SplitSet& set) {
  return set.scheme == NumberedStem && set.numberWidth >= 2 &&
         set.numberWidth <= 8;
}

// Not before the number where GNU split widens.
bool MayBeWidened(const SplitSet& set, int n) {
  return MayWiden(set) && !set.widened &&
         n >= FirstWidenedNumber(set.numberWidth, set.radix);
}

// Whether part n is there under GNU split's widened name; if so, the set's
// names are the widened ones from now on.
bool SwitchToWidenedNames(SplitSet& set, int n) {
  if (!MayBeWidened(set, n)) return false;
  const std::string widened = set.baseName +
                              WidenedSuffix(n, set.numberWidth, set.radix) +
                              set.extension;
  if (!IsPart(widened)) return false;
  set.widened = true;
  return true;
}

// Part n's name on `base`: "%s.%03d" or the set's partFormat, each in
// `radix`; in GNU split's widened form when `widened`.
void AppendPartName(const SplitSet& set, std::string& name,
                    const std::string& base, int n, bool widened, int radix) {
  name += base;
  if (set.scheme == NumberedExtension) {
    name += '.';
    AppendNumber(name, n, 3, radix);
    return;
  }
  if (widened) {
    name += WidenedSuffix(n, set.numberWidth, radix);
  } else {
    AppendNumber(name, n, static_cast<size_t>(set.numberWidth), radix);
  }
  name += set.extension;
}

// The value of digits in `radix` (either letter case, as a name key may
// have it), or -1 when they are none, not only digits or beyond any part's
// number.
int64_t DigitsValue(std::string_view digits, int radix) {
  if (digits.empty()) return -1;
  int64_t value = 0;
  for (const char c : digits) {
    int digit = -1;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    }
    if (digit < 0 || digit >= radix) return -1;
    value = value * radix + digit;
    if (value > INT_MAX) return -1;
  }
  return value;
}

// The part number that digits in GNU split's widened form stand for (9000
// of width 2 is 90), or -1. Level k has k leading highest digits and
// width + k digits behind them; formatting back tells whether they are
// that.
int64_t WidenedValue(std::string_view digits, const SplitSet& set, int radix) {
  const auto width = static_cast<size_t>(set.numberWidth);
  if (digits.size() <= width || (digits.size() - width) % 2 != 0) return -1;
  const size_t level = (digits.size() - width) / 2;
  int64_t start = 0;
  int64_t count = FirstWidenedNumber(set.numberWidth, radix);
  for (size_t i = 0; i < level; ++i) {
    start += count;
    count *= radix;
    if (start > INT_MAX) return -1;
  }
  const int64_t rest = DigitsValue(digits.substr(level), radix);
  return rest < 0 ? -1 : start + rest;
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
void ReadStem(SplitSet& set, const std::string& stem,
              const std::string& extension, bool zero) {
  set.extension = extension;
  set.numberWidth =
      static_cast<int>(zero ? ZerosBefore(stem, stem.size())
                            : ZerosBefore(stem, stem.size() - 1) + 1);
  set.partFormat = Format("%%s%%0%dd%%s", set.numberWidth);
  set.baseName = stem.substr(0, stem.size() - set.numberWidth);
  set.outputName = set.baseName + "_all" + set.extension;
  set.scheme = NumberedStem;
}

// The length of the part named `name`, when it is a file on disk.
std::optional<uint64_t> PartLength(const std::string& name) {
  EntryStatus status;
  if (!Sys().Lookup(name, &status) || !status.resolved ||
      status.kind != EntryKind::kRegular) {
    return std::nullopt;
  }
  return status.identity.size;
}

// split -x numbers its parts in hexadecimal: part 10 of such a set is f.00a
// (or x0a), a name no decimal set has. Whether such a name is there, and
// then whether the set is read in hexadecimal: only where the decimal
// reading cannot be whole, its part 9 being as large as part 8 (by the
// rule of equal last sizes, then no last part), so that a stray f.00a
// never turns a decimal set into another.
struct HexNames {
  bool there = false;
  bool read = false;
};
HexNames NumberedInHex(const SplitSet& set) {
  HexNames hex;
  SplitSet inHex = set;
  inHex.radix = 16;
  std::string name;
  FormatPartName(inHex, name, 10);
  hex.there = IsPart(name);
  if (!hex.there) return hex;
  std::string eighth;
  std::string ninth;
  FormatPartName(set, eighth, 8);
  FormatPartName(set, ninth, 9);
  const std::optional<uint64_t> eight = PartLength(eighth);
  const std::optional<uint64_t> nine = PartLength(ninth);
  hex.read = eight && nine && *eight == *nine;
  return hex;
}

}  // namespace

const std::string* PartNames::Remake(const SplitSet& set, int n) {
  if (set.scheme != NumberedExtension && set.scheme != NumberedStem) {
    return nullptr;
  }
  name_.clear();
  AppendPartName(set, name_, set.baseName, n, set.widened, set.radix);
  scheme_ = set.scheme;
  radix_ = set.radix;
  width_ = set.numberWidth;
  widened_ = set.widened;
  base_ = set.baseName;
  extension_ = set.scheme == NumberedStem ? set.extension : std::string();
  digitsStart_ = base_.size() + (set.scheme == NumberedExtension ? 1 : 0);
  digitsEnd_ = name_.size() - extension_.size();
  number_ = n;
  return &name_;
}

size_t ExtensionOf(const std::string& name) {
  // A set's names follow Windows' rule for paths, whatever the platform.
  const size_t start = WindowsNameStart(name);
  const size_t dot = name.find_last_of('.');
  return dot != std::string::npos && dot >= start ? dot : name.size();
}

std::string& StripExtension(std::string& name) {
  name.resize(ExtensionOf(name));
  return name;
}

NamingScheme ReadFirstPartName(const std::string& name, SplitSet* written,
                               bool* zero) {
  SplitSet& set = *written;
  set.widened = false;
  set.firstNumber = 1;
  set.radix = 10;
  const size_t extensionStart = ExtensionOf(name);
  const std::string extension = name.substr(extensionStart);
  const std::string stem = name.substr(0, extensionStart);
  *zero = false;
  if (extension == ".001" || extension == ".000") {
    set.outputName = stem;
    set.baseName = stem;
    set.numberWidth = 3;
    set.scheme = NumberedExtension;
    *zero = extension == ".000";
  } else if (!stem.empty() && stem.back() == '1') {
    ReadStem(set, stem, extension, false);
  } else if (!stem.empty() && stem.back() == '0' && AllZeroNumber(stem)) {
    *zero = true;
    ReadStem(set, stem, extension, true);
  } else {
    set.scheme = NotFirstPart;
  }
  return set.scheme;
}

void UseNumbering(SplitSet& set, int radix, int firstNumber, bool widened) {
  set.radix = radix;
  set.firstNumber = firstNumber;
  set.widened = widened;
  if (set.scheme == NumberedStem) {
    set.partFormat =
        Format(radix == 16 ? "%%s%%0%dx%%s" : "%%s%%0%dd%%s", set.numberWidth);
  }
}

NamingScheme FindNumbering(SplitSet& set, bool zero) {
  if (set.scheme == NotFirstPart) return NotFirstPart;
  set.otherRadix = 0;
  const HexNames hex = NumberedInHex(set);
  if (hex.there) {
    UseNumbering(set, hex.read ? 16 : 10, set.firstNumber, set.widened);
    set.otherRadix = hex.read ? 10 : 16;
  }

  // A name that ends in zeros starts a set only where part 1 of that
  // reading is there too; and a set whose part 0 is there begins with it.
  if (zero) {
    set.firstNumber = 0;
    if (!PartExists(set, 1)) {
      set.scheme = NotFirstPart;
      return NotFirstPart;
    }
  } else if (PartExists(set, 0)) {
    set.firstNumber = 0;
  }
  return set.scheme;
}

NamingScheme AnalyseFirstPart(const std::string& name, SplitSet* set) {
  bool zero = false;
  ReadFirstPartName(name, set, &zero);
  return FindNumbering(*set, zero);
}

namespace {

// The names every part is asked by but a join's own loop.
PartNames& SharedNames() {
  static PartNames names;
  return names;
}

}  // namespace

int FormatPartName(const SplitSet& set, std::string& buffer, int n) {
  const std::string* name = SharedNames().Of(set, n);
  if (name == nullptr) return 0;
  buffer = *name;
  return 1;
}

void UseRadix(SplitSet& set, int radix) {
  if (radix == set.radix) return;
  set.otherRadix = set.otherRadix != 0 ? set.radix : 0;
  UseNumbering(set, radix, set.firstNumber, set.widened);
}

uint64_t ReadingSize(const SplitSet& set, int radix) {
  SplitSet reading = set;
  reading.radix = radix;
  uint64_t total = 0;
  std::string name;
  for (int n = reading.firstNumber; FormatPartName(reading, name, n) == 1;
       ++n) {
    const std::optional<uint64_t> length = PartLength(name);
    if (!length) break;
    total += *length;
  }
  return total;
}

int PartNumberOf(const SplitSet& set, std::string_view bareName) {
  return PartNumberOf(set, bareName, set.radix);
}

int PartNumberOf(const SplitSet& set, std::string_view bareName, int radix) {
  if (set.scheme != NumberedExtension && set.scheme != NumberedStem) {
    return -1;
  }
  // The parts' names in their folder, as the file system tells names apart.
  const std::string base = set.baseName.substr(Sys().NameStart(set.baseName));
  std::string before = base;
  if (set.scheme == NumberedExtension) before += '.';
  const std::string& after =
      set.scheme == NumberedStem ? set.extension : std::string();
  const std::string key = Sys().NameKey(bareName);
  const std::string beforeKey = Sys().NameKey(before);
  const std::string afterKey = Sys().NameKey(after);
  if (key.size() < beforeKey.size() + afterKey.size() ||
      key.compare(0, beforeKey.size(), beforeKey) != 0 ||
      key.compare(key.size() - afterKey.size(), afterKey.size(), afterKey) !=
          0) {
    return -1;
  }
  const std::string_view digits = std::string_view(key).substr(
      beforeKey.size(), key.size() - beforeKey.size() - afterKey.size());
  // A reading counts only where the part it gives is named exactly so: no
  // other spelling of the number (more zeros, a sign) is a part's name.
  const auto names = [&](int64_t n, bool widened) {
    if (n < 0 || n > INT_MAX) return false;
    std::string name;
    AppendPartName(set, name, base, static_cast<int>(n), widened, radix);
    return Sys().NameKey(name) == key;
  };
  // GNU split's widened name first: x9000 of a set that may widen is part
  // 90, whether or not the set has reached it.
  if (MayWiden(set)) {
    const int64_t n = WidenedValue(digits, set, radix);
    if (names(n, true)) return static_cast<int>(n);
  }
  const int64_t n = DigitsValue(digits, radix);
  return names(n, set.widened) ? static_cast<int>(n) : -1;
}

bool PartExists(SplitSet& set, int n, std::string* found) {
  std::string name;
  if (!FormatPartName(set, name, n)) return false;
  if (!IsPart(name)) {
    if (!SwitchToWidenedNames(set, n)) return false;
    FormatPartName(set, name, n);
  }
  if (found != nullptr) *found = std::move(name);
  return true;
}

OpenedPart OpenPart(SplitSet& set, int n, PartNames& names,
                    const std::string** name) {
  OpenedPart part;
  *name = names.Of(set, n);
  if (*name == nullptr) return part;
  for (;;) {
    part.file = Sys().OpenForReading(**name, &part.error);
    if (part.file) {
      part.exists = true;
      return part;
    }
    // A part that is there and cannot be read is still a part; the join
    // reports it. Only the first missing number of a set gets here, so the
    // probe costs one call per set. A device is no part, but for the set's
    // first part, which the analysis found: that one is refused as a part
    // that cannot be read.
    part.exists = n == set.firstNumber ? Sys().Exists(**name) : IsPart(**name);
    if (part.exists || !SwitchToWidenedNames(set, n)) return part;
    *name = names.Of(set, n);
  }
}

OpenedPart OpenPart(SplitSet& set, int n) {
  const std::string* name = nullptr;
  OpenedPart part = OpenPart(set, n, SharedNames(), &name);
  if (name != nullptr) part.name = *name;
  return part;
}

// --- The same on the process-wide record -----------------------------------

NamingScheme AnalyseFirstPart(const std::string& name) {
  return AnalyseFirstPart(name, &g_splitSet);
}

int FormatPartName(std::string& buffer, int n) {
  return FormatPartName(g_splitSet, buffer, n);
}

int PartExists(int n) {
  if (!FormatPartName(g_splitSet.probeName, n)) return 0;
  return PartExists(g_splitSet, n, &g_splitSet.probeName) ? 1 : 0;
}

}  // namespace plyx
