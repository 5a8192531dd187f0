// Digests through OpenSSL's EVP interface. Each algorithm is fetched from
// the default library context once and kept: an implicit fetch at every
// initialisation would look the algorithm up again for each digest.
#include <openssl/evp.h>

#include <memory>
#include <utility>

#include "platform/crc32_zlib.h"
#include "platform/digest.h"

namespace plyx {
namespace {

struct MdFree {
  void operator()(EVP_MD* md) const { EVP_MD_free(md); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using FetchedMd = std::unique_ptr<EVP_MD, MdFree>;

// Fetched on first use; nullptr when the providers in use do not offer it.
const EVP_MD* FetchedAlgorithm(DigestAlgorithm algorithm) {
  switch (algorithm) {
    case DigestAlgorithm::kMd5: {
      static const FetchedMd md(EVP_MD_fetch(nullptr, "MD5", nullptr));
      return md.get();
    }
    case DigestAlgorithm::kSha1: {
      static const FetchedMd md(EVP_MD_fetch(nullptr, "SHA1", nullptr));
      return md.get();
    }
    case DigestAlgorithm::kSha256: {
      static const FetchedMd md(EVP_MD_fetch(nullptr, "SHA256", nullptr));
      return md.get();
    }
    case DigestAlgorithm::kSha512: {
      static const FetchedMd md(EVP_MD_fetch(nullptr, "SHA512", nullptr));
      return md.get();
    }
    case DigestAlgorithm::kCrc32:
      break;
  }
  return nullptr;
}

class EvpDigest final : public Digest {
 public:
  explicit EvpDigest(std::unique_ptr<EVP_MD_CTX, MdCtxFree> context)
      : context_(std::move(context)) {}

  void Update(const void* data, size_t n) override {
    if (n != 0 && ok_) ok_ = EVP_DigestUpdate(context_.get(), data, n) == 1;
  }

  std::vector<uint8_t> Finish() override {
    std::vector<uint8_t> digest(EVP_MAX_MD_SIZE);
    unsigned length = 0;
    if (!ok_ ||
        EVP_DigestFinal_ex(context_.get(), digest.data(), &length) != 1) {
      ok_ = false;
      return {};
    }
    ok_ = false;  // spent
    digest.resize(length);
    return digest;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> context_;
  bool ok_ = true;
};

}  // namespace

std::unique_ptr<Digest> NewDigest(DigestAlgorithm algorithm) {
  if (algorithm == DigestAlgorithm::kCrc32) return NewCrc32Digest();
  const EVP_MD* md = FetchedAlgorithm(algorithm);
  if (md == nullptr) return nullptr;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex2(context.get(), md, nullptr) != 1) {
    return nullptr;
  }
  return std::make_unique<EvpDigest>(std::move(context));
}

}  // namespace plyx
