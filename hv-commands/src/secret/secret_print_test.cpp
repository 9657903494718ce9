/*
 * Checks the exact text of the secret, usage and catalog printers, including column widths, "-"
 * for gaps and blank lines between sections. Each case parses a JSON literal, runs one printer
 * against a Capture and compares what it collected. The large table covers text mode; the smaller
 * tests cover the result lines of setting a secret, JSON mode, the filter for runners with usage,
 * and the escaping of control characters. A change to a heading, a label or the spacing in the
 * printers has to be repeated in the expected texts here.
 */
#include <gtest/gtest.h>

#include <functional>

#include "hv/test/capture.hpp"
#include "secret/secret_print.hpp"

namespace {

using hv::cmd::CommandContext;
using hv::cmd::testing::Capture;
using hv::cmd::testing::json;
using hv::core::AgentKind;
using hv::core::Json;

using Print = std::function<void(const CommandContext&, const Json&)>;

// Makes a new Capture for each call, so no output of an earlier case can leak into the next.
// Capture is in text mode unless built with true.
std::string text_of(const Print& print, const char* value) {
  Capture cap;
  print(cap.ctx, json(value));
  return cap.text();
}

// Binds kind and version so that the four-argument printer fits the two-argument Print. The lambda
// copies the pointer and not the characters, so version must outlive it; the callers pass string
// literals.
Print catalog_detail(AgentKind kind, const char* version) {
  return [=](const CommandContext& ctx, const Json& plugin) {
    hv::cmd::print_catalog_plugin_detail(ctx, plugin, kind, version);
  };
}

TEST(SecretUsageCatalogPrinters, TextMode) {
  struct Case {
    const char* name;
    // One type holds both kinds of printer: those that take Json directly and those that take a
    // ListSource, which is made from the Json value at the call.
    Print print;
    const char* value;
    std::string text;
  };
  // Columns are as wide as their widest cell plus two spaces, and blanks at the end of a line are
  // cut: option "c" has an empty default and no description, so its line ends after the "-" of
  // REQUIRED. The cases come in pairs where a rule has two sides: created_at is converted to UTC
  // but ts is not, collects is null or filled, web domains are present or empty, and properties
  // are filled, empty or absent. The options are given as b, a, c, d and expected in name order.
  const Case cases[] = {
      {"secret list", hv::cmd::print_secret_list,
       R"({"items": [{"name": "db", "owner": "ops", "current_version": 3, "min_assurance": "tpm",
                      "referenced_by": {"spec_objects": ["layers/a"], "agents": 2}}, {"name": "x"}]})",
       "NAME  OWNER  CURRENT  MIN ASSURANCE  SPEC REFS  AGENTS\n"
       "db    ops    3        tpm            layers/a   2\n"
       "x     -      -        -              -          -\n"},
      {"secret without versions", hv::cmd::print_secret_detail,
       R"({"name": "db", "grant": {"matchLabels": {"env": "prod"}},
           "referenced_by": {"spec_objects": ["a", "b"]}})",
       "name:            db\n"
       "owner:           -\n"
       "description:     -\n"
       "min assurance:   -\n"
       "grant:           matchLabels=env=prod\n"
       "current version: -\n"
       "referenced by:   a,b\n"
       "agents:          -\n"
       "\n"
       "VERSION  STATE  BY  AT  COMMENT\n"},
      {"secret versions", hv::cmd::print_secret_detail,
       R"({"versions": [{"version": 1, "state": "current", "created_by": "ann",
                         "created_at": "2024-05-01T10:20:30.5+02:00", "comment": "rotate"}]})",
       "name:            -\n"
       "owner:           -\n"
       "description:     -\n"
       "min assurance:   -\n"
       "grant:           -\n"
       "current version: -\n"
       "referenced by:   -\n"
       "agents:          -\n"
       "\n"
       "VERSION  STATE    BY   AT                    COMMENT\n"
       "1        current  ann  2024-05-01T08:20:30Z  rotate\n"},
      {"deliveries keep ts", hv::cmd::print_secret_deliveries,
       R"({"items": [{"ts": "2024-05-01T10:20:30.5Z", "version": 2, "host": "h", "agent_id": "a",
                      "channel": "push", "assurance": "tpm"}]})",
       "TIME                    VERSION  HOST  AGENT  CHANNEL  ASSURANCE\n"
       "2024-05-01T10:20:30.5Z  2        h     a      push     tpm\n"},
      {"usage list", hv::cmd::print_usage_list,
       R"([{"host_name": "h1", "runner": {"usage": {"last_collection": "2024-05-01T10:20:30.5Z",
                                                     "products": ["mysql"], "error": null}}},
           {"host_name": "h2", "runner": {"usage": {}}}])",
       "HOST  COLLECTED               PRODUCTS  ERROR\n"
       "h1    2024-05-01T10:20:30.5Z  mysql     -\n"
       "h2    -                       -         -\n"
       "hosts collecting: 2\n"},
      {"usage list empty", hv::cmd::print_usage_list, "[]",
       "HOST  COLLECTED  PRODUCTS  ERROR\nhosts collecting: 0\n"},
      {"usage detail without settings", hv::cmd::print_usage_detail,
       R"({"host": "h1", "health": {}, "collects": null})", "h1 collects no usage\n"},
      {"usage detail", hv::cmd::print_usage_detail,
       R"({"host": "h1",
           "health": {"last_collection": "2024-05-01T10:20:30.5+02:00", "products": ["mysql"]},
           "collects": {"object": "Process", "interval": "1h", "port": 9100, "unmapped": false,
                        "products": [{"name": "mysql", "match": ["mysqld", "mariadbd"]}, {"name": "x"}],
                        "web": {"domains": ["a.example", "b.example"]}}})",
       "host:          h1\n"
       "object:        Process\n"
       "interval:      1h\n"
       "port:          9100\n"
       "unmapped:      no\n"
       "collected:     2024-05-01T08:20:30Z\n"
       "products seen: mysql\n"
       "error:         -\n"
       "\n"
       "products:\n"
       "  mysql mysqld, mariadbd\n"
       "  x \n"
       "\n"
       "web domains (nothing else is recorded):\n"
       "  a.example, b.example\n"},
      {"usage detail without web", hv::cmd::print_usage_detail,
       R"({"host": "h1", "collects": {"web": {"domains": []}}})",
       "host:          h1\n"
       "object:        -\n"
       "interval:      -\n"
       "port:          -\n"
       "unmapped:      -\n"
       "collected:     -\n"
       "products seen: -\n"
       "error:         -\n"
       "\n"
       "no web domains: no browser is observed\n"},
      {"catalog search", hv::cmd::print_catalog_plugin_list,
       R"({"items": [{"section": "inputs", "plugin": "cpu", "since": "1.0", "deprecated": false,
                      "description": "CPU"}]})",
       "SECTION  PLUGIN  SINCE  DEPRECATED  DESCRIPTION\n"
       "inputs   cpu     1.0    no          CPU\n"},
      {"catalog plugin", catalog_detail(AgentKind::Telegraf, "1.30"),
       R"({"section": "inputs", "plugin": "cpu", "description": "CPU", "since": "1.0",
           "schema": {"required": ["b"],
                      "properties": {"b": {"type": "string", "description": "first\r\nsecond"},
                                     "a": {"type": ["integer", "null"], "default": 10},
                                     "c": {"default": "", "type": "x"},
                                     "d": {"default": ["a"], "description": 5}}},
           "sample": "[[inputs.cpu]]\n  percpu = true"})",
       "plugin:      inputs.cpu (telegraf 1.30)\n"
       "description: CPU\n"
       "since:       1.0\n"
       "deprecated:  -\n"
       "\n"
       "options:\n"
       "  OPTION  TYPE          REQUIRED  DEFAULT  DESCRIPTION\n"
       "  a       integer,null  -         10\n"
       "  b       string        yes       -        first\n"
       "  c       x             -\n"
       "  d       -             -         [\"a\"]\n"
       "\n"
       "sample:\n"
       "[[inputs.cpu]]\n"
       "  percpu = true\n"},
      {"catalog plugin without schema, sample ending in a line end",
       catalog_detail(AgentKind::ElasticAgent, "8.1"),
       R"({"section": "inputs", "plugin": "log", "deprecated": true, "schema": {"properties": {}},
           "sample": "x\n"})",
       "plugin:      inputs.log (elastic-agent 8.1)\n"
       "description: -\n"
       "since:       -\n"
       "deprecated:  yes\n"
       "\n"
       "options:\n"
       "  OPTION  TYPE  REQUIRED  DEFAULT  DESCRIPTION\n"
       "\n"
       "sample:\n"
       "x\n"},
      {"catalog plugin without properties", catalog_detail(AgentKind::Vector, "0.40"),
       R"({"section": "sinks", "plugin": "s3", "sample": ""})",
       "plugin:      sinks.s3 (vector 0.40)\n"
       "description: -\n"
       "since:       -\n"
       "deprecated:  -\n"},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, and the case name tells which row failed.
  for (const Case& c : cases) EXPECT_EQ(text_of(c.print, c.value), c.text) << c.name;
}

