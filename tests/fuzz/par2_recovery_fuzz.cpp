// Any bytes as a par2 volume, and as the makings of a repair. The reader:
// every block it lists lies inside the file and has an intact packet, and
// junk in front only moves what it finds. The solver: a plan it calls ready
// rebuilds the missing slices exactly from blocks computed by the
// definition; one it refuses has too few blocks or a singular system.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "par2_maker.h"
#include "platform/digest.h"
#include "verify/gf16.h"
#include "verify/par2_recovery.h"

namespace {

using plyx::testing::ReaderOf;

void Check(bool condition) {
  if (!condition) std::abort();
}

void FuzzReader(const std::string& bytes) {
  const plyx::Par2RecoveryScan scan =
      plyx::ScanPar2Recovery(bytes.size(), ReaderOf(bytes));
  Check(scan.complete);
  for (const plyx::Par2RecoveryBlock& block : scan.blocks) {
    Check(block.recovery_set_id.size() == 16 && block.packet_md5.size() == 16);
    Check(block.data_offset >= 68 &&
          block.data_offset + block.data_length <= bytes.size());
    // The packet around the data is intact.
    const uint64_t at = block.data_offset - 68;
    const std::string_view packet(bytes.data() + at, block.data_length + 68);
    Check(packet.substr(0, 8) == std::string_view("PAR2\0PKT", 8));
    const std::vector<uint8_t> md5 = plyx::DigestOf(
        plyx::DigestAlgorithm::kMd5, packet.data() + 32, packet.size() - 32);
    Check(md5 == block.packet_md5);
    Check(md5.size() == 16 &&
          std::memcmp(md5.data(), packet.data() + 16, 16) == 0);
  }
  for (const plyx::Par2MainPacket& main : plyx::ParsePar2MainPackets(bytes)) {
    Check(main.slice_size != 0 && main.slice_size % 4 == 0);
    Check(main.recovery_set_id.size() == 16);
  }
  // No magic can begin in these bytes, so the same blocks are found.
  const std::string shifted = "xyz" + bytes;
  const plyx::Par2RecoveryScan later =
      plyx::ScanPar2Recovery(shifted.size(), ReaderOf(shifted));
  Check(later.blocks.size() == scan.blocks.size());
  for (size_t i = 0; i < scan.blocks.size(); ++i) {
    Check(later.blocks[i].data_offset == scan.blocks[i].data_offset + 3);
    Check(later.blocks[i].exponent == scan.blocks[i].exponent);
  }
}

// Reads the makings of a repair from the front of the bytes.
class Taker {
 public:
  explicit Taker(std::string_view bytes) : bytes_(bytes) {}
  uint32_t Take(size_t width) {
    uint32_t value = 0;
    for (size_t i = 0; i < width; ++i) {
      value = value << 8 |
              (at_ < bytes_.size() ? static_cast<uint8_t>(bytes_[at_++]) : 0);
    }
    return value;
  }

 private:
  std::string_view bytes_;
  size_t at_ = 0;
};

void FuzzSolver(std::string_view bytes) {
  Taker take(bytes);
  const uint32_t slices = 1 + take.Take(1) % 48;
  const size_t slice_size = 2 * (1 + take.Take(1) % 40);
  std::vector<uint32_t> missing;
  const size_t wanted = take.Take(1) % 10;
  for (size_t i = 0; i < wanted; ++i) missing.push_back(take.Take(1) % slices);
  std::sort(missing.begin(), missing.end());
  missing.erase(std::unique(missing.begin(), missing.end()), missing.end());
  std::vector<uint32_t> exponents;
  const size_t offered = take.Take(1) % 14;
  for (size_t i = 0; i < offered; ++i) exponents.push_back(take.Take(2));

  std::vector<std::string> data(slices, std::string(slice_size, '\0'));
  for (std::string& slice : data) {
    for (char& byte : slice) byte = static_cast<char>(take.Take(1));
  }
  std::vector<std::string> blocks;
  for (const uint32_t exponent : exponents) {
    std::string block(slice_size, '\0');
    for (uint32_t i = 0; i < slices; ++i) {
      const uint16_t factor =
          plyx::gf16::Power(plyx::Par2InputConstant(i), exponent);
      for (size_t at = 0; at < slice_size; at += 2) {
        const uint16_t word =
            static_cast<uint16_t>(static_cast<uint8_t>(data[i][at]) |
                                  static_cast<uint8_t>(data[i][at + 1]) << 8);
        const uint16_t product = plyx::gf16::Multiply(word, factor);
        block[at] ^= static_cast<char>(product);
        block[at + 1] ^= static_cast<char>(product >> 8);
      }
    }
    blocks.push_back(block);
  }

  const plyx::Par2RepairPlan plan =
      plyx::PlanPar2Repair(slices, missing, exponents);
  Check(plan.needed == missing.size());
  if (plan.outcome != plyx::Par2RepairPlan::Outcome::kReady) {
    Check(plan.outcome == plyx::Par2RepairPlan::Outcome::kTooFewBlocks);
    Check(plan.independent < plan.needed);
    Check(plan.blocks.empty());
    return;
  }
  Check(plan.blocks.size() == missing.size());
  std::vector<uint32_t> chosen;
  for (const size_t b : plan.blocks) chosen.push_back(exponents.at(b));
  std::sort(chosen.begin(), chosen.end());
  Check(std::adjacent_find(chosen.begin(), chosen.end()) == chosen.end());

  std::vector<std::string> rebuilt(slices);
  plyx::Par2RepairIo io;
  io.read_input = [&](uint32_t slice, uint64_t offset, void* buffer, size_t n) {
    Check(!std::binary_search(missing.begin(), missing.end(), slice));
    std::copy_n(data.at(slice).data() + offset, n, static_cast<char*>(buffer));
    return true;
  };
  io.read_recovery = [&](size_t block, uint64_t offset, void* buffer,
                         size_t n) {
    std::copy_n(blocks.at(block).data() + offset, n,
                static_cast<char*>(buffer));
    return true;
  };
  io.write_output = [&](uint32_t slice, uint64_t offset, const void* out,
                        size_t n) {
    Check(rebuilt.at(slice).size() == offset);
    rebuilt[slice].append(static_cast<const char*>(out), n);
    return true;
  };
  // A small buffer, so that slices go in stripes.
  Check(plyx::RepairPar2Slices(plan, slice_size, io, 2, 256) ==
        plyx::Par2RepairResult::kDone);
  for (const uint32_t slice : missing) Check(rebuilt[slice] == data[slice]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  FuzzReader(bytes);
  FuzzSolver(bytes);
  return 0;
}
