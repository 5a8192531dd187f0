// From the name of a first part: the set's naming scheme, the name of every
// part and the name of the joined result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "core/block_list.h"
#include "platform/platform.h"

namespace plyx {

enum NamingScheme : int {
  NotFirstPart = -1,
  NumberedExtension = 1,  // archive.zip.001, archive.zip.002, ...
  NumberedStem = 2,       // photo001.jpg, photo002.jpg, ...
};

struct SplitSet {
  NamingScheme scheme = NotFirstPart;
  std::string baseName;    // text in front of the part number, path included
  std::string extension;   // NumberedStem: the first part's extension
  std::string partFormat;  // NumberedStem: e.g. "%s%03d%s", for showing
  int numberWidth = 0;     // digits the first part shows (3: NumberedExtension)
  // 16 for a set numbered in lower-case hexadecimal, as split -x writes
  // it (f.009, f.00a ... f.00f, f.010), else 10.
  int radix = 10;
  // The radix the names could be read in besides `radix`, where both
  // readings find parts (f.00a beside f.009), or 0; what the files beside
  // the set describe may settle it (UseRadix).
  int otherRadix = 0;
  std::string outputName;  // the joined result
  std::string probeName;   // the name PartExists tested last
  // 0 when the set begins with a part numbered 0 (f.000, x00), else 1.
  int firstNumber = 1;
  // NumberedStem: GNU split's widened names are in use (x89, x9000, ...;
  // in hexadecimal xef, xf000, ...).
  bool widened = false;
};

// Position in `name` where the extension of its last component begins; the
// end of the name when it has none.
size_t ExtensionOf(const std::string& name);
// Cuts the extension off `name` in place and returns it.
std::string& StripExtension(std::string& name);

// What the name alone tells of the set it begins, nothing looked up: its
// scheme and names, numbered in decimal from 1; *zero when the name reads
// as part 0 (x.000, page00). NotFirstPart leaves the names as they were.
NamingScheme ReadFirstPartName(const std::string& name, SplitSet* set,
                               bool* zero);
// The rest of the analysis, from what is in the folder: hexadecimal
// numbers, and a set that begins with part 0 (or a name read as part 0
// that no part 1 follows, which is no first part).
NamingScheme FindNumbering(SplitSet& set, bool zero);
// Takes `name` as part 1 of a set, or as part 0 where part 1 of that
// reading exists; a set with a part 0 begins there. Both steps above.
NamingScheme AnalyseFirstPart(const std::string& name, SplitSet* set);
// Numbers the set as given (radix 10 or 16, the first part's number, GNU
// split's widened names in use), as it was found to be.
void UseNumbering(SplitSet& set, int radix, int firstNumber, bool widened);
// 1 with part n's name in `buffer`; 0, buffer untouched, when the set has
// no scheme.
int FormatPartName(const SplitSet& set, std::string& buffer, int n);
// The number of the part of the set whose bare name (no folder; compared
// as the file system compares names) is `bareName`, also beyond the last
// part there is; -1 when it names no part of the set.
int PartNumberOf(const SplitSet& set, std::string_view bareName);
// The same in the given radix, whatever the set's own.
int PartNumberOf(const SplitSet& set, std::string_view bareName, int radix);
// Reads the set in `radix` (10 or 16) from now on; the other reading is
// kept as the one it could have been.
void UseRadix(SplitSet& set, int radix);
// The bytes of the set's parts read in `radix`, from its first part to the
// first number without one.
uint64_t ReadingSize(const SplitSet& set, int radix);
// Whether an entry named like part n exists (directories count), its name
// in *name when it does. Where GNU split would have widened its suffixes at
// n and the plain name is missing, the widened name is tried and, when
// found, the set's names are the widened ones from then on.
bool PartExists(SplitSet& set, int n, std::string* name = nullptr);

// One part of a set, as a join knows it, and as the record of a moving
// join keeps it.
struct SetPart {
  int number = 0;
  std::string name;       // as the set names it (folder included; bare in
                          // a record, which speaks of its own folder)
  FileIdentity identity;  // as it was judged or appended
  uint64_t size = 0;      // the bytes of it that the result holds, or will
  bool gone = false;      // deleted, its bytes in the result
};
// The parts of a join in order. A set may have tens of thousands: they
// are added without moving those before, and with a call to the heap for
// a block of them, not for every few.
using SetParts = BlockList<SetPart>;

// Part names in the order a join asks for them: each the one before it with
// its digits counted up in place, as a person counts, instead of the whole
// name made afresh. The name is made afresh whenever anything it depends
// on differs from the last one made (another set, scheme, radix, width or
// widening), for a number that is not the next one, and when the count
// would need one digit more than the name has.
class PartNames {
 public:
  // Part n's name, held here until the next one is asked for; nullptr
  // when the set has no scheme. Inline, as a join asks for the next name
  // for every part.
  const std::string* Of(const SplitSet& set, int n) {
    // The same name again, or the next one counted up.
    const int64_t step = int64_t{n} - number_;
    if ((step == 0 || step == 1) && Fits(set) && (step == 0 || CountUp())) {
      number_ = n;
      return &name_;
    }
    return Remake(set, n);
  }

