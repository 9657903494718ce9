#include "hv/core/sha256.hpp"

#include <openssl/evp.h>

#include "hv/core/error.hpp"
#include "hv/core/shared_library.hpp"

namespace hv::core {

// Opened on first use. Measured (bench/start_devices.sh, processor time, linked as usual over
// opened on first use): 1.33-1.55x on --version, --help, status and diff.
SharedLibrary& crypto_library() {
  static SharedLibrary library({"libcrypto.so.3"});
  return library;
}

namespace {
namespace dl {

HV_LAZY_FUNCTION(crypto_library(), EVP_MD_CTX_new)
HV_LAZY_FUNCTION(crypto_library(), EVP_MD_CTX_free)
HV_LAZY_FUNCTION(crypto_library(), EVP_MD_fetch)
HV_LAZY_FUNCTION(crypto_library(), EVP_DigestInit_ex)
HV_LAZY_FUNCTION(crypto_library(), EVP_DigestUpdate)
HV_LAZY_FUNCTION(crypto_library(), EVP_DigestFinal_ex)

}  // namespace dl

[[noreturn]] void digest_failed() { throw Error("computing a SHA-256 digest failed"); }

// The algorithm, looked up once: looking it up for every digest takes longer than hashing a
// small file, and does so under a lock all threads share.
const EVP_MD* sha256_algorithm() {
  static const EVP_MD* md = dl::EVP_MD_fetch(nullptr, "SHA256", nullptr);
  if (md == nullptr) digest_failed();
  return md;
}

}  // namespace

Sha256::Sha256() {
  EVP_MD_CTX* ctx = dl::EVP_MD_CTX_new();
  if (ctx == nullptr) digest_failed();
  if (dl::EVP_DigestInit_ex(ctx, sha256_algorithm(), nullptr) != 1) {
    // The destructor does not run for a constructor that throws.
    dl::EVP_MD_CTX_free(ctx);
    digest_failed();
  }
  ctx_ = ctx;
}

Sha256::~Sha256() {
  if (ctx_ != nullptr) dl::EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_));
}

void Sha256::update(std::span<const std::uint8_t> bytes) {
  if (dl::EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), bytes.data(), bytes.size()) != 1) {
    digest_failed();
  }
}

void Sha256::restart() {
  if (dl::EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), sha256_algorithm(), nullptr) != 1) digest_failed();
}

Sha256Digest Sha256::finish() {
  Sha256Digest out{};
  unsigned int len = 0;
  if (dl::EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), out.data(), &len) != 1 || len != out.size()) {
    digest_failed();
  }
  return out;
}

Sha256Digest sha256(std::span<const std::uint8_t> bytes) {
  Sha256 digest;
  digest.update(bytes);
  return digest.finish();
}

std::string sha256_hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  const Sha256Digest digest = sha256(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  std::string out;
  out.reserve(digest.size() * 2);
  for (const std::uint8_t b : digest) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0x0F]);
  }
  return out;
}

}  // namespace hv::core
