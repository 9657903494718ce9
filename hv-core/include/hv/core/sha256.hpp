// SHA-256 digests (OpenSSL's libcrypto, opened on first use).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace hv::core {

using Sha256Digest = std::array<std::uint8_t, 32>;

// An incremental SHA-256. Throws hv::Error when libcrypto cannot be loaded or fails.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::span<const std::uint8_t> bytes);
  // The digest of everything given so far; the object is spent afterwards, until restarted.
  Sha256Digest finish();
  // Starts a new digest, as a new object would: for many digests on one thread.
  void restart();

 private:
  void* ctx_ = nullptr;
};

Sha256Digest sha256(std::span<const std::uint8_t> bytes);
// The digest of `bytes` as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace hv::core
