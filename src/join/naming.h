// From the name of a first part: the set's naming scheme, the name of every
// part and the name of the joined result.
#pragma once

#include <cstddef>
#include <string>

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
  int numberWidth = 0;     // NumberedStem: digits the first part shows
  std::string outputName;  // the joined result
  std::string probeName;   // the name PartExists tested last
};

// The process-wide record of the set being joined.
extern SplitSet g_splitSet;

// Position in `name` where the extension of its last component begins; the
// end of the name when it has none.
size_t ExtensionOf(const std::string& name);
// Cuts the extension off `name` in place and returns it.
std::string& StripExtension(std::string& name);

NamingScheme AnalyseFirstPart(const std::string& name);
// 1 with part n's name in `buffer`; 0, buffer untouched, when no set is
// analysed.
int FormatPartName(std::string& buffer, int n);
// 1 when an entry named like part n exists (directories count).
int PartExists(int n);

}  // namespace plyx
