#include <gtest/gtest.h>

#include <string>

#include "hv/core/error.hpp"
#include "hv/core/sha256.hpp"
#include "hv/core/shared_library.hpp"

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
  EXPECT_EQ(hex(hv::core::sha256(bytes(""))),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex(hv::core::sha256(bytes("abc"))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  hv::core::Sha256 pieces;
  pieces.update(bytes("a"));
  pieces.update(bytes(""));
  pieces.update(bytes("bc"));
  EXPECT_EQ(hex(pieces.finish()), hex(hv::core::sha256(bytes("abc"))));
  EXPECT_EQ(hv::core::sha256_hex("abc"), hex(hv::core::sha256(bytes("abc"))));
  // Restarted, a spent digest starts anew, half-way through one as well.
  pieces.restart();
  EXPECT_EQ(hex(pieces.finish()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  pieces.update(bytes("x"));
  pieces.restart();
  pieces.update(bytes("abc"));
  EXPECT_EQ(hex(pieces.finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(SharedLibrary, MissingLibraryOrSymbolIsAnErrorEveryTime) {
  hv::core::SharedLibrary missing({"libhv-does-not-exist.so.0"});
  for (int i = 0; i < 2; ++i) {
    try {
      missing.symbol("anything");
      FAIL() << "expected an error";
    } catch (const hv::Error& e) {
      EXPECT_EQ(e.message().rfind("cannot load libhv-does-not-exist.so.0: ", 0), 0u) << e.message();
    }
  }
  hv::core::SharedLibrary libc({"libc.so.6"});
  EXPECT_NE(libc.symbol("strlen"), nullptr);
  try {
    libc.symbol("hv_no_such_function");
    FAIL() << "expected an error";
  } catch (const hv::Error& e) {
    EXPECT_EQ(e.message(), "libc.so.6 has no function hv_no_such_function");
  }
}

}  // namespace
