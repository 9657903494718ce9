/*
 * Checks that form encoding goes byte by byte: a space becomes a plus, and an escaped byte becomes
 * % with two upper-case hex digits, so é gives %C3%A9.
 */
#include "hv/core/form_urlencode.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace hv::core {
namespace {

TEST(FormUrlencode, ByteForByte) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"azAZ09*-._", "azAZ09*-._"},
      {"a b", "a+b"},
      {"a/b", "a%2Fb"},
      {"~", "%7E"},
      {"\xC3\xA9", "%C3%A9"},
      {"+&=%?#", "%2B%26%3D%25%3F%23"},
      {std::string("\0\x7F\xFF", 3), "%00%7F%FF"},
      {"..", ".."},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(form_urlencode(in), out) << in;
}

}  // namespace
}  // namespace hv::core
