/*
 * Checks how the YAML text of one Filebeat or Winlogbeat configuration becomes instances, secret
 * names and warnings. The convert helper passes a text to convert_beats_config and bundles the
 * returned config with the warnings filled in on the way; error_of does the same for texts that
 * must be refused. Input files are handed over as pairs of name and text, so the tests create no
 * files on disk. Many expectations compare compact JSON or the whole warning list, so a change of
 * key order, warning order or wording shows up here as a failure.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "hv/core/error.hpp"
#include "hv/core/json.hpp"
#include "hv/elastic/import.hpp"
#include "support.hpp"

namespace {

using hv::core::Json;
using hv::core::to_compact_json;
using namespace hv::elastic;
using Strings = std::vector<std::string>;

// Keeps the two results together: the config is the return value of the conversion, while the
// warnings come back through its last parameter.
struct Converted {
  ConvertedConfig config;
  Strings warnings;
};

// The defaults describe a lone filebeat.yml without input files. The file name matters even though
// nothing is opened: it labels the warnings, and the imported-filebeat output name follows it. An
// exception passes straight through, so a text that must fail goes through error_of instead.
Converted convert(const std::string& text, const std::string& name = "filebeat.yml",
                  bool several = false, Beat beat = Beat::filebeat,
                  std::vector<std::pair<std::string, std::string>> inputs = {}) {
  Converted c;
  c.config = convert_beats_config(beat, BeatsConfig{name, text, std::move(inputs)}, several,
                                  c.warnings);
  return c;
}

// Returns the keys in the order the JSON object iterates them, which is sorted by key and not the
// order of the entries in the configuration. Expected lists have to be written in that sorted
// order.
Strings keys(const Json& instances) {
  Strings out;
  for (const auto& [key, value] : instances.items()) out.push_back(key);
  return out;
}

// Reads the first stream only, since the tests that call it expect one stream for each input. The
// key has to be present, which is why InputIds asserts it first.
std::string stream_id(const Converted& c, const std::string& key) {
  return c.config.instances.at(key).at("options").at("streams")[0].at("id").get<std::string>();
}

// A text that converts although it should fail gives "(converted)", so the comparison in the
// calling test fails with a readable value. Only hv::Error is caught; another exception type would
// reach the test framework and fail the test there.
std::string error_of(const std::string& text, const std::string& name = "filebeat.yml") {
  try {
    convert(text, name);
  } catch (const hv::Error& e) {
    return e.full();
  }
  return "(converted)";
}

// One input from end to end. The id "App Logs" becomes app-logs in the key, and the stream id puts
// the type in front of it. The global tags turn into a processor on the instance, and use_output
// names the route made from the output of filebeat.yml.
TEST(ConvertBeatsConfig, ExampleInstance) {
  const Converted c = convert(R"(
output.elasticsearch: {hosts: [es]}
tags: [web]
filebeat.inputs:
  - type: filestream
    id: App Logs
    paths: [/a/*.log]
)");
  EXPECT_EQ(to_compact_json(c.config.instances),
            R"({"inputs.app-logs":{"options":{"processors":[{"add_tags":{"tags":["web"]}}],)"
            R"("streams":[{"id":"filestream-app-logs","paths":["/a/*.log"]}],)"
            R"("type":"filestream","use_output":"imported-filebeat"}}})");
  // An output is present and every setting has a place in the result, so not even the note about a
  // missing output may appear.
  EXPECT_EQ(c.warnings, Strings{});
}

// The key comes from the id, else the name, else the type with the position of the entry. The
// entry under test is always the second one, so a fallback ends in 2.
TEST(ConvertBeatsConfig, InputIds) {
  struct Case {
    const char* second;  // the second entry of filebeat.inputs
    const char* name;
    // True when the configuration is one of several, in which case the file name is put in front
    // of the input's own name: App Logs in web-01.yml gives web-01-app-logs.
    bool several;
    const char* key;
    const char* stream;
  };
  // An entry without a type counts as log: its fallback key is log-2, though its stream id already
  // says filestream. An id that leaves no usable characters falls back to log-2, and so does the
  // number 7, even with a name beside it. A type of '***' leaves nothing for the key either, which
  // becomes input-2, while the stream id keeps the type as written. The same holds for
  // http_endpoint, whose underscore turns into a dash in the key only.
  const Case cases[] = {
      {"{paths: [/x]}", "filebeat.yml", false, "inputs.log-2", "filestream-log-2"},
      {"{id: App Logs}", "filebeat.yml", false, "inputs.app-logs", "filestream-app-logs"},
      {"{id: '***'}", "filebeat.yml", false, "inputs.log-2", "filestream-log-2"},
      {"{id: App Logs}", "web-01.yml", true, "inputs.web-01-app-logs",
       "filestream-web-01-app-logs"},
      {"{id: 7, name: named}", "filebeat.yml", false, "inputs.log-2", "filestream-log-2"},
      {"{name: named}", "filebeat.yml", false, "inputs.named", "filestream-named"},
      {"{type: http_endpoint}", "filebeat.yml", false, "inputs.http-endpoint-2",
       "http_endpoint-http-endpoint-2"},
      {"{type: '***'}", "filebeat.yml", false, "inputs.input-2", "***-input-2"},
  };
  for (const Case& c : cases) {
    // The tcp entry in front has an id of its own, so it can't clash with the entry under test and
    // only moves that one to position 2.
    const Converted out = convert(std::string("filebeat.inputs:\n  - {type: tcp, id: first}\n  - ") +
                                      c.second + "\n",
                                  c.name, c.several);
    // The assertion ends the whole test when the key is missing, because stream_id below needs it.
    // The message prints the instances that were made instead.
    ASSERT_TRUE(out.config.instances.contains(c.key)) << c.second << " "
                                                      << to_compact_json(out.config.instances);
    EXPECT_EQ(stream_id(out, c.key), c.stream) << c.second;
  }
}

// Positions count the entries as they stand in the list, from 1, whether or not an entry is
// imported. The text entry at position 2 is skipped, yet the next one is still log-3, and the
// disabled one after it is udp-4.
TEST(ConvertBeatsConfig, SkippedInputsKeepTheirPosition) {
  const Converted c = convert(R"(
filebeat.inputs:
  - {type: tcp, id: t}
  - just text
  - {paths: [/x], index: idx}
  - {type: udp, enabled: false}
  - {type: udp, id: "on", enabled: "True"}  # a plain on would be true
  - {type: s3, id: s}
  - {type: Log, id: cap}
)");
  // Five of the seven entries remain: the plain text and the disabled udp input are gone. The list
  // is sorted by key, so cap comes first although it is last in the configuration.
  EXPECT_EQ(keys(c.config.instances),
            (Strings{"inputs.cap", "inputs.log-3", "inputs.on", "inputs.s", "inputs.t"}));
  // The note about the output comes first, then the inputs follow in list order. One input can
  // bring several notes, as log-3 does for its index and its conversion. Types are compared with
  // their case: Log is not taken for log, so it is neither converted nor renamed.
  EXPECT_EQ(c.warnings,
            (Strings{
                "filebeat.yml: no output imported; attach a route to the layer",
                "filebeat.yml: input 2 is not a table; skipped",
                "filebeat.yml: input log-3: index is not imported: Elastic Agent writes data "
                "streams",
                "filebeat.yml: input log-3: log converted to filestream; files are read again "
                "from the start unless their state is migrated",
                "filebeat.yml: input udp-4 is disabled; not imported",
                "filebeat.yml: input s: input type s3 kept as is; Elastic Agent may not run it",
                "filebeat.yml: input cap: input type Log kept as is; Elastic Agent may not run it",
            }));
  // The enabled setting only decides whether the input is imported. The text "True" lets it
  // through, and the setting is then left out of the stream.
  EXPECT_FALSE(c.config.instances.at("inputs.on").at("options").at("streams")[0].contains("enabled"));
  // Without an imported output there is no route to name, so the option is absent and not merely
  // null.
  EXPECT_FALSE(c.config.instances.at("inputs.t").at("options").contains("use_output"));
}

// A quoted 'false' is text in YAML, not a boolean, and still has to switch the input off. The
// second input shows that only the entry itself is dropped.
TEST(ConvertBeatsConfig, EnabledFalseAsTextDisablesTheInput) {
  const Converted c = convert("filebeat.inputs:\n  - {type: tcp, id: a, enabled: 'false'}\n"
                              "  - {type: tcp, id: b}\n");
  EXPECT_EQ(keys(c.config.instances), Strings{"inputs.b"});
  EXPECT_EQ(c.warnings.back(), "filebeat.yml: input a is disabled; not imported");
}

// Covers YAML readings where a stricter or newer reader would differ: yes, no, on and off as
// booleans, merge keys, and a list under an older setting name.
TEST(ConvertBeatsConfig, ReadAsTheBeatsReadTheirYaml) {
  struct Case {
    const char* name;
    const char* text;
    Strings keys;
    const char* last_warning;
  };
  // In the merge case both inputs take type, host and enabled: off from the base mapping. Input a
  // has nothing to set against it and is disabled; input b sets enabled: on itself, which wins
  // over the merged value, so inputs.b is the only key. In the prospectors case the log input is
  // not imported, and the tcp input beside it is unaffected.
  const Case cases[] = {
      {"a plain no is false", "filebeat.inputs:\n  - {type: tcp, id: a, enabled: no}\n  - {type: tcp, id: b, enabled: Yes}\n",
       {"inputs.b"}, "filebeat.yml: input a is disabled; not imported"},
      {"the text false too, as the Beats take it", "filebeat.inputs: [{type: tcp, id: a, enabled: 'false'}]\n", {},
       "filebeat.yml: input a is disabled; not imported"},
      {"a merge key brings its mapping in, the input's own keys win",
       "base: &base {type: udp, enabled: off, host: x}\nfilebeat.inputs:\n  - {<<: *base, id: a}\n"
       "  - {<<: *base, id: b, enabled: on}\n",
       {"inputs.b"}, "filebeat.yml: input a is disabled; not imported"},
      {"Filebeat 6 inputs", "filebeat.prospectors:\n  - {type: log, paths: [/x]}\nfilebeat.inputs: [{type: tcp, id: a}]\n",
       {"inputs.a"},
       "filebeat.yml: filebeat.prospectors is the older name of filebeat.inputs and is not imported; rename it to "
       "import its inputs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Converted got = convert(c.text);
    EXPECT_EQ(keys(got.config.instances), c.keys);
    // Needed before the next line, as back() on an empty vector is undefined behaviour.
    ASSERT_FALSE(got.warnings.empty());
    EXPECT_EQ(got.warnings.back(), c.last_warning);
  }
  // A tag that names a type ends the conversion with an error instead of a warning. The message
  // gives the place twice: as a path with an index from 0, and as line and column, where column 5
  // is the tag itself after two spaces, the dash and a blank.
  EXPECT_EQ(error_of("filebeat.inputs:\n  - !ruby/object:Input {type: tcp}\n"),
            "filebeat.yml: not valid YAML: filebeat.inputs[0]: the tag !ruby/object:Input names a type, not "
            "data; not read at line 2 column 5");
}

// Mixes a main configuration with one input file, since both texts have to go through the same
// number rules.
TEST(ConvertBeatsConfig, NumbersAsGoReadsThemAndNoneThatIsNotFinite) {
  // Octal with a leading 0, underscores, 0x and base 60 (text in Go); .inf and .nan are dropped
  // by name, in the configuration and in an input file alike.
  const Converted c = convert(
      "filebeat.config.inputs: {path: inputs.d/*.yml}\n"
      "fields: {mode: 0644, size: 1_048_576, mask: 0x1F, at: 1:30, rate: .inf, ratio: [1.5, .NaN]}\n"
      "filebeat.inputs: [{type: tcp, id: a, timeout: -.Inf}]\n",
      "filebeat.yml", false, Beat::filebeat, {{"inputs.d/b.yml", "- {type: udp, id: b, backoff: .nan}\n"}});
  const Json& a = c.config.instances.at("inputs.a").at("options");
  // Octal 0644 is 6*64 + 4*8 + 4 = 420 and 0x1F is 31. The value 1:30 stays text and is not read
  // as base 60. The rate field disappears altogether, while the list under ratio loses only its
  // second element and keeps 1.5.
  EXPECT_EQ(to_compact_json(a.at("processors")),
            R"([{"add_fields":{"fields":{"at":"1:30","mask":31,"mode":420,"ratio":[1.5],"size":1048576},"target":"fields"}}])");
  // Only the option is dropped. The input itself is still imported, here and for the one from the
  // input file below.
  EXPECT_FALSE(a.at("streams")[0].contains("timeout"));
  EXPECT_FALSE(c.config.instances.at("inputs.b").at("options").at("streams")[0].contains("backoff"));
  // Each note gives the path of the value as it stood in its own file. The input file is a bare
  // list, so its path starts with [0], and ratio[1] is the second element, counted from 0.
  const std::string tail = " is inf or nan, which a layer cannot hold; not imported";
  const Strings dropped = {"filebeat.yml: fields.rate" + tail, "filebeat.yml: fields.ratio[1]" + tail,
                           "filebeat.yml: filebeat.inputs[0].timeout" + tail, "inputs.d/b.yml: [0].backoff" + tail};
  // Searches the list instead of comparing it whole, because the place of these notes among the
  // others is not what this test is about.
  for (const std::string& w : dropped) {
    EXPECT_NE(std::find(c.warnings.begin(), c.warnings.end(), w), c.warnings.end()) << w;
  }
}

TEST(ConvertBeatsConfig, IntegersPastTheSignedRangeAreDroppedByName) {
  // Go's yaml.v2 reads 2^63 to 2^64 - 1 as unsigned integers, which no layer holds; past them
  // a decimal is a float and another base text. The rest of the input is imported.
  const std::string tail = ", which a layer cannot hold; not imported";
  // The limit is exact: 9223372036854775807, which is 2^63 - 1, stays an integer, and one more is
  // dropped. 18446744073709551616 is 2^64 and becomes the float 1.8446744073709552e19, but the
  // same value in hexadecimal stays text. In the list, 0xFFFF_FFFF_FFFF_FFFF is 2^64 - 1 and is
  // taken out, leaving [1,2]; its note prints the value in decimal and keeps the original index 1.
  const struct {
    Beat beat;
    const char* name;
    const char* text;
    const char* stream;  // compact JSON of the first stream
    Strings dropped;
  } cases[] = {
      {Beat::filebeat, "filebeat.yml",
       "filebeat.inputs: [{type: tcp, id: a, max_message_size: 9223372036854775808, host: h}]\n",
       R"({"host":"h","id":"tcp-a"})", {"filebeat.yml: filebeat.inputs[0].max_message_size is 9223372036854775808" + tail}},
      {Beat::filebeat, "filebeat.yml",
       "filebeat.inputs: [{type: tcp, id: a, l: [1, 0xFFFF_FFFF_FFFF_FFFF, 2], big: 9223372036854775807,\n"
       "  huge: 18446744073709551616, hex: 0x10000000000000000}]\n",
       R"({"big":9223372036854775807,"hex":"0x10000000000000000","huge":1.8446744073709552e19,"id":"tcp-a","l":[1,2]})",
       {"filebeat.yml: filebeat.inputs[0].l[1] is 18446744073709551615" + tail}},
      {Beat::winlogbeat, "winlogbeat.yml",
       "winlogbeat.event_logs: [{name: Security, batch_read_size: 10000000000000000000, level: info}]\n",
       R"({"id":"winlog-security","level":"info","name":"Security"})",
       {"winlogbeat.yml: winlogbeat.event_logs[0].batch_read_size is 10000000000000000000" + tail}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Converted got = convert(c.text, c.name, false, c.beat);
    // The next line reads the first instance through begin(), which must not be done on an empty
    // object, so the test stops here if the input was lost.
    ASSERT_EQ(got.config.instances.size(), 1u);
    EXPECT_EQ(to_compact_json(got.config.instances.begin().value().at("options").at("streams")[0]), c.stream);
    for (const std::string& w : c.dropped) {
      EXPECT_NE(std::find(got.warnings.begin(), got.warnings.end(), w), got.warnings.end()) << w;
    }
  }
}

// The agent runs every entry: one whose key is taken is kept under the next free number, its
// stream id with it, with a note naming the input it would have replaced.
TEST(ConvertBeatsConfig, EntriesOfOneKeyAreKeptEach) {
  // The streams column pairs each stream id with its event_id. The entries of a case share their
  // name or id, so this option is what tells which entry ended up under which key.
  struct Case {
    const char* what;
    Beat beat;
    const char* text;
    std::vector<std::pair<std::string, std::string>> input_files;
    Strings keys;     // in key order
    Strings streams;  // the stream id and one option of each, in key order
    Strings notes;    // the warnings that mention a numbered key
  };
  // Slugs ignore case, so Security, security and SECURITY ask for one key and become security,
  // security-2 and security-3. A number already taken by an entry of its own, as by security_2, is
  // passed over and the repeat gets 3. The number is added to the key that was asked for: when
  // Security-2 finds inputs.security-2 taken by a numbered repeat, it becomes security-2-2, not
  // security-3. An entry from an input file counts on after those of the main file, which makes it
  // input 3.
  const Case cases[] = {
      {"two Security entries", Beat::winlogbeat,
       "winlogbeat.event_logs:\n  - {name: Security, event_id: 4624}\n"
       "  - {name: Security, event_id: 4720}\n",
       {},
       {"inputs.security", "inputs.security-2"},
       {"winlog-security 4624", "winlog-security-2 4720"},
       {"winlogbeat.yml: input 2 would be inputs.security like input 1 of winlogbeat.yml; both "
        "are kept, this one as inputs.security-2"}},
      {"three of the same", Beat::winlogbeat,
       "winlogbeat.event_logs:\n  - {name: Security, event_id: 1}\n  - {name: System, event_id: 2}\n"
       "  - {name: security, event_id: 3}\n  - {name: SECURITY, event_id: 4}\n",
       {},
       {"inputs.security", "inputs.security-2", "inputs.security-3", "inputs.system"},
       {"winlog-security 1", "winlog-security-2 3", "winlog-security-3 4", "winlog-system 2"},
       {"winlogbeat.yml: input 3 would be inputs.security like input 1 of winlogbeat.yml; both "
        "are kept, this one as inputs.security-2",
        "winlogbeat.yml: input 4 would be inputs.security like input 1 of winlogbeat.yml; both "
        "are kept, this one as inputs.security-3"}},
      {"a repeat next to one already numbered", Beat::winlogbeat,
       "winlogbeat.event_logs:\n  - {name: Security, event_id: 1}\n  - {name: security_2, event_id: 2}\n"
       "  - {name: Security, event_id: 3}\n",
       {},
       {"inputs.security", "inputs.security-2", "inputs.security-3"},
       {"winlog-security 1", "winlog-security-2 2", "winlog-security-3 3"},
       {"winlogbeat.yml: input 3 would be inputs.security like input 1 of winlogbeat.yml; both "
        "are kept, this one as inputs.security-3"}},
      {"a numbered one that an id written later asks for", Beat::winlogbeat,
       "winlogbeat.event_logs:\n  - {name: Security, event_id: 1}\n  - {name: Security, event_id: 2}\n"
       "  - {name: Security-2, event_id: 3}\n",
       {},
       {"inputs.security", "inputs.security-2", "inputs.security-2-2"},
       {"winlog-security 1", "winlog-security-2 2", "winlog-security-2-2 3"},
       {"winlogbeat.yml: input 2 would be inputs.security like input 1 of winlogbeat.yml; both "
        "are kept, this one as inputs.security-2",
        "winlogbeat.yml: input 3 would be inputs.security-2 like input 2 of winlogbeat.yml; both "
        "are kept, this one as inputs.security-2-2"}},
      {"a disabled entry takes no number", Beat::winlogbeat,
       "winlogbeat.event_logs:\n  - {name: Security, event_id: 1, enabled: false}\n"
       "  - {name: Security, event_id: 2}\n",
       {},
       {"inputs.security"},
       {"winlog-security 2"},
       {}},
      {"Filebeat inputs sharing an id, one in an input file", Beat::filebeat,
       "filebeat.config.inputs.path: inputs.d/*.yml\n"
       "filebeat.inputs:\n  - {type: tcp, id: same, event_id: a}\n  - {type: tcp, id: Same, event_id: b}\n",
       {{"inputs.d/x.yml", "- {type: udp, id: same, event_id: c}\n"}},
       {"inputs.same", "inputs.same-2", "inputs.same-3"},
       {"tcp-same a", "tcp-same-2 b", "udp-same-3 c"},
       {"filebeat.yml: input 2 would be inputs.same like input 1 of filebeat.yml; both are kept, "
        "this one as inputs.same-2",
        "inputs.d/x.yml: input 3 would be inputs.same like input 1 of filebeat.yml; both are kept, "
        "this one as inputs.same-3"}},
      {"an anonymous input whose id an earlier one took", Beat::filebeat,
       "filebeat.inputs:\n  - {type: tcp, id: tcp-2, event_id: a}\n  - {type: tcp, event_id: b}\n",
       {},
       {"inputs.tcp-2", "inputs.tcp-2-2"},
       {"tcp-tcp-2 a", "tcp-tcp-2-2 b"},
       {"filebeat.yml: input 2 would be inputs.tcp-2 like input 1 of filebeat.yml; both are kept, "
        "this one as inputs.tcp-2-2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Converted got = convert(c.text, c.beat == Beat::winlogbeat ? "winlogbeat.yml" : "filebeat.yml",
                                  false, c.beat, c.input_files);
    EXPECT_EQ(keys(got.config.instances), c.keys);
    Strings streams;
    for (const auto& [key, instance] : got.config.instances.items()) {
      const Json& stream = instance.at("options").at("streams")[0];
      // The event_id is a number in the Winlogbeat cases and text in the Filebeat ones. Compact
      // JSON puts quotes around text only, so they are removed and both kinds compare as "id
      // value", such as "tcp-same a".
      std::string event = to_compact_json(stream.at("event_id"));
      std::erase(event, '"');
      streams.push_back(stream.at("id").get<std::string>() + " " + event);
    }
    EXPECT_EQ(streams, c.streams);
    // The configurations here have no output and so bring a note about that as well. Only the
    // notes on taken keys are picked out, in the order they were given.
    Strings notes;
    for (const std::string& w : got.warnings) {
      if (w.find(" would be ") != std::string::npos) notes.push_back(w);
    }
    EXPECT_EQ(notes, c.notes);
  }
}

// Runs with several set to true. Secret names are therefore long: imported, the file, the input's
// key including its file prefix, and the option path, with dashes and dots as underscores. That is
// why web_01 appears twice in each.
TEST(ConvertBeatsConfig, InputCredentialsBecomeSecrets) {
  const Converted c = convert(R"(
filebeat.inputs:
  - type: kafka
    id: orders
    password: ${KAFKA_PASSWORD}
    sasl.mechanism: PLAIN
    ssl: {key_passphrase: abc, certificate: c.pem}
    api_key: ""
    token_file: /t
  - {type: tcp, id: orders, password: again}
)", "web-01.yml", true);
  // The second input of that id is kept as well, numbered: its secret names follow its key.
  EXPECT_EQ(to_compact_json(c.config.instances.at("inputs.web-01-orders-2").at("options").at("streams")[0]),
            R"({"id":"tcp-web-01-orders-2","password":{"secretRef":"imported_web_01_web_01_orders_2_password"}})");
  // The names follow the inputs in list order and the options of one input in key order, so
  // password comes before ssl. The certificate and token_file name files and stay plain options.
  EXPECT_EQ(c.config.secrets,
            (Strings{"imported_web_01_web_01_orders_password",
                     "imported_web_01_web_01_orders_ssl_key_passphrase",
                     "imported_web_01_web_01_orders_2_password"}));
  // Entry 0 is the note about the missing output. A value of the form ${...} is described as a
  // reference, and the text calls for the Secret's value to be set, since the import cannot know
  // it.
  EXPECT_EQ(c.warnings[1],
            "web-01.yml: input web-01-orders: password (a keystore or environment reference) is "
            "now Secret imported_web_01_web_01_orders_password: set its value");
  // A literal value is worded differently from a reference, and the value itself is not repeated
  // in the warning. The option is named by its dotted path here, while the Secret's name uses
  // underscores.
  EXPECT_EQ(c.warnings[2],
            "web-01.yml: input web-01-orders: ssl.key_passphrase (a value in the file) is now "
            "Secret imported_web_01_web_01_orders_ssl_key_passphrase: set its value");
}

// The documented way of sending a token with httpjson: a request transform that sets the
// header. Its value (and default) become Secrets like the input's credential options; other
// headers, other targets and templates the input works out as it runs stay as they are.
TEST(ConvertBeatsConfig, TransformsThatSetACredentialHeaderBecomeSecrets) {
  const Converted c = convert(R"(
filebeat.inputs:
  - type: httpjson
    id: api
    request.url: https://api.example.com/events
    request.transforms:
      - set: {target: header.Authorization, value: "Bearer abc"}
      - set: {target: header.Accept, value: application/json}
      - append: {target: header.X-Api-Key, value: "${API_KEY}", default: k0}
    response.pagination:
      - set: {target: url.params.page_token, value: "[[.last_response.body.next]]"}
    chain:
      - step:
          request.url: https://api.example.com/items
          request.transforms:
            - set: {target: header.Authorization, value: "Bearer step"}
            - set: {target: header.X-Auth-Token, value: "[[.last_response.body.token]]"}
)");
  // Shared start of the secret names below: the file is filebeat.yml and the input's id is api.
  const std::string p = "imported_filebeat_api_";
  // Dotted settings such as request.url come out as nested tables, and keys are sorted, so chain
  // precedes request. Authorization, X-Api-Key and its default are replaced by references. The
  // Accept header is no credential, page_token is set in the URL and not in a header, and
  // X-Auth-Token holds a [[...]] template, so these three keep their values.
  EXPECT_EQ(to_compact_json(c.config.instances.at("inputs.api").at("options").at("streams")[0]),
            R"({"chain":[{"step":{"request":{"transforms":[)"
            R"({"set":{"target":"header.Authorization","value":{"secretRef":")" + p +
                R"(chain_step_request_transforms_set_header_authorization"}}},)"
            R"({"set":{"target":"header.X-Auth-Token","value":"[[.last_response.body.token]]"}}],)"
            R"("url":"https://api.example.com/items"}}}],"id":"httpjson-api",)"
            R"("request":{"transforms":[)"
            R"({"set":{"target":"header.Authorization","value":{"secretRef":")" + p +
                R"(request_transforms_set_header_authorization"}}},)"
            R"({"set":{"target":"header.Accept","value":"application/json"}},)"
            R"({"append":{"default":{"secretRef":")" + p +
                R"(request_transforms_append_header_x_api_key_default"},"target":"header.X-Api-Key",)"
            R"("value":{"secretRef":")" + p + R"(request_transforms_append_header_x_api_key"}}}],)"
            R"("url":"https://api.example.com/events"},)"
            R"("response":{"pagination":[{"set":{"target":"url.params.page_token",)"
            R"("value":"[[.last_response.body.next]]"}}]}})");
  // Follows the sorted walk through the stream: the chain first, then request, and default before
  // value within the append. A secret's name leaves out the list indexes and ends in the header,
  // with _default added for the default.
  EXPECT_EQ(c.config.secrets,
            (Strings{p + "chain_step_request_transforms_set_header_authorization",
                     p + "request_transforms_set_header_authorization",
                     p + "request_transforms_append_header_x_api_key_default",
                     p + "request_transforms_append_header_x_api_key"}));
  // This configuration has no output credential, so all four secrets have to be listed as
  // belonging to an input.
  EXPECT_EQ(c.config.input_secrets.size(), 4u);
  // Unlike the secret's name, the warning keeps the indexes, so the exact transform can be found
  // in the file.
  EXPECT_EQ(c.warnings[1],
            "filebeat.yml: input api: chain[0].step.request.transforms[0].set.value (a value in the "
            "file) is now Secret " + p + "chain_step_request_transforms_set_header_authorization: set its value");
  // Entries 1 to 4 run in the order of the secrets above, after the note about the output. This
  // value was written as "${API_KEY}", so it counts as a reference and not as a value in the file.
  EXPECT_EQ(c.warnings[4],
            "filebeat.yml: input api: request.transforms[2].append.value (a keystore or environment "
            "reference) is now Secret " + p + "request_transforms_append_header_x_api_key: set its value");
}

// A search an input sends to Elasticsearch holds the user's fields and terms: a term on a
// field named token stays in the request as written, while a credential beside the query moves.
TEST(ConvertBeatsConfig, ASearchQueryIsNoCredential) {
  const Converted c = convert(R"(
filebeat.inputs:
  - type: httpjson
    id: es
    request.url: https://es:9200/logs/_search
    request.method: POST
    request.body:
      query:
        bool:
          filter: [{term: {token: t1}}, {match: {user.password: t2}}]
      size: 100
      api_key: k1
)");
  // The dotted user.password inside the query is opened up into nested tables like any other key,
  // but its value stays in place. Only api_key, which stands next to query in the body, becomes a
  // reference.
  EXPECT_EQ(to_compact_json(c.config.instances.at("inputs.es").at("options").at("streams")[0].at("request")),
            R"({"body":{"api_key":{"secretRef":"imported_filebeat_es_request_body_api_key"},)"
            R"("query":{"bool":{"filter":[{"term":{"token":"t1"}},{"match":{"user":{"password":"t2"}}}]}},)"
            R"("size":100},"method":"POST","url":"https://es:9200/logs/_search"})");
  EXPECT_EQ(c.config.secrets, Strings{"imported_filebeat_es_request_body_api_key"});
}

// Checks what the global fields, tags and processors settings add to an input, and which of them
// leave a note when they can't be used.
TEST(ConvertBeatsConfig, Processors) {
  struct Case {
    const char* text;
    const char* processors;  // "-" when the instance has none
    Strings leftovers;
  };
  // The target changes only for a real boolean: with the quoted 'true' the fields stay under
  // "fields". Settings of the wrong shape, such as a number for fields or plain text for tags, add
  // no processor. In the last case the order is fixed as add_fields, add_tags and then the
  // configured processors, whatever their order in the file.
  const Case cases[] = {
      {"fields: {env: p}\nfields_under_root: true",
       R"([{"add_fields":{"fields":{"env":"p"},"target":""}}])", {}},
      {"fields: {env: p}\nfields_under_root: 'true'",
       R"([{"add_fields":{"fields":{"env":"p"},"target":"fields"}}])", {}},
      {"fields_under_root: true", "-", {"filebeat.yml: fields_under_root is not imported"}},
      {"fields: 5\ntags: web\nprocessors: {a: 1}", "-", {}},
      {"processors: [{drop_event: null}, {add_locale: {}}]\ntags: [a]\nfields: {x: 1}",
       R"([{"add_fields":{"fields":{"x":1},"target":"fields"}},{"add_tags":{"tags":["a"]}},)"
       R"({"drop_event":null},{"add_locale":{}}])",
       {}},
  };
  for (const Case& c : cases) {
    // The input is put after the text under test, so each case needs only its own settings and
    // reads the result from inputs.a.
    const Converted out =
        convert(std::string(c.text) + "\nfilebeat.inputs: [{type: tcp, id: a}]\n");
    const Json& options = out.config.instances.at("inputs.a").at("options");
    EXPECT_EQ(options.contains("processors") ? to_compact_json(options.at("processors")) : "-",
              c.processors)
        << c.text;
    // The whole list is compared, so a case without leftovers also proves that no other note was
    // given.
    Strings expected = {"filebeat.yml: no output imported; attach a route to the layer"};
    expected.insert(expected.end(), c.leftovers.begin(), c.leftovers.end());
    EXPECT_EQ(out.warnings, expected) << c.text;
  }
}

TEST(ConvertBeatsConfig, ModulesExternalInputsAndLeftovers) {
  const Converted c = convert(R"(
filebeat.config.inputs: {path: "${path.config}/inputs.d/*.yml"}
filebeat.config.modules: {path: "${path.config}/modules.d/*.yml"}
filebeat.modules: [{module: nginx}, {other: 1}, module]
setup.kibana.host: k
setup.ilm.enabled: false
name: web
queue.mem: {}
winlogbeat.event_logs: [{name: Security}]
)");
  // The fixed order is the output, the input files, the modules and then the remaining settings
  // sorted by name. Of the module list only nginx brings a note; the table without a module key
  // and the bare text do not. The module path is reported as if it were a module name, with
  // ${path.config} left as written.
  EXPECT_EQ(c.warnings,
            (Strings{
                "filebeat.yml: no output imported; attach a route to the layer",
                "filebeat.yml: filebeat.config.inputs (${path.config}/inputs.d/*.yml) are not "
                "imported; import the directory",
                "filebeat.yml: module nginx needs its Elastic integration package; not imported",
                "filebeat.yml: module ${path.config}/modules.d/*.yml needs its Elastic "
                "integration package; not imported",
                "filebeat.yml: name is not imported",
                "filebeat.yml: queue.mem is not imported",
                "filebeat.yml: setup.ilm is not imported",
                "filebeat.yml: setup.kibana is not imported",
                "filebeat.yml: winlogbeat.event_logs is not imported",
            }));
  // Nothing to import is no error at this level: the conversion returns an empty config, and
  // import_elastic is what refuses it.
  EXPECT_TRUE(c.config.instances.empty());

  // Here the input files are handed over with the configuration. The file that holds a single
  // table instead of a list is skipped with a note under its own name, and the other file is still
  // imported.
  const Converted listed = convert(
      "filebeat.config.inputs: {}\n", "filebeat.yml", false, Beat::filebeat,
      {{"inputs.d/a.yml", "- {type: tcp, id: a}\n"}, {"inputs.d/b.yml", "type: tcp\n"}});
  EXPECT_EQ(keys(listed.config.instances), Strings{"inputs.a"});
  EXPECT_EQ(listed.warnings.back(), "inputs.d/b.yml: not a list of inputs; skipped");
}

// An event log takes its key from its name, and its type is winlog whatever the entry says, so
// "type: other" does not reach the result.
TEST(ConvertBeatsConfig, Winlogbeat) {
  const Converted c = convert(R"(
winlogbeat.event_logs:
  - name: Security
    type: other
  - 5
filebeat.inputs: [{type: tcp}]
)",
                              "winlogbeat.yml", false, Beat::winlogbeat);
  EXPECT_EQ(to_compact_json(c.config.instances),
            R"({"inputs.security":{"options":{"streams":[{"id":"winlog-security","name":"Security"}],)"
            R"("type":"winlog"}}})");
  // For this beat filebeat.inputs is just another setting that is not imported, the reverse of the
  // Filebeat case above. The number 5 is reported as input 2, because position counts from 1.
  EXPECT_EQ(c.warnings, (Strings{"winlogbeat.yml: no output imported; attach a route to the layer",
                                 "winlogbeat.yml: filebeat.inputs is not imported",
                                 "winlogbeat.yml: input 2 is not a table; skipped"}));
}

TEST(ConvertBeatsConfig, Errors) {
  EXPECT_EQ(error_of("- a\n- b\n", "list.yml"), "list.yml: the top level is not a table");
  EXPECT_EQ(error_of("", "empty.yml"), "empty.yml: the top level is not a table");
  // Only the start of the message is compared: rfind with position 0 can match nowhere but at the
  // beginning. The rest is the YAML reader's own description.
  EXPECT_EQ(error_of("a: [\n", "bad.yml").rfind("bad.yml: not valid YAML: ", 0), 0u);
  Strings warnings;
  try {
    // Called directly, as error_of takes no input files and catches the more general hv::Error.
    // The main text is valid here, so the failure can only come from the input file.
    convert_beats_config(Beat::filebeat,
                         BeatsConfig{"f.yml", "filebeat.config.inputs: {path: x}\n",
                                     {{"inputs.d/bad.yml", "- [\n"}}},
                         false, warnings);
    // Without this the test would pass silently if the broken input file were accepted.
    FAIL() << "converted";
  } catch (const hv::spec::ParseError& e) {
    // The message has to name the input file and not f.yml, or the user would look for the mistake
    // in the wrong place.
    EXPECT_EQ(e.message().rfind("inputs.d/bad.yml: not valid YAML: ", 0), 0u) << e.message();
  }
}

// Only tables whose module is text count. The number 5 and the bare b are passed over, and the
// extra key beside c does no harm.
TEST(BeatsModuleNames, TextsOfTables) {
  EXPECT_EQ(beats_module_names(hv::elastic::testing::yaml(
                "[{module: a}, {module: 5}, b, {module: c, x: 1}]")),
            (Strings{"a", "c"}));
}

}  // namespace
