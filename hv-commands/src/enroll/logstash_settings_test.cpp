/*
 * Checks the text functions for Logstash's two settings files on small literal inputs. The YAML
 * tests pass a current file and one fixed block to update_logstash_yml and look at either the
 * refusal or the exact new text. The environment file tests cover the line filter by itself, the
 * filter over whole texts, the replacement of the block, and reading the URL and its key back.
 * Most tests loop over a table of cases and stream the input into the failure message, so that a
 * failing row can be told from the others.
 */
#include "enroll/logstash_settings.hpp"

#include <gtest/gtest.h>

namespace hv::cmd::enroll {
namespace {

// The block itself sets config.string, an owned key, at the top level. Accepted cases therefore
// also show that the ownership check looks at the operator's text and not at the block to be
// appended.
constexpr const char* kBlock = "# BEGIN halvorn\nconfig.string: x\n# END halvorn\n";
// The order and the ", " separators are part of the expected refusal for both nested maps, so a
// key added to the owned list must be added here in the same place.
const std::string kOwned = "path.config, config.string, config.reload.automatic, config.reload.interval, config.support_escapes";

// An owned key counts only when it starts its line, bare or in either kind of quotes, with spaces
// allowed before the colon. Indented, commented or trailing mentions are accepted.
TEST(LogstashYml, RefusesWhatThePlatformOwnsAtTheTopLevel) {
  struct Case {
    std::string yml;
    std::string refusal;  // empty: accepted
  };
  const std::string owned_set = " is set in logstash.yml; remove it, Halvorn sets it";
  const std::vector<Case> cases = {
      {"path.config: /etc/x\n", "path.config" + owned_set},
      {"  path.config: /etc/x\n", ""},
      {"# path.config: /etc/x\n", ""},
      {"\"path.config\": /etc/x\n", "path.config" + owned_set},
      {"'config.reload.automatic': true\n", "config.reload.automatic" + owned_set},
      {"config.support_escapes   : true\n", "config.support_escapes" + owned_set},
      {"path:\n  config: /x\n",
       "logstash.yml has a nested path: map; write its settings flat (path.…) so Halvorn can own " + kOwned},
      {"config:\n  string: x\n",
       "logstash.yml has a nested config: map; write its settings flat (config.…) so Halvorn can own " + kOwned},
      {"pipeline.workers: 2 # unlike config.string: here\n", ""},
      {"no colon here\n\tpath.config: indented by a tab\n", ""},
      // An owned key inside the old block is no obstacle: the block goes first.
      {"a: 1\n# BEGIN halvorn\npath.config: /old\n# END halvorn\n", ""},
  };
  for (const Case& c : cases) {
    const LogstashYmlUpdate u = update_logstash_yml(c.yml, kBlock);
    if (c.refusal.empty()) {
      // The resulting text is compared in the next test; here an unexpected refusal is streamed so
      // that its reason shows.
      EXPECT_TRUE(u.text.has_value()) << c.yml << u.refusal;
    } else {
      EXPECT_FALSE(u.text.has_value()) << c.yml;
      EXPECT_EQ(u.refusal, c.refusal) << c.yml;
    }
  }
}

// "a: 1" first gains its line feed, then the empty line, while "a: 1\n\n" already ends in an empty
// line and gets no second one. An empty file receives the block alone.
TEST(LogstashYml, SeparatesTheBlockByOneEmptyLine) {
  struct Case {
    const char* yml;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"", kBlock},
      {"a: 1", std::string("a: 1\n\n") + kBlock},
      {"a: 1\n\n", std::string("a: 1\n\n") + kBlock},
      {"a: 1\r\nb: 2\r\n", std::string("a: 1\nb: 2\n\n") + kBlock},
      // The old block is replaced; an end marker outside a block stays.
      {"a: 1\n# BEGIN halvorn v1\nold: 1\n# END halvorn\n# END halvorn\n",
       std::string("a: 1\n# END halvorn\n\n") + kBlock},
      // A begin marker without an end drops the rest of the file.
      {"a: 1\n# BEGIN halvorn\nb: 2\n", std::string("a: 1\n\n") + kBlock},
      // An indented marker is an ordinary line.
      {" # BEGIN halvorn\n", std::string(" # BEGIN halvorn\n\n") + kBlock},
  };
  // A refusal leaves no text, so the placeholder makes it show up as an ordinary mismatch.
  for (const Case& c : cases) EXPECT_EQ(update_logstash_yml(c.yml, kBlock).text.value_or("<refused>"), c.want) << c.yml;
}

TEST(LogstashEnvFile, KeepsTheOperatorsLinesAndDropsManagedAssignments) {
  const char* env = "HALVORN_CONFIG_URL=https://a/agent/v1/logstash/hvl_1/pipeline.conf\n";
  // Both stray assignments and the old block go, and the new text follows FOO=1 directly, without
  // the empty line that logstash.yml gets.
  EXPECT_EQ(replace_managed_block("FOO=1\nexport RUBYOPT=-W0\nSSL_CERT_FILE=/x\n# BEGIN halvorn\nHALVORN_CONFIG_URL=old\n"
                                  "# END halvorn\n",
                                  env),
            std::string("FOO=1\n") + env);

  struct Case {
    const char* line;
    bool unmanaged;
  };
  // The rows pin an exact match: "export " is stripped with a single space, so after "export
  // RUBYOPT=x" loses it a space still precedes the name and the line is kept. The name is
  // case-sensitive and must be followed at once by "=".
  const std::vector<Case> cases = {
      {"RUBYOPT=-W0", false},
      {"  export RUBYOPT=-W0", false},
      {"\texport SSL_CERT_FILE=/etc/ssl/ca.pem", false},
      {"export export HALVORN_CONFIG_URL=x", false},
      {"\u2003RUBYOPT=x", false},  // Unicode white space counts as leading white space
      {"export  RUBYOPT=x", true},
      {"export\tRUBYOPT=x", true},
      {"RUBYOPT =x", true},
      {"rubyopt=x", true},
      {"#RUBYOPT=x", true},
      {"RUBYOPT", true},
      {"HALVORN_CONFIG_URL_EXTRA=1", true},
      {"HALVORN_CONFIG_URLX=1", true},
  };
  for (const Case& c : cases) EXPECT_EQ(is_unmanaged_env_line(c.line), c.unmanaged) << c.line;
}

TEST(LogstashEnvFile, LinesComeOutEndedByLineFeeds) {
  struct Case {
    const char* in;
    const char* out;
  };
  // A carriage return disappears only right before a line feed; the lone one in "X=1\rY=2" neither
  // splits the line nor is dropped.
  const std::vector<Case> cases = {
      {"", ""},
      {"RUBYOPT=1\nSSL_CERT_FILE=2", ""},
      {"JAVA_HOME=/opt/jdk\r\nLS_HEAP_SIZE=1g", "JAVA_HOME=/opt/jdk\nLS_HEAP_SIZE=1g\n"},
      {"A=1\n\nB=2\n", "A=1\n\nB=2\n"},
      {"X=1\rY=2\n", "X=1\rY=2\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(keep_unmanaged_env_lines(c.in), c.out) << c.in;
}

TEST(LogstashEnvFile, ConfigUrlAndInstanceKeyReadBack) {
  EXPECT_EQ(env_file_config_url("# BEGIN halvorn\n   HALVORN_CONFIG_URL=https://a/x/hvl_abc/pipeline.conf   \n"),
            "https://a/x/hvl_abc/pipeline.conf");
  // An empty value is still a value: the result is an empty string, distinct from the nullopt of a
  // text without the line.
  EXPECT_EQ(env_file_config_url("HALVORN_CONFIG_URL=\n"), "");
  // Reading is stricter than filtering: a line with "export " is managed for
  // is_unmanaged_env_line, yet yields no URL here.
  EXPECT_EQ(env_file_config_url("export HALVORN_CONFIG_URL=https://a\n"), std::nullopt);

  struct Case {
    const char* url;
    std::optional<std::string> key;
  };
  // The prefix alone is enough, and neither scheme nor host is required, as "hvl_/pipeline.conf"
  // shows.
  const std::vector<Case> cases = {
      {"https://a/agent/v1/logstash/hvl_abc/pipeline.conf", "hvl_abc"},
      {"hvl_/pipeline.conf", "hvl_"},
      {"https://a/agent/v1/logstash/abc/pipeline.conf", std::nullopt},
      {"https://a/agent/v1/logstash//pipeline.conf", std::nullopt},
      {"https://a/agent/v1/logstash/hvl_abc/other.conf", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(logstash_url_instance_key(c.url), c.key) << c.url;
}

}  // namespace
}  // namespace hv::cmd::enroll
