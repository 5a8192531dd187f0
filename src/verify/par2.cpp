#include "verify/par2.h"

#include <algorithm>
#include <map>
#include <utility>

#include "platform/digest.h"

namespace plyx {
namespace {

constexpr std::string_view kMagic("PAR2\0PKT", 8);
constexpr size_t kHeaderSize = 64;
constexpr std::string_view kMainType("PAR 2.0\0Main\0\0\0\0", 16);
constexpr std::string_view kFileDescType("PAR 2.0\0FileDesc", 16);
constexpr std::string_view kSliceChecksumType("PAR 2.0\0IFSC\0\0\0\0", 16);

// The format allows 32768 slices and as many files; a name of 64 KiB is far
// beyond any file system's. Longer packets of these kinds are taken as
// damaged, which bounds the work a crafted file can cause at one position.
constexpr uint64_t kMaxPacketSize = 2u << 20;

// Little-endian, as every integer of the format.
uint64_t Little(std::string_view bytes, size_t at, size_t width) {
  uint64_t value = 0;
  for (size_t i = 0; i < width; ++i) {
    value |= uint64_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
  }
  return value;
}

std::vector<uint8_t> BytesAt(std::string_view bytes, size_t at, size_t n) {
  const std::string_view part = bytes.substr(at, n);
  return std::vector<uint8_t>(part.begin(), part.end());
}

using Id = std::string;  // 16 bytes, as a map key

struct Description {
  Id set;
  Id file;
  Par2File file_info;
};

struct Collected {
  std::vector<Description> descriptions;  // first intact one of each file
  std::map<std::pair<Id, Id>, std::vector<Par2Slice>> slices;
  std::map<Id, uint64_t> slice_sizes;
};

bool ReadFileDescription(const Id& set, std::string_view body,
                         Collected& collected) {
  if (body.size() < 56) return false;
  Description description;
  description.set = set;
  description.file = std::string(body.substr(0, 16));
  Par2File& file = description.file_info;
  file.recovery_set_id = BytesAt(set, 0, 16);
  file.file_id = BytesAt(body, 0, 16);
  file.md5 = BytesAt(body, 16, 16);
  file.md5_16k = BytesAt(body, 32, 16);
  file.length = Little(body, 48, 8);
  std::string_view name = body.substr(56);
  // Up to three zero bytes pad the name to a multiple of 4.
  while (!name.empty() && name.back() == '\0') name.remove_suffix(1);
  if (name.empty() || name.find('\0') != std::string_view::npos) return false;
  file.name = std::string(name);
  // Copies of one description are one; two that differ under one file id
  // are both kept, so that neither can hide what the other says.
  for (const Description& seen : collected.descriptions) {
    const Par2File& known = seen.file_info;
    if (seen.set == set && seen.file == description.file &&
        known.name == file.name && known.length == file.length &&
        known.md5 == file.md5) {
      return true;
    }
  }
  collected.descriptions.push_back(std::move(description));
  return true;
}

bool ReadSliceChecksums(const Id& set, std::string_view body,
                        Collected& collected) {
  if (body.size() < 16 || (body.size() - 16) % 20 != 0) return false;
  const std::pair<Id, Id> key(set, std::string(body.substr(0, 16)));
  if (collected.slices.count(key) != 0) return true;
  std::vector<Par2Slice> slices((body.size() - 16) / 20);
  for (size_t i = 0; i < slices.size(); ++i) {
    const size_t at = 16 + 20 * i;
    slices[i].md5 = BytesAt(body, at, 16);
    // Stored little-endian, given most significant byte first.
    slices[i].crc32 = BytesAt(body, at + 16, 4);
    std::reverse(slices[i].crc32.begin(), slices[i].crc32.end());
  }
  collected.slices.emplace(key, std::move(slices));
  return true;
}

bool ReadMain(const Id& set, std::string_view body, Collected& collected) {
  if (body.size() < 12 || (body.size() - 12) % 16 != 0) return false;
  const uint64_t slice_size = Little(body, 0, 8);
  const uint32_t recoverable = static_cast<uint32_t>(Little(body, 8, 4));
  if (slice_size == 0 || slice_size % 4 != 0 ||
      recoverable > (body.size() - 12) / 16) {
    return false;
  }
  collected.slice_sizes.emplace(set, slice_size);
  return true;
}

// Checks and reads the packet at `at`; its length when it was intact and
// of a kind read here, 0 otherwise. `budget` is what may still be hashed.
uint64_t ReadPacket(std::string_view bytes, size_t at, uint64_t& budget,
                    Collected& collected, size_t& damaged) {
  const std::string_view rest = bytes.substr(at);
  if (rest.size() < kHeaderSize) {
    ++damaged;  // cut short
    return 0;
  }
  const std::string_view type = rest.substr(48, 16);
  const bool wanted =
      type == kMainType || type == kFileDescType || type == kSliceChecksumType;
  if (!wanted) return 0;
  const uint64_t length = Little(rest, 8, 8);
  if (length < kHeaderSize || length % 4 != 0 || length > rest.size() ||
      length > kMaxPacketSize || length > budget) {
    ++damaged;
    return 0;
  }
  budget -= length;
  const std::vector<uint8_t> md5 =
      DigestOf(DigestAlgorithm::kMd5, rest.data() + 32, length - 32);
  if (md5.empty() || md5 != BytesAt(rest, 16, 16)) {
    ++damaged;
    return 0;
  }
  const Id set(rest.substr(32, 16));
  const std::string_view body = rest.substr(kHeaderSize, length - kHeaderSize);
  bool read = false;
  if (type == kMainType) {
    read = ReadMain(set, body, collected);
  } else if (type == kFileDescType) {
    read = ReadFileDescription(set, body, collected);
  } else {
    read = ReadSliceChecksums(set, body, collected);
  }
  if (!read) {
    ++damaged;  // intact, yet not laid out as the format says
    return 0;
  }
  return length;
}

}  // namespace

Par2Index ParsePar2(std::string_view bytes) {
  Collected collected;
  Par2Index index;
  // Each byte is hashed once for intact packets; the margin covers the
  // positions tried after damage.
  uint64_t budget = 8 * uint64_t{bytes.size()} + kMaxPacketSize;
  for (size_t at = bytes.find(kMagic); at != std::string_view::npos;) {
    const uint64_t length =
        ReadPacket(bytes, at, budget, collected, index.damaged_packets);
    // Past an intact packet; otherwise its length is not to be trusted, and
    // packets of other kinds (recovery data) are searched through.
    at = bytes.find(kMagic, at + (length != 0 ? length : kMagic.size()));
  }

  for (Description& description : collected.descriptions) {
    Par2File& file = description.file_info;
    const auto size = collected.slice_sizes.find(description.set);
    if (size != collected.slice_sizes.end()) file.slice_size = size->second;
    const auto slices =
        collected.slices.find({description.set, description.file});
    if (file.slice_size && slices != collected.slices.end()) {
      const uint64_t count = file.length / *file.slice_size +
                             (file.length % *file.slice_size != 0);
      if (slices->second.size() == count) file.slices = slices->second;
    }
    index.files.push_back(std::move(file));
  }
  return index;
}

Par2Packets CollectPar2Packets(uint64_t length, const ReadAtFunction& read_at,
                               uint64_t* packet_budget, uint64_t scan_limit) {
  Par2Packets collected;
  std::string header(kHeaderSize, '\0');
  uint64_t scanned = 0;
  for (uint64_t at = 0; at + kHeaderSize <= length;) {
    if (read_at(header.data(), kHeaderSize, at) != kHeaderSize) break;
    const std::string_view view(header);
    const uint64_t size = Little(view, 8, 8);
    if (view.substr(0, kMagic.size()) == kMagic && size >= kHeaderSize &&
        size % 4 == 0 && size <= length - at) {
      const std::string_view type = view.substr(48, 16);
      if ((type == kMainType || type == kFileDescType ||
           type == kSliceChecksumType) &&
          size <= kMaxPacketSize) {
        if (size > *packet_budget) {
          collected.complete = false;
          break;
        }
        *packet_budget -= size;
        const size_t start = collected.packets.size();
        collected.packets.resize(start + static_cast<size_t>(size));
        if (read_at(collected.packets.data() + start, static_cast<size_t>(size),
                    at) != size) {
          collected.packets.resize(start);
          break;
        }
      }
      at += size;  // recovery data and other packets are stepped over
      continue;
    }
    // A damaged header: the next packet is searched for, within the limit.
    std::string window(64 * 1024, '\0');
    uint64_t from = at + 1;
    bool found = false;
    while (from + kMagic.size() <= length) {
      if (scanned >= scan_limit) {
        collected.complete = false;
        return collected;
      }
      const size_t want =
          static_cast<size_t>(std::min<uint64_t>(window.size(), length - from));
      const size_t got = read_at(window.data(), want, from);
      scanned += got;
      const size_t hit = std::string_view(window.data(), got).find(kMagic);
      if (hit != std::string_view::npos) {
        at = from + hit;
        found = true;
        break;
      }
      if (got < want || got < kMagic.size()) break;
      from += got - (kMagic.size() - 1);  // a magic across two windows
    }
    if (!found) break;
  }
  return collected;
}

std::optional<ByteRange> SliceRange(const Par2File& file, size_t index) {
  if (!file.slice_size || index >= file.slices.size()) return std::nullopt;
  ByteRange range;
  range.begin = *file.slice_size * index;
  range.end = std::min(file.length, range.begin + *file.slice_size);
  return range;
}

}  // namespace plyx
