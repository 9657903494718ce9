// SHA-256: published digests, whole and in pieces, and the processor's form against the
// portable one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "hv/core/sha256.hpp"

namespace {

std::string hex(const hv::core::Sha256Digest& d) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (auto b : d) {
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}

std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(Sha256, KnownDigestsWholeAndInPieces) {
  // Published vectors and the lengths around the padding's block boundary (55 bytes fit the
  // length in the last block, 56 and 64 need one more).
  const struct {
    std::string text;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  hv::core::Sha256 pieces;
  for (const auto& c : cases) {
    EXPECT_EQ(hv::core::sha256_hex(c.text), c.digest) << c.text.size();
    // The same text fed in uneven pieces (1, 2, 3, ... bytes) to one object, restarted.
    pieces.restart();
    std::size_t at = 0;
    for (std::size_t step = 1; at < c.text.size(); step = step % 131 + 1) {
      const std::size_t n = std::min(step, c.text.size() - at);
      pieces.update(bytes(std::string_view(c.text).substr(at, n)));
      at += n;
    }
    EXPECT_EQ(hex(pieces.finish()), c.digest) << c.text.size();
  }
  // Empty pieces change nothing, given with no data at all (an empty module's bytes) or with
  // some: at the start, between pieces and with a block's worth buffered.
  const std::uint8_t some[1] = {0};
  for (const std::span<const std::uint8_t> empty : {std::span<const std::uint8_t>(), std::span(some, 0)}) {
    pieces.restart();
    pieces.update(empty);
    EXPECT_EQ(hex(pieces.finish()), cases[0].digest);
    EXPECT_EQ(hex(hv::core::sha256(empty)), cases[0].digest);
    pieces.restart();
    pieces.update(bytes("ab"));
    pieces.update(empty);
    pieces.update(bytes("c"));
    pieces.update(empty);
    EXPECT_EQ(hex(pieces.finish()), cases[1].digest);
    pieces.restart();
    pieces.update(bytes(std::string(64, 'a')));
    pieces.update(empty);
    EXPECT_EQ(hex(pieces.finish()), cases[5].digest);
  }
  // Restarted half-way through a digest, an object starts anew.
  pieces.update(bytes("x"));
  pieces.restart();
  pieces.update(bytes("abc"));
  EXPECT_EQ(hex(pieces.finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256, ProcessorFormAgreesWithPortableForm) {
  std::uint8_t data[64 * 5];
  std::uint32_t seed = 12345;
  for (std::uint8_t& b : data) {
    seed = seed * 1103515245 + 12345;
    b = static_cast<std::uint8_t>(seed >> 24);
  }
  std::uint32_t fast[8] = {1, 2, 3, 4, 5, 6, 7, 0xffffffff};
  std::uint32_t plain[8] = {1, 2, 3, 4, 5, 6, 7, 0xffffffff};
  hv::core::sha256_detail::compress(fast, data, 5, false);
  hv::core::sha256_detail::compress(plain, data, 5, true);
  EXPECT_TRUE(std::equal(fast, fast + 8, plain));
}

}  // namespace