 private:
  // The name made afresh.
  const std::string* Remake(const SplitSet& set, int n);
  bool Fits(const SplitSet& set) const {
    return set.scheme == scheme_ && set.radix == radix_ &&
           set.numberWidth == width_ && set.widened == widened_ &&
           Same(set.baseName, base_) &&
           (set.scheme != NumberedStem || Same(set.extension, extension_));
  }
  // Compared in place: the string library's comparison is a call more.
  static bool Same(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           std::memcmp(a.data(), b.data(), a.size()) == 0;
  }
  // Adds one to the digits in place; false when every digit carried over
  // (999 to 1000), or for GNU split's widened names, which change their
  // form on the way.
  bool CountUp() {
    if (widened_) return false;
    const char highest = radix_ == 16 ? 'f' : '9';
    for (size_t at = digitsEnd_; at > digitsStart_; --at) {
      char& digit = name_[at - 1];
      if (digit != highest) {
        digit = digit == '9' ? 'a' : static_cast<char>(digit + 1);
        return true;
      }
      digit = '0';
    }
    // All carried: the digits are zeros now, and the name is made afresh.
    number_ = kNone;
    return false;
  }

  // No name to count from: no part number is the same or the next.
  static constexpr int64_t kNone = INT64_MIN / 2;

  std::string name_;
  int64_t number_ = kNone;  // of name_
  NamingScheme scheme_ = NotFirstPart;
  int radix_ = 10;
  int width_ = 0;
  bool widened_ = false;
  std::string base_;
  std::string extension_;
  size_t digitsStart_ = 0;
  size_t digitsEnd_ = 0;
};

// Part n opened for reading, the open being its existence test.
struct OpenedPart {
  bool exists = false;         // false: the set has no part n
  std::string name;            // part n's name
  std::unique_ptr<File> file;  // set when it could be opened
  int error = 0;               // why it could not
};
OpenedPart OpenPart(SplitSet& set, int n);
// The same with the name counted by `names` and left there, in *name
// (nullptr when the set has no scheme), not in the part: for a loop over a
// set's parts that keeps each name in a record of its own.
OpenedPart OpenPart(SplitSet& set, int n, PartNames& names,
                    const std::string** name);

// The process-wide record of the set analysed last, and the procedures
// that fill and read it: the same as above on that record (PartExists
// leaves the name it tested in probeName).
extern SplitSet g_splitSet;
NamingScheme AnalyseFirstPart(const std::string& name);
int FormatPartName(std::string& buffer, int n);
int PartExists(int n);

}  // namespace plyx
