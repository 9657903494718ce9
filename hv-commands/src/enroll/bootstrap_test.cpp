// The texts an enrollment answer turns into, the reading back of stored credentials, and the
// command line of `agent enroll`.
#include <gtest/gtest.h>

#include "enroll/enroll.hpp"
#include "hv/cmd/cli_def.hpp"
#include "hv/test/temp_tree.hpp"

namespace hv::cmd::enroll {
namespace {

using hv::cmd::testing::put;
using hv::cmd::testing::TempDir;

// Escaping, trimming and URL joining are all checked against one expected text. The value " i-1 "
// loses its outer spaces, "t&<1" becomes "t&amp;&lt;1", and both trailing slashes of the server
// URL go before the config path is added.
TEST(TelegrafPlist, WholeTextWithEscapingAndFallbacksFromEnv) {
  // The env text supplies all the plist's environment entries, in its own order. HALVORN_TLS_KEY
  // is carried over along with the token and the instance id.
  const Json answer{{"env", "TELEGRAF_CONTROLLER_TOKEN=t&<1\nHALVORN_INSTANCE_ID= i-1 \nHALVORN_TLS_KEY=/k.pem\n"},
                    {"token", ""},
                    {"watch_interval", ""}};
  // The comparison is exact, so a change in key order, indentation or line breaks in the generated
  // plist fails here even if the XML means the same.
  EXPECT_EQ(telegraf_launchd_plist(answer, "https://a:8444//", "/opt/t&t/telegraf"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
            "<plist version=\"1.0\">\n"
            "<dict>\n"
            "  <key>Label</key>\n"
            "  <string>io.halvorn.telegraf</string>\n"
            "  <key>ProgramArguments</key>\n"
            "  <array>\n"
            "    <string>/opt/t&amp;t/telegraf</string>\n"
            "    <string>--config</string>\n"
            "    <string>https://a:8444/agent/v1/telegraf/config</string>\n"
            "    <string>--config-url-watch-interval</string>\n"
            "    <string>1m</string>\n"
            "    <string>--config-url-retry-attempts</string>\n"
            "    <string>-1</string>\n"
            "  </array>\n"
            "  <key>EnvironmentVariables</key>\n"
            "  <dict>\n"
            "    <key>TELEGRAF_CONTROLLER_TOKEN</key>\n"
            "    <string>t&amp;&lt;1</string>\n"
            "    <key>HALVORN_INSTANCE_ID</key>\n"
            "    <string>i-1</string>\n"
            "    <key>HALVORN_TLS_KEY</key>\n"
            "    <string>/k.pem</string>\n"
            "  </dict>\n"
            "  <key>RunAtLoad</key>\n  <true/>\n  <key>KeepAlive</key>\n  <true/>\n"
            "  <key>ThrottleInterval</key>\n  <integer>10</integer>\n"
            "  <key>StandardOutPath</key>\n  <string>/Library/Logs/halvorn-telegraf.log</string>\n"
            "  <key>StandardErrorPath</key>\n  <string>/Library/Logs/halvorn-telegraf.log</string>\n"
            "</dict>\n</plist>\n");

  // No env and no token: an empty token entry, and exactly the two entries.
  const std::string bare = telegraf_launchd_plist(Json{{"watch_interval", "5m"}}, "https://a", "/t");
  // The searched text runs on to the closing dict tag, so a third entry after the instance id
  // would break the match.
  EXPECT_NE(bare.find("    <key>TELEGRAF_CONTROLLER_TOKEN</key>\n    <string></string>\n"
                      "    <key>HALVORN_INSTANCE_ID</key>\n    <string></string>\n  </dict>\n"),
            std::string::npos);
  EXPECT_NE(bare.find("<string>5m</string>"), std::string::npos);
}

TEST(TelegrafToken, ReadBackFromEnvAndPropertyList) {
  // With no env in the answer, the token field itself must reach the plist. The round trip shows
  // that the reader undoes the writer's escaping, for quotes as well as for & and angle brackets.
  const Json answer{{"token", "a&<b>\"'"}, {"instance_id", "i"}};
  EXPECT_EQ(existing_telegraf_token(telegraf_launchd_plist(answer, "https://a", "/t")), "a&<b>\"'");
  struct Case {
    std::string text;
    std::optional<std::string> token;
  };
  // An env line counts only if the name starts the line, and its value is trimmed, including the
  // carriage return of a CRLF file. In a property list the key must be followed by a string
  // element, and a value of blanks alone counts as no token.
  const std::vector<Case> cases = {
      {"X=1\nTELEGRAF_CONTROLLER_TOKEN= tok \r\n", "tok"},
      // An empty env line goes on to a property-list key later in the text.
      {"TELEGRAF_CONTROLLER_TOKEN=\n<key>TELEGRAF_CONTROLLER_TOKEN</key>\n  <string>p</string>", "p"},
      // "&amp;lt;" decodes to "&lt;", not to "<".
      {"<key>TELEGRAF_CONTROLLER_TOKEN</key><string>&amp;lt;</string>", "&lt;"},
      {"<key>TELEGRAF_CONTROLLER_TOKEN</key><string>  </string>", std::nullopt},
      {"<key>TELEGRAF_CONTROLLER_TOKEN</key><integer>1</integer>", std::nullopt},
      {" TELEGRAF_CONTROLLER_TOKEN=indented", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(existing_telegraf_token(c.text), c.token) << c.text;

  // The Vector reader takes what stands between "Bearer " and the closing quote, and the line may
  // be indented. With nothing between them it returns a present but empty value, not nullopt, so
  // callers have two cases to tell apart. The key is matched case-sensitively.
  EXPECT_EQ(existing_vector_token("[sources.x]\n  Authorization = \"Bearer hvv_1\"\n"), "hvv_1");
  EXPECT_EQ(existing_vector_token("Authorization = \"Bearer \"\n"), "");
  EXPECT_EQ(existing_vector_token("authorization = \"Bearer x\"\n"), std::nullopt);
}

TEST(TelegrafOutputForm, FormatOrPlistExtension) {
  struct Case {
    std::optional<std::string> out;
    std::optional<EnrollFormat> format;
    bool plist;
  };
  // An explicit format wins over the file name in both directions. Otherwise the whole extension
  // decides, ignoring case: ".plist" is a bare dotfile name without an extension, and "a.plists"
  // has a different one.
  const std::vector<Case> cases = {
      {"agent.PLIST", std::nullopt, true},
      {"dir/a.plist", EnrollFormat::Env, false},
      {"a.env", EnrollFormat::Plist, true},
      {std::nullopt, std::nullopt, false},
      {".plist", std::nullopt, false},
      {"a.plists", std::nullopt, false},
  };
  for (const Case& c : cases) {
    EnrollArgs a;
    if (c.out) a.out = *c.out;
    a.format = c.format;
    EXPECT_EQ(telegraf_wants_plist(a), c.plist) << c.out.value_or("-");
  }
}

TEST(UnixGroupId, FindsTheNamedGroupsNumber) {
  TempDir d;
  // Only the fourth line yields a number. "vectors" is not an exact name match, 4294967296 is 2^32
  // and one too large for 32 unsigned bits, and the third line has no id field. "+12" reads as 12,
  // and the later 13 is not reached.
  put(d.path() / "etc/group", "vectors:x:5:\nvector:x:4294967296:\nvector:x\nvector:x:+12:a,b\nvector:x:13:\n");
  EXPECT_EQ(unix_group_id(d.path(), "vector"), 12u);
  EXPECT_EQ(unix_group_id(d.path(), "logstash"), std::nullopt);
  EXPECT_EQ(unix_group_id(d.path() / "none", "vector"), std::nullopt);
  // A group file that is there but cannot be read is no missing one.
  put(d.path() / "bad/etc/group", "vector:x:\xff:\n");
  // The byte 0xff cannot occur in UTF-8 text. Throwing here keeps a damaged file distinct from the
  // nullopt of an absent file or group.
  EXPECT_THROW(unix_group_id(d.path() / "bad", "vector"), hv::Error);
}

TEST(VectorBootstrapUrl, TheProvidersUrlOnly) {
  struct Case {
    std::string text;
    std::optional<std::string> url;
  };
  // The url must be a quoted value in the provider table itself. Spaces inside the header brackets
  // and a comment after the value are accepted, while a url in another table, even the subtable
  // provider.request.headers, does not count.
  const std::vector<Case> cases = {
      {"[provider]\ntype = \"http\"\n  url = \"https://l:8444/agent/v1/vector/config\"  # x\n",
       "https://l:8444/agent/v1/vector/config"},
      {"[sinks.out]\nurl = \"https://elsewhere\"\n[provider]\ntype = \"http\"\n", std::nullopt},
      {"[ provider ]\nurl=\"https://a\"\n[provider.request.headers]\nurl = \"https://b\"\n", "https://a"},
      {"[provider]\nurl = https://unquoted\n", std::nullopt},
      {"Authorization = \"Bearer t\"\n", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(vector_bootstrap_url(c.text), c.url) << c.text;
}

TEST(EnrollmentAnswer, CredentialsAreRedactedForPrinting) {
  const Json answer{{"token", "s"}, {"env", "T=s"}, {"bootstrap", "b"}, {"environment", "e"}, {"instance_id", "i"}};
  // Redaction goes by key and replaces the whole value, so the env text is hidden entirely, not
  // just its token part.
  EXPECT_EQ(redacted_answer(answer), (Json{{"token", "<redacted>"},
                                           {"env", "<redacted>"},
                                           {"bootstrap", "<redacted>"},
                                           {"environment", "<redacted>"},
                                           {"instance_id", "i"}}));
  // Absent credentials are not added as redacted entries.
  EXPECT_EQ(redacted_answer(Json{{"instance_id", "i"}}), (Json{{"instance_id", "i"}}));
}

TEST(PlatformAgentEnv, ThreeLinesAndNoLineInjection) {
  // The numeric instance_id 3 is not converted to text, so its line stays without a value. Unlike
  // in the plist, the server URL keeps its trailing slash.
  EXPECT_EQ(platform_agent_env_text(Json{{"token", "t"}, {"instance_id", 3}}, "https://a:8444/"),
            "HALVORN_SERVER_URL=https://a:8444/\nHALVORN_AGENT_TOKEN=t\nHALVORN_INSTANCE_ID=\n");
  // Written as is, this token would end its line early and add EVIL=1 as a separate setting.
  EXPECT_THROW(platform_agent_env_text(Json{{"token", "t\nEVIL=1"}}, "https://a"), hv::Error);
}

TEST(AlloyServiceArguments, FlagsOnlyWhenAllAreStrings) {
  // The doubled backslash puts two characters, a backslash and a zero, between arguments. A real
  // NUL would end the string literal's text at "run".
  const std::string base = "run\\0C:/ProgramData/Halvorn/alloy/halvorn.alloy\\0--storage.path=C:/ProgramData/Halvorn/alloy/data";
  EXPECT_EQ(alloy_service_arguments(Json{{"flags", {"--a", "--b"}}}), base + "\\0--a\\0--b");
  // One non-string element drops the whole list, including the valid "--a", so the service never
  // gets a partial set of flags.
  EXPECT_EQ(alloy_service_arguments(Json{{"flags", Json::array({"--a", 1})}}), base);
  EXPECT_EQ(alloy_service_arguments(Json::object()), base);
}

// The command line of `agent enroll`.
EnrollArgs parse_enroll(std::vector<std::string> words, std::optional<std::string> env_token = std::nullopt) {
  // Callers pass only the words after `agent enroll`; the program name and both subcommands are
  // put in front here.
  words.insert(words.begin(), {"halvornctl", "agent", "enroll"});
  // The lookup replaces the process environment, so a token set on the machine running the tests
  // cannot change a result.
  const auto env = [&](const std::string& name) -> std::optional<std::string> {
    return name == "HALVORN_ENROLLMENT_TOKEN" ? env_token : std::nullopt;
  };
  const cli::ParseResult root = cli::parse(Cli::definition(), words, env);
  const cli::ParseResult& agent = *root.subcommand_result();
  return EnrollArgs::from_parse_result(*agent.subcommand_result());
}

// Returns the parser's message, or an empty string if the command line was accepted, so comparing
// with "" tests for refusal. Each refusal must also carry exit code 2.
std::string enroll_parse_error(std::vector<std::string> words) {
  try {
    parse_enroll(std::move(words));
    return "";
  } catch (const cli::ParseError& e) {
    EXPECT_EQ(e.exit_code(), 2);
    return e.message();
  }
}

TEST(EnrollCommandLine, ReadsArgumentsAndRefusesBadCombinations) {
  // No --token is given, so the token has to come from the environment. Both option spellings,
  // "--cert=c.pem" and "--key k.pem", are used.
  const EnrollArgs a = parse_enroll({"logstash", "--cert=c.pem", "--key", "k.pem", "--out", "o", "--reuse",
                                     "--root", "/mnt/h", "--ca-cert", "ca.pem", "--hostname", "h"},
                                    "hve_env");
  EXPECT_EQ(a.agent, EnrollKind::Logstash);
  EXPECT_EQ(a.token, "hve_env");
  EXPECT_EQ(a.cert, std::filesystem::path("c.pem"));
  EXPECT_TRUE(a.reuse);
  EXPECT_EQ(a.root, std::filesystem::path("/mnt/h"));
  EXPECT_EQ(parse_enroll({"vector", "--token", "t"}).root, std::filesystem::path("/"));

  EXPECT_NE(enroll_parse_error({"elastic-agent", "--token", "t"}), "");
  EXPECT_NE(enroll_parse_error({"vector"}), "");  // no token
  EXPECT_NE(enroll_parse_error({"telegraf", "--token", "t", "--format", "yaml"}), "");
  // --cert and --key require each other, and the message must name the one left out. --reuse needs
  // --out in the same way.
  EXPECT_NE(enroll_parse_error({"telegraf", "--token", "t", "--cert", "c"}).find("--key <KEY>"), std::string::npos);
  EXPECT_NE(enroll_parse_error({"telegraf", "--token", "t", "--key", "k"}).find("--cert <CERT>"), std::string::npos);
  EXPECT_NE(enroll_parse_error({"telegraf", "--token", "t", "--reuse"}).find("--out <OUT>"), std::string::npos);
}

}  // namespace
}  // namespace hv::cmd::enroll
