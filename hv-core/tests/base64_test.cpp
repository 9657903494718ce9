/*
 * Pins the strict Base64 codec from both sides: known pairs must convert each way, and malformed
 * text must be refused with a given kind and position.
 */
#include "hv/core/base64.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace hv::core {
namespace {

TEST(Base64, EncodesAndDecodesEveryTailLength) {
  // The last pair gives its length, 4, because its bytes start with a zero, where a plain C string
  // would end.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\0\xFF\xFE\x7F", 4), "AP/+fw=="},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(base64_encode(bytes), text);
    EXPECT_EQ(base64_decode(text), bytes) << text;
  }
}

TEST(Base64, RefusesWhatIsNotStrict) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"QQ", "invalid length at 2"},
      {"QUJDR", "invalid length at 5"},
      {"QR==", "non-zero trailing bits at 1"},
      {"QUJ=", "non-zero trailing bits at 2"},
      {"QUI=", "<ok>"},
      {"Q===", "invalid padding length at 1"},
      {"====", "invalid padding length at 0"},
      {"QQ=A", "invalid symbol at 3"},
      {"QQ==QQ==", "invalid symbol at 4"},
      {"QQ-_", "invalid symbol at 2"},
      {"QQ ==", "invalid symbol at 2"},
      {"QQ\xC3\xA9", "invalid symbol at 2"},
  };
  for (const auto& [text, message] : cases) {
    // Stays in place when nothing is thrown, which is what the one well-formed row, QUI=, expects.
    std::string got = "<ok>";
    try {
      base64_decode(text);
    } catch (const Base64Error& e) {
      got = e.message();
    }
    EXPECT_EQ(got, message) << text;
  }
}

TEST(Base64, ErrorCarriesKindAndPosition) {
  try {
    // R is 17, 010001 in binary; the single byte needs just its top two bits, so the low 0001 is
    // left over and index 1 is at fault.
    base64_decode("QR==");
    FAIL() << "decoded";
  } catch (const Base64Error& e) {
    EXPECT_EQ(e.kind(), Base64Error::Kind::NonZeroTrailingBits);
    EXPECT_EQ(e.position(), 1u);
  }
}

}  // namespace
}  // namespace hv::core