// The two outcomes of setting a secret: a version written at once, or a value staged in a change
// set.
TEST(SecretUsageCatalogPrinters, SetResults) {
  // Both calls print to the same Capture, so the text compared below is their two lines in order.
  Capture cap;
  hv::cmd::print_secret_version_written(cap.ctx, json(R"({"version": 4})"), "db");
  // A null answer is enough here, since the text is built from the name and the change set alone.
  hv::cmd::print_secret_staged(cap.ctx, json("null"), "db", "CS-12");
  EXPECT_EQ(cap.text(), "db: version 4 written\ndb: value staged in CS-12; its merge writes it\n");

  // In JSON mode the same printer ignores name and change set and prints the answer, indented by
  // two spaces and closed by a line feed.
  Capture json_mode(true);
  hv::cmd::print_secret_staged(json_mode.ctx, json(R"({"ok": 1})"), "db", "CS-12");
  EXPECT_EQ(json_mode.text(), "{\n  \"ok\": 1\n}\n");
}

TEST(SecretUsageCatalogPrinters, UsageItemsKeepsRunnersWithUsage) {
  // Five runners, one for each form usage can take: an object, null, no runner at all, a runner
  // that is a string, and the number 0. Only "a" and "e" stay, in their order and with all their
  // fields, which shows that the test is for null and not for an empty or zero value.
  const Json answer = json(R"({"items": [
      {"host_name": "a", "runner": {"usage": {"products": []}}},
      {"host_name": "b", "runner": {"usage": null}},
      {"host_name": "c"},
      {"host_name": "d", "runner": "x"},
      {"host_name": "e", "runner": {"usage": 0}}]})");
  EXPECT_EQ(hv::cmd::usage_items(answer),
            json(R"([{"host_name": "a", "runner": {"usage": {"products": []}}},
                     {"host_name": "e", "runner": {"usage": 0}}])"));
  // An answer without items gives an empty array and not null, so print_usage_list can count it as
  // 0.
  EXPECT_EQ(hv::cmd::usage_items(json("{}")), Json::array());
}

// A sample is free text that goes to a terminal, where an escape sequence could change the title
// or the display.
TEST(SecretUsageCatalogPrinters, SampleControlCharactersAreEscaped) {
  EXPECT_EQ(text_of(catalog_detail(AgentKind::Alloy, "1"),
                    R"({"section": "s", "plugin": "p", "sample": "a\u001b]0;x\u0007\r\n\tb"})"),
            "plugin:      s.p (alloy 1)\n"
            "description: -\n"
            "since:       -\n"
            "deprecated:  -\n"
            "\n"
            "sample:\n"
            "a\\u{1b}]0;x\\u{7}\r\n\tb\n");
}

}  // namespace
