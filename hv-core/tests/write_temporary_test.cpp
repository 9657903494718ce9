#include "hv/core/write_temporary.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// The names of the writer's temporaries are the only names its sweeps take for leftovers: a
// name of the user's that merely looks alike must never be taken for one.
TEST(WriteTemporary, OnlyTheWritersOwnNamesAreTemporaries) {
  const struct {
    const char* name;
    bool temporary;
  } cases[] = {
      {".web.toml.0123456789ab.tmp", true},
      {".a.0123456789ab.tmp", true},
      {"..0123456789ab.tmp", false},          // no target name
      {".0123456789ab.tmp", false},
      {".web.toml.0123456789AB.tmp", false},  // capitals are not the writer's
      {".web.toml.0123456789a.tmp", false},   // eleven digits
      {".web.toml.0123456789abc.tmp", false},  // thirteen digits
      {".web.toml-0123456789ab.tmp", false},
      {"web.toml.0123456789ab.tmp", false},   // not hidden
      {".web.toml.0123456789ab.TMP", false},
      {".web.toml.0123456789ab.tmp~", false},
      {".notes.tmp", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(hv::core::is_write_temporary(c.name), c.temporary) << c.name;
}

TEST(WriteTemporary, ANewNameForEveryWriteThatNamesItsFile) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string name = hv::core::write_temporary_name("web.toml");
    EXPECT_TRUE(hv::core::is_write_temporary(name)) << name;
    EXPECT_EQ(hv::core::write_temporary_target(name), "web.toml");
    EXPECT_TRUE(seen.insert(name).second) << name;
  }
  // A long name keeps its first 200 bytes, so that the whole fits in a folder's entry.
  const std::string long_name(300, 'n');
  const std::string name = hv::core::write_temporary_name(long_name);
  EXPECT_LE(name.size(), 255u);
  EXPECT_EQ(hv::core::write_temporary_target(name), long_name.substr(0, 200));
}

}  // namespace
