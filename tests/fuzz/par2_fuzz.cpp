// Any bytes as a .par2 file. Besides not crashing: every file found is well
// formed, its slices agree with its length, and junk in front changes
// nothing that is found.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "verify/par2.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const plyx::Par2Index index = plyx::ParsePar2(bytes);
  for (const plyx::Par2File& file : index.files) {
    Check(file.recovery_set_id.size() == 16 && file.file_id.size() == 16);
    Check(file.md5.size() == 16 && file.md5_16k.size() == 16);
    Check(!file.name.empty() && file.name.find('\0') == std::string::npos);
    if (file.slice_size) Check(*file.slice_size != 0);
    uint64_t covered = 0;
    for (size_t i = 0; i < file.slices.size(); ++i) {
      Check(file.slices[i].md5.size() == 16);
      Check(file.slices[i].crc32.size() == 4);
      const std::optional<plyx::ByteRange> range = plyx::SliceRange(file, i);
      Check(range && range->begin == covered && range->end > range->begin);
      covered = range->end;
    }
    Check(file.slices.empty() || covered == file.length);
    Check(!plyx::SliceRange(file, file.slices.size()));
  }

  // No magic can begin in these bytes, so the same packets are found.
  const plyx::Par2Index shifted = plyx::ParsePar2("xyz" + std::string(bytes));
  Check(shifted.files.size() == index.files.size());
  for (size_t i = 0; i < index.files.size(); ++i) {
    Check(shifted.files[i].name == index.files[i].name);
    Check(shifted.files[i].md5 == index.files[i].md5);
    Check(shifted.files[i].slices.size() == index.files[i].slices.size());
  }
  return 0;
}
