#include "platform/crc32_zlib.h"

#include <zlib.h>

namespace plyx {
namespace {

class Crc32Digest final : public Digest {
 public:
  void Update(const void* data, size_t n) override {
    // A null buffer would make zlib return its initial value.
    if (n == 0) return;
    // crc32_z takes a size_t length: a block of 4 GiB and more is one call.
    crc_ = crc32_z(crc_, static_cast<const Bytef*>(data), n);
  }

  std::vector<uint8_t> Finish() override {
    const uint32_t crc = static_cast<uint32_t>(crc_);
    return {static_cast<uint8_t>(crc >> 24), static_cast<uint8_t>(crc >> 16),
            static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc)};
  }

 private:
  uLong crc_ = crc32_z(0, Z_NULL, 0);
};

}  // namespace

std::unique_ptr<Digest> NewCrc32Digest() {
  return std::make_unique<Crc32Digest>();
}

}  // namespace plyx
