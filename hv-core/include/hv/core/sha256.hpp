// SHA-256 digests, built in: with the processor's SHA instructions where it has them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace hv::core {

using Sha256Digest = std::array<std::uint8_t, 32>;

// An incremental SHA-256.
class Sha256 {
 public:
  Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::span<const std::uint8_t> bytes);
  // The digest of everything given so far; the object is spent afterwards, until restarted.
  Sha256Digest finish();
  // Starts a new digest, as a new object would: for many digests on one thread.
  void restart();

 private:
  std::uint32_t state_[8];
  std::uint64_t length_ = 0;
  std::uint8_t buffer_[64];
  std::size_t buffered_ = 0;
};

Sha256Digest sha256(std::span<const std::uint8_t> bytes);
// The same of a text's bytes.
Sha256Digest sha256(std::string_view bytes);
// The digest of `bytes` as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

namespace sha256_detail {
// Runs the compression function over `blocks` blocks of 64 bytes: the processor's own form, or
// the portable one (so that tests check both on any processor).
void compress(std::uint32_t* state, const std::uint8_t* data, std::size_t blocks, bool portable);
}  // namespace sha256_detail

}  // namespace hv::core
