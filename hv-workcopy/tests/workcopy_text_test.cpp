/*
 * Pins down, with literal inputs and exact results, how three text helpers treat missing,
 * malformed and non-ASCII input.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "hv/cmd/workcopy/text_helpers.hpp"
#include "hv/core/json.hpp"

namespace hv::cmd {
namespace {

using hv::core::Json;
using hv::core::parse_json;

// The hash is cut to 12 characters, not bytes: fifteen two-byte "é" give twelve. A revision that
// is fractional, quoted or one past the int64 maximum is left out, while a missing or non-string
// hash shows as "-" after a revision.
TEST(ConfigRevisionLabel, RevisionAndHashPart) {
  const struct {
    const char* json;
    const char* label;
  } cases[] = {
      {R"({"revision": 12, "hash": "0123456789abcdef"})", "r12 0123456789ab"},
      {R"({"revision": 7})", "r7 -"},
      {R"({"revision": -3, "hash": "abc"})", "r-3 abc"},
      {R"({"revision": 9223372036854775807, "hash": 5})", "r9223372036854775807 -"},
      {R"({"revision": 9223372036854775808, "hash": "h"})", "h"},
      {R"({"revision": 1.5, "hash": "abcdef"})", "abcdef"},
      {R"({"revision": "4", "hash": "abcdef"})", "abcdef"},
      {R"({"hash": "ééééééééééééééé"})", "éééééééééééé"},
      {R"({})", "-"},
      {"null", "-"},
      {"[1, 2]", "-"},
  };
  for (const auto& c : cases) {
    // The JSON is streamed so that a failure names its row.
    EXPECT_EQ(config_revision_label(parse_json(c.json)), c.label) << c.json;
  }
}

TEST(EnvValue, FirstMatchingLineDecides) {
  const std::string text =
      "# comment\n"
      "HALVORN_URL= https://h:8444  \r\n"
      "  HALVORN_TOKEN=indented\n"
      "EMPTY=\n"
      "HALVORN_URL=second\n"
      "HALVORN_NAME_EXTRA=x\n"
      "LAST=no newline";
  // The first of two assignments wins, without its surrounding blanks and carriage return.
  EXPECT_EQ(env_value(text, "HALVORN_URL"), "https://h:8444");
  EXPECT_EQ(env_value(text, "HALVORN_TOKEN"), std::nullopt);
  // An empty value reads as absent.
  EXPECT_EQ(env_value(text, "EMPTY"), std::nullopt);
  // The name must match up to "=", so HALVORN_NAME_EXTRA does not answer for it.
  EXPECT_EQ(env_value(text, "HALVORN_NAME"), std::nullopt);
  EXPECT_EQ(env_value(text, "LAST"), "no newline");
  EXPECT_EQ(env_value(text, "MISSING"), std::nullopt);
  EXPECT_EQ(env_value("A=\xe2\x80\x83x y\xe2\x80\x83\n", "A"), "x y");  // EM SPACE trimmed
}

TEST(ObjectRefLabel, LowersTheKindOnly) {
  EXPECT_EQ(object_ref_label("Layer/web"), "layer:web");
  // Only the first slash separates; later ones stay.
  EXPECT_EQ(object_ref_label("Template/a/B"), "template:a/B");
  EXPECT_EQ(object_ref_label("RolloutPolicy"), "rolloutpolicy:");
  EXPECT_EQ(object_ref_label("ÄRGER/X"), "ärger:X");
  EXPECT_EQ(object_ref_label("İ/x"), "i\xcc\x87:x");  // full lower-casing: two code points
  EXPECT_EQ(object_ref_label(""), ":");
}

}  // namespace
}  // namespace hv::cmd
