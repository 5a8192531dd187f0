// CRC32 through zlib, which both builds link; each OS's NewDigest hands
// kCrc32 to it.
#pragma once

#include <memory>

#include "platform/digest.h"

namespace plyx {

std::unique_ptr<Digest> NewCrc32Digest();

}  // namespace plyx
