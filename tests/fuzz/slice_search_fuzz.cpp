// Any bytes as a file described in slices and a stream to find them in.
// Every slice reported is there, byte for byte, where it is said to be;
// where the stream begins with the whole file and no two slices are alike,
// each is found where it lies; sharing the work among threads finds what
// one thread finds.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "par2_maker.h"
#include "platform/digest.h"
#include "verify/slice_search.h"

namespace {

using plyx::testing::ReaderOf;

void Check(bool condition) {
  if (!condition) std::abort();
}

std::string Padded(const std::string& bytes, uint64_t at, uint64_t w) {
  std::string slice = bytes.substr(at, w);
  slice.resize(w, '\0');
  return slice;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint64_t w = 4 * (1 + data[0] % 32);
  const size_t file_length = std::min<size_t>(size - 3, data[1] * 4 + data[2]);
  const std::string file_bytes(reinterpret_cast<const char*>(data) + 3,
                               file_length);
  // The stream: the rest, or the file itself and then the rest.
  const std::string rest(reinterpret_cast<const char*>(data) + 3 + file_length,
                         size - 3 - file_length);
  const bool whole_first = data[0] & 0x80;
  const std::string stream = whole_first ? file_bytes + rest : rest;

  plyx::Par2File file;
  file.length = file_bytes.size();
  file.slice_size = w;
  std::set<std::string> contents;
  for (uint64_t at = 0; at < file_bytes.size(); at += w) {
    const std::string slice = Padded(file_bytes, at, w);
    contents.insert(slice);
    file.slices.push_back(
        {plyx::DigestOf(plyx::DigestAlgorithm::kMd5, slice.data(), w),
         plyx::DigestOf(plyx::DigestAlgorithm::kCrc32, slice.data(), w)});
  }

  std::vector<std::vector<plyx::Par2SliceLocation>> runs;
  bool gave_up = false;
  for (const unsigned threads : {1u, 3u}) {
    plyx::Par2SliceSearchOptions options;
    options.threads = threads;
    options.stretch = 1;
    const plyx::Par2SliceSearch search =
        plyx::FindPar2Slices({&file}, stream.size(), ReaderOf(stream), options);
    Check(!search.read_failed);
    Check(search.files.size() == 1);
    Check(search.files[0].size() == file.slices.size());
    runs.push_back(search.files[0]);
    gave_up = gave_up || search.gave_up;
    for (size_t k = 0; k < file.slices.size(); ++k) {
      const plyx::Par2SliceLocation& location = search.files[0][k];
      Check(location.offset.has_value() == (location.sightings != 0));
      if (!location.offset) continue;
      const uint64_t bytes = std::min<uint64_t>(w, file.length - k * w);
      Check(*location.offset + bytes <= stream.size());
      Check(stream.compare(*location.offset, bytes, file_bytes, k * w, bytes) ==
            0);
    }
    if (whole_first && contents.size() == file.slices.size() &&
        !search.gave_up) {
      for (size_t k = 0; k < file.slices.size(); ++k) {
        Check(search.files[0][k].offset == k * w);
      }
    }
  }
  if (gave_up) return 0;
  for (size_t k = 0; k < file.slices.size(); ++k) {
    Check(runs[0][k].offset == runs[1][k].offset);
    Check(runs[0][k].sightings == runs[1][k].sightings);
  }
  return 0;
}
