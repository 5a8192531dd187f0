// Any bytes as a file split into parts, the parts damaged as downloads are
// (cut, grown, swapped, given twice, overwritten), searched for the file's
// slices, and the findings mapped. Whatever the parts hold: every part has
// at most one place, the places follow each other from the file's start to
// its end, and every finding names a part there and a range within its
// place.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "join/slice_map.h"
#include "par2_maker.h"
#include "platform/digest.h"
#include "verify/slice_search.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  const uint64_t w = 4 * (1 + data[0] % 16);
  const bool perPart = data[0] & 0x80;
  const size_t count = 1 + data[1] % 6;
  const uint8_t damage = data[2];
  const size_t a = data[3] % count;
  const size_t b = data[4] % count;
  const uint8_t amount = data[5];
  if (size < 6 + count) return 0;
  const std::string original(reinterpret_cast<const char*>(data) + 6 + count,
                             size - 6 - count);
  std::vector<std::string> parts;
  size_t at = 0;
  for (size_t i = 0; i < count && at < original.size(); ++i) {
    const size_t length =
        i + 1 == count ? original.size() - at : 1 + data[6 + i] * (1 + w / 8);
    parts.push_back(original.substr(at, length));
    at += parts.back().size();
  }
  if (parts.empty()) return 0;
  std::vector<std::string> originals = parts;
  const size_t x = a % parts.size();
  const size_t y = b % parts.size();
  switch (damage % 6) {
    case 1:
      parts[x].resize(parts[x].size() * amount / 256);
      break;
    case 2:
      parts[x] += std::string(amount, 'J');
      break;
    case 3:
      std::swap(parts[x], parts[y]);
      break;
    case 4:
      parts[x][amount % parts[x].size()] ^= 0x5A;
      break;
    case 5:
      parts[y] = parts[x];
      break;
    default:
      break;
  }

  std::vector<plyx::Par2File> files;
  if (perPart) {
    for (const std::string& part : originals) {
      files.push_back(plyx::testing::DescribeSlices(part, w));
    }
  } else {
    files.push_back(plyx::testing::DescribeSlices(original, w));
  }
  std::vector<const plyx::Par2File*> pointers;
  std::vector<plyx::SliceTarget> targets;
  uint64_t length = 0;
  for (const plyx::Par2File& file : files) {
    pointers.push_back(&file);
    targets.push_back({&file, length});
    length += file.length;
  }
  std::string stream;
  std::vector<plyx::StreamPart> placed;
  for (const std::string& part : parts) {
    placed.push_back({stream.size(), part.size()});
    stream += part;
  }
  const plyx::Par2SliceSearch search = plyx::FindPar2Slices(
      pointers, stream.size(),
      [&stream](void* buffer, size_t n, uint64_t offset) -> size_t {
        if (offset >= stream.size()) return 0;
        const size_t got = std::min<size_t>(n, stream.size() - offset);
        stream.copy(static_cast<char*>(buffer), got, offset);
        return got;
      });
  const plyx::SliceMap map =
      plyx::MapSlices(placed, targets, search, perPart, length);

  if (!map.layout.empty()) {
    Check(map.layout.size() == placed.size());
    uint64_t next = 0;
    for (const plyx::ByteRange& place : map.layout) {
      Check(place.begin == next && place.end > place.begin);
      next = place.end;
    }
    Check(next == length);
  }
  for (const plyx::PartFinding& finding : map.findings) {
    if (finding.kind == plyx::PartFinding::Kind::kUnplaced) {
      Check(map.layout.empty());
      Check(finding.range.begin < finding.range.end &&
            finding.range.end <= length);
      continue;
    }
    Check(!map.layout.empty() && finding.part < placed.size());
    const uint64_t room =
        map.layout[finding.part].end - map.layout[finding.part].begin;
    switch (finding.kind) {
      case plyx::PartFinding::Kind::kShort:
        Check(finding.bytes > 0 && placed[finding.part].length < room);
        break;
      case plyx::PartFinding::Kind::kLong:
        Check(finding.bytes > 0 && placed[finding.part].length > room);
        break;
      case plyx::PartFinding::Kind::kHoldsOther:
        Check(!finding.holds || (*finding.holds < placed.size() &&
                                 *finding.holds != finding.part));
        break;
      case plyx::PartFinding::Kind::kDamaged:
        Check(finding.range.begin < finding.range.end &&
              finding.range.end <= room);
        if (finding.orPart) {
          Check(*finding.orPart < placed.size());
          const uint64_t other = map.layout[*finding.orPart].end -
                                 map.layout[*finding.orPart].begin;
          Check(finding.orRange.begin < finding.orRange.end &&
                finding.orRange.end <= other);
        }
        break;
      case plyx::PartFinding::Kind::kUnplaced:
        break;
    }
  }
  return 0;
}
