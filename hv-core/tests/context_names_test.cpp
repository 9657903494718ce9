// Context names an earlier release took from a whole server URL, its password included: shown
// and renamed without it, no two contexts ever under one name.
#include "hv/core/context_names.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

TEST(ContextNames, ANameHoldingAUrlsPasswordIsShownWithoutIt) {
  const struct {
    const char* name;
    const char* shown;
  } cases[] = {
      {"http://alice:S3cret\\PW@127.0.0.1:8443", "http://127.0.0.1:8443"},
      {"https://alice:S3cret@[fe80::1%25eth0]:8443", "https://[fe80::1%25eth0]:8443"},
      {"http://alice:PW/S3cret@gw", "http://gw"},
      {"http://@gw", "http://gw"},
      // Names a user chose, or one without a scheme, stay as they are.
      {"ops@prod", "ops@prod"},
      {"alice:pw@gw", "alice:pw@gw"},
      {"127.0.0.1", "127.0.0.1"},
      {"http://127.0.0.1:8443", "http://127.0.0.1:8443"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hv::core::shown_context_name(c.name), c.shown) << c.name;
    EXPECT_EQ(hv::core::context_name_holds_userinfo(c.name), std::string(c.name) != c.shown) << c.name;
  }
}

TEST(ContextNames, ARenameNeverPutsTwoContextsUnderOneName) {
  using Renames = std::map<std::string, std::string>;
  const struct {
    std::vector<std::string> names;
    Renames renames;
  } cases[] = {
      {{"prod", "http://a:pw@gw"}, {{"http://a:pw@gw", "http://gw"}}},
      {{"prod", "ops@prod"}, {}},
      // The name without the password is taken by a name that stays: the next number free.
      {{"http://gw", "http://gw-2", "http://a:pw@gw"}, {{"http://a:pw@gw", "http://gw-3"}}},
      // Two old names with one cut form: the first in byte order gets it.
      {{"http://b:pw@gw", "http://a:pw@gw"}, {{"http://a:pw@gw", "http://gw"}, {"http://b:pw@gw", "http://gw-2"}}},
      {{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(hv::core::context_renames(c.names), c.renames);
}

}  // namespace
