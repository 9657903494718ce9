/*
 * Pins how small helpers treat absent, empty and malformed values when command data is turned into
 * text or JSON. Most of them pass nullopt through, while a few replace it with a default, such as
 * "unowned" for an owner or false for an extension check. Invalid UTF-8 is either rejected as
 * nullopt or replaced by U+FFFD, depending on the helper.
 */
#include "hv/cmd/handler_values.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace hv::cmd {
namespace {

using hv::core::Json;

TEST(HandlerValues, SelectorToJsonOpt) {
  EXPECT_FALSE(selector_to_json_opt(std::nullopt).has_value());
  const auto json = selector_to_json_opt(hv::core::parse_selector_text("env=prod"));
  ASSERT_TRUE(json.has_value());
  EXPECT_EQ(*json, hv::core::selector_to_json(hv::core::parse_selector_text("env=prod")));
}

TEST(HandlerValues, OwnerAndSmallOptionals) {
  EXPECT_EQ(owner_or_unowned(std::nullopt), "unowned");
  // An empty owner is a value of its own; the default applies just to nullopt.
  EXPECT_EQ(owner_or_unowned(""), "");
  EXPECT_EQ(owner_or_unowned("web"), "web");
  EXPECT_EQ(clone_str_opt(std::nullopt), std::nullopt);
  EXPECT_EQ(clone_str_opt("x"), "x");
  EXPECT_EQ(u16_to_string_opt(std::nullopt), std::nullopt);
  // Zero must not be taken for a missing value, and 65535 is the largest number 16 bits can hold.
  EXPECT_EQ(u16_to_string_opt(0), "0");
  EXPECT_EQ(u16_to_string_opt(65535), "65535");
}

TEST(HandlerValues, TelegrafEnvText) {
  // Text that is already there is returned as it is, and the JSON answer is ignored.
  EXPECT_EQ(telegraf_env_text("READY=1\n", Json::parse(R"({"token":"t"})")), "READY=1\n");
  EXPECT_EQ(telegraf_env_text(std::nullopt, Json::parse(R"({"token":"tok","instance_id":"i-1"})")),
            "TELEGRAF_CONTROLLER_TOKEN=tok\nHALVORN_INSTANCE_ID=i-1\n");
  EXPECT_EQ(telegraf_env_text(std::nullopt, Json::parse(R"({"token":"tok"})")),
            "TELEGRAF_CONTROLLER_TOKEN=tok\nHALVORN_INSTANCE_ID=\n");
  // A value that is missing or not a string becomes empty, but both lines are still written. The
  // same holds for an answer that is not an object.
  EXPECT_EQ(telegraf_env_text(std::nullopt, Json::parse(R"({"token":5,"instance_id":null})")),
            "TELEGRAF_CONTROLLER_TOKEN=\nHALVORN_INSTANCE_ID=\n");
  EXPECT_EQ(telegraf_env_text(std::nullopt, Json::parse("[]")), "TELEGRAF_CONTROLLER_TOKEN=\nHALVORN_INSTANCE_ID=\n");
}

TEST(HandlerValues, TelegrafEnvTextRefusesLineBreaksAndNul) {
  // The env text has one variable per line, so a line feed inside the token would begin another
  // variable, here EVIL. The NUL case passes an explicit length of 3, because otherwise the string
  // would end at the NUL.
  const std::vector<Json> answers = {
      Json{{"token", "t\nEVIL=1"}, {"instance_id", "i"}},
      Json{{"token", "t"}, {"instance_id", "i\r"}},
      Json{{"token", std::string("t\0x", 3)}, {"instance_id", "i"}},
  };
  for (const auto& answer : answers) {
    EXPECT_THROW(telegraf_env_text(std::nullopt, answer), hv::Error) << answer.dump();
  }
}

TEST(HandlerValues, UppercaseOpt) {
  // Some literals are split because a hex escape takes every hex digit that follows: without the
  // gap, the e after \x9F would become part of the escape. The last row shows an invalid byte
  // turning into U+FFFD.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"warn", "WARN"},
      {"stra\xC3\x9F" "e", "STRASSE"},
      {"\xC5\x89", "\xCA\xBCN"},                     // ŉ becomes two characters
      {"\xCE\x90", "\xCE\x99\xCC\x88\xCC\x81"},      // ΐ becomes three
      {"i", "I"},                                      // no locale tailoring
      {"", ""},
      {"a\xFF", "A\xEF\xBF\xBD"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(uppercase_opt(in), out) << in;
  EXPECT_EQ(uppercase_opt(std::nullopt), std::nullopt);
  // Text that only grows: every character triples.
  std::string many;
  // Each character grows from two bytes to six, so 200 bytes of input give 600 of output. A result
  // buffer sized from the input would be too small.
  std::string expected;
  for (int i = 0; i < 100; ++i) {
    many += "\xCE\x90";
    expected += "\xCE\x99\xCC\x88\xCC\x81";
  }
  EXPECT_EQ(uppercase_opt(many), expected);
}

TEST(HandlerValues, TryMonitorJson) {
  EXPECT_EQ(try_monitor_json(std::nullopt, {"tests/a.toml"}), std::nullopt);
  const auto json = try_monitor_json("monitors/a.toml", {"/w/tests/a.toml", "/w/monitors/a.toml"});
  ASSERT_TRUE(json.has_value());
  EXPECT_EQ(hv::core::to_compact_json(*json), R"({"file":"/w/monitors/a.toml","path":"monitors/a.toml"})");
  // With a single path in the list the object is still produced, but its file is null.
  const auto short_list = try_monitor_json("m", {"only"});
  ASSERT_TRUE(short_list.has_value());
  EXPECT_TRUE((*short_list).at("file").is_null());
}

TEST(HandlerValues, Extensions) {
  EXPECT_EQ(utf8_opt("csv"), "csv");
  EXPECT_EQ(utf8_opt("c\xFFv"), std::nullopt);
  EXPECT_EQ(utf8_opt(std::nullopt), std::nullopt);
  struct Case {
    std::optional<std::string_view> ext;
    bool csv;
  };
  // The comparison ignores case but needs the whole extension, so neither "csvx" nor "cs" passes.
  const std::vector<Case> cases = {{"csv", true}, {"CSV", true}, {"cSv", true}, {"csvx", false},
                                   {"cs", false}, {"", false},   {std::nullopt, false}};
  for (const auto& c : cases) EXPECT_EQ(is_csv_extension(c.ext), c.csv) << c.ext.value_or("(none)");
  EXPECT_FALSE(is_csv_extension(utf8_opt("\xFF" "csv")));
}

TEST(HandlerValues, AbsolutePathOpt) {
  EXPECT_EQ(absolute_path_opt("/work", std::nullopt), std::nullopt);
  // A relative path is joined to the base and an absolute one ignores it; in both cases "." and
  // ".." are resolved. In the last check the invalid byte is replaced by U+FFFD.
  EXPECT_EQ(absolute_path_opt("/work", std::filesystem::path("certs/../tls.pem")), "/work/tls.pem");
  EXPECT_EQ(absolute_path_opt("/work", std::filesystem::path("/etc/./tls/key.pem")), "/etc/tls/key.pem");
  EXPECT_EQ(absolute_path_opt("/work", std::filesystem::path("k\xFF.pem")), "/work/k\xEF\xBF\xBD.pem");
}

}  // namespace
}  // namespace hv::cmd
