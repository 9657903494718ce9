/*
 * Checks the rules for label keys, label values, slugs and object names, then the tables that tie
 * the agent and spec kinds to their texts. The name tests run a table of inputs, with lengths at
 * the limit and one past it, through each predicate. The kind tests go from enum value to text and
 * back, so a kind that is added or moved must be changed here in the same place. The last test
 * fixes the messages for unknown names.
 */
#include <gtest/gtest.h>

#include "hv/core/kinds.hpp"

namespace {

using namespace hv::core;

// Takes a string and not a single char, so that a character of several bytes can be repeated
// whole.
std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// A key has 1 to 128 characters, lower case, and both its first and last must be a letter or a
// digit, so "a/" and "_a" fail though both marks are allowed inside.
TEST(Kinds, LabelKeys) {
  const std::pair<std::string, bool> cases[] = {
      {"a", true},
      {"app.kubernetes.io/name", true},
      {"a_b-c.d/e9", true},
      {"0", true},
      {repeat("a", 128), true},
      {"", false},
      {repeat("a", 129), false},
      {"-a", false},
      {"a-", false},
      {"a/", false},
      {"_a", false},
      {"Env", false},
      {"a b", false},
      {"\xC3\xA9", false},
  };
  for (const auto& [key, valid] : cases) {
    SCOPED_TRACE(key);
    EXPECT_EQ(is_valid_label_key(key), valid);
    // The check gives a message exactly when the predicate says no; an empty optional means the
    // key is valid.
    EXPECT_EQ(check_label_key(key).has_value(), !valid);
  }
  EXPECT_EQ(check_label_key("").value(), "invalid label key \"\"");
  EXPECT_EQ(check_label_key("Env").value(), "invalid label key \"Env\"");
  // The tab appears as an escape in the message, so a refused key can't break the line it is
  // printed on.
  EXPECT_EQ(check_label_key("a\tb").value(), "invalid label key \"a\\tb\"");
}

// Length is counted in characters: 256 times é is 512 bytes and still fits. Control characters are
// refused, including U+0080 to U+009F, of which both bytes must be looked at: C2 9F fails while C2
// A0 passes.
TEST(Kinds, LabelValues) {
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {repeat("\xC3\xA9", 256), true},  // 256 characters, 512 bytes
      {repeat("a", 256), true},
      {repeat("a", 257), false},
      {repeat("\xC3\xA9", 257), false},
      {"a\tb", false},
      {"a\nb", false},
      {std::string("a\0b", 3), false},
      {"\x7F", false},
      {"\xC2\x85", false},   // U+0085
      {"\xC2\x9F", false},   // U+009F
      {"\xC2\xA0", true},    // U+00A0
      {"\xF0\x9F\x98\x80 ok", true},
  };
  for (const auto& [value, valid] : cases) {
    SCOPED_TRACE(value);
    EXPECT_EQ(is_valid_label_value(value), valid);
  }
}

// Unlike a label key, a slug may end with a hyphen. It takes no dots or underscores and at most 63
// characters.
TEST(Kinds, Slugs) {
  const std::pair<std::string, bool> cases[] = {
      {"a", true},         {"0", true},         {"team-a", true},   {"a-", true},
      {repeat("a", 63), true}, {"", false},     {"-a", false},      {"Team", false},
      {"a_b", false},      {repeat("a", 64), false}, {"a.b", false},
  };
  for (const auto& [slug, valid] : cases) {
    SCOPED_TRACE(slug);
    EXPECT_EQ(is_valid_slug(slug), valid);
  }
}

// The rule depends on the kind. Secrets take letters of either case, digits and underscores, and
// 300 characters still pass, while a layer name is lower case, may hold dots and hyphens inside
// and ends at 253.
TEST(Kinds, ObjectNames) {
  const std::tuple<SpecKind, std::string, bool> cases[] = {
      {SpecKind::Layer, "web.prod-1", true},
      {SpecKind::Layer, "a", true},
      {SpecKind::Layer, repeat("a", 253), true},
      {SpecKind::Layer, repeat("a", 254), false},
      {SpecKind::Layer, "Web", false},
      {SpecKind::Layer, ".web", false},
      {SpecKind::Layer, "web.", false},
      {SpecKind::Layer, "-web", false},
      {SpecKind::Layer, "web_1", false},
      {SpecKind::Layer, "", false},
      {SpecKind::Environment, "prod", true},
      {SpecKind::Secret, "DB_PASSWORD", true},
      {SpecKind::Secret, "x", true},
      {SpecKind::Secret, "_", true},
      {SpecKind::Secret, repeat("a", 300), true},
      {SpecKind::Secret, "db-password", false},
      {SpecKind::Secret, "", false},
  };
  for (const auto& [kind, name, valid] : cases) {
    SCOPED_TRACE(std::string(spec_kind_text(kind)) + " " + name);
    EXPECT_EQ(is_valid_object_name(kind, name), valid);
  }
  EXPECT_TRUE(is_identifier_word("Db_1"));
  EXPECT_FALSE(is_identifier_word(""));
  EXPECT_FALSE(is_identifier_word("a-b"));
}

TEST(Kinds, AgentKindsInOrderAndRoundTrip) {
  const std::vector<std::string> texts = {"telegraf", "elastic-agent", "halvorn-agent",
                                          "vector",   "logstash",      "alloy"};
  // The sizes are asserted first because the loop uses one index for both lists.
  ASSERT_EQ(kAgentKinds.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const AgentKind k = kAgentKinds[i];
    // The enum value must equal its place in the list, so reordering only one of them fails here.
    EXPECT_EQ(static_cast<std::size_t>(k), i);
    EXPECT_EQ(agent_kind_text(k), texts[i]);
    EXPECT_EQ(parse_agent_kind(texts[i]), k);
    EXPECT_EQ(agent_kind_to_json(k), Json(texts[i]));
  }
  EXPECT_EQ(parse_agent_kind("elastic-agent"), AgentKind::ElasticAgent);
}

// The texts are case-sensitive and each kind has its own directory, which ends with a slash and
// may be nested, as for the two policy kinds.
TEST(Kinds, SpecKindsInOrderWithDirectories) {
  const std::vector<std::pair<std::string, std::string>> table = {
      {"Layer", "layers/"},           {"Route", "routes/"},
      {"Secret", "secrets/"},         {"Test", "tests/"},
      {"TestModule", "test-modules/"}, {"Monitor", "monitors/"},
      {"Suite", "suites/"},           {"Usage", "usage/"},
      {"Workload", "workloads/"},     {"RolloutPolicy", "policies/rollout/"},
      {"ApprovalPolicy", "policies/approval/"}, {"Settings", "settings/"},
      {"Placement", "placements/"},   {"Template", "templates/"},
      {"Targets", "targets/"},        {"Pipeline", "pipelines/"},
      {"Attachment", "attachments/"}, {"Environment", "environments/"},
  };
  ASSERT_EQ(kSpecKinds.size(), table.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    const SpecKind k = kSpecKinds[i];
    EXPECT_EQ(static_cast<std::size_t>(k), i);
    EXPECT_EQ(spec_kind_text(k), table[i].first);
    EXPECT_EQ(parse_spec_kind(table[i].first), k);
    EXPECT_EQ(spec_kind_directory(k), table[i].second);
  }
}

// The calls are wrapped so that each throws inside the try block below. Parsing and reading a
// variant word the same fault differently: the first quotes the name with escapes, the second
// lists the accepted kinds in their order.
TEST(Kinds, UnknownKindMessages) {
  const std::pair<std::function<void()>, std::string> cases[] = {
      {[] { (void)parse_agent_kind("Telegraf"); }, "unknown AgentKind \"Telegraf\""},
      {[] { (void)parse_agent_kind(""); }, "unknown AgentKind \"\""},
      {[] { (void)parse_spec_kind("layer"); }, "unknown SpecKind \"layer\""},
      {[] { (void)parse_spec_kind("Testmodule"); }, "unknown SpecKind \"Testmodule\""},
      {[] { (void)parse_spec_kind("Layer\n"); }, "unknown SpecKind \"Layer\\n\""},
      {[] { (void)agent_kind_from_variant("fluentd"); },
       "unknown variant `fluentd`, expected one of `telegraf`, `elastic-agent`, `halvorn-agent`, "
       "`vector`, `logstash`, `alloy`"},
  };
  for (const auto& [call, message] : cases) {
    SCOPED_TRACE(message);
    try {
      call();
      ADD_FAILURE() << "accepted";
    } catch (const hv::Error& e) {
      EXPECT_EQ(e.message(), message);
    }
  }
  EXPECT_EQ(parse_spec_kind("TestModule"), SpecKind::TestModule);
  EXPECT_EQ(agent_kind_from_variant("alloy"), AgentKind::Alloy);
}

}  // namespace
