#include "hv/spec/import_writer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "hv/spec/import_values.hpp"
#include "hv/spec/load.hpp"
#include "hv/spec/path.hpp"
#include "hv/spec/toml_convert.hpp"
#include "hv/test/error_text.hpp"

namespace hv::spec {
namespace {

using core::Json;

TEST(ImportNames, Slugify) {
  struct Case {
    std::string text;
    std::string extra;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"Telegraf Conf", "", "telegraf-conf"},
      {"__My_App__", "", "my-app"},
      {"web.prod", ".", "web.prod"},
      {"web.prod", "", "web-prod"},
      {"a--b", "-", "a--b"},       // a kept '-' passes unchanged ...
      {"a- b", "-", "a-b"},        // ... and stops one more
      {"-x-", "-", "x"},
      {"!!!", "", ""},
      {"", "", ""},
      {"ÄBC", "", "bc"},           // ä is no ASCII letter
      {"\xe2\x84\xaa" "elvin", "", "kelvin"},  // KELVIN SIGN lower-cases to k
      {"\xc4\xb0stanbul", "", "i-stanbul"},    // İ lower-cases to i and a combining dot
      {"snow☃man", "☃", "snow☃man"},
  };
  for (const Case& c : cases) EXPECT_EQ(slugify(c.text, c.extra), c.expected) << c.text;
}

TEST(ImportNames, LayerNameAndPath) {
  struct Case {
    std::string source;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"conf/Web Prod.conf", "imported-web-prod"},
      {"/etc/telegraf/", "imported-telegraf"},
      {"/", "imported-logstash"},
      {"", "imported-logstash"},
      {"a/archive.tar.gz", "imported-archive.tar"},
      {"a/.hidden", "imported-.hidden"},
      {"a/..", "imported-.."},
      {"a/b/.", "imported-b"},
      {"dir/???.conf", "imported-"},
      {"x/bad\xff.yaml", "imported-bad"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(imported_layer_name(c.source, "logstash"), c.expected) << c.source;
  }

  ImportOptions options;
  options.prefix = "layers/imported//";
  EXPECT_EQ(imported_layer_path(options, "imported-web"), "layers/imported/web.toml");
  EXPECT_EQ(imported_layer_path(options, "imported-imported-x"), "layers/imported/x.toml");
  EXPECT_EQ(imported_layer_path(options, "imported-"), "layers/imported/.toml");
  EXPECT_EQ(imported_layer_path(options, "web"), "layers/imported/web.toml");
}

ImportedLayer cpu_layer() {
  ImportedLayer layer;
  layer.name = "imported-web";
  layer.path = "layers/imported/web.toml";
  layer.source = "conf/web.conf";
  layer.warnings = {"conf/web.conf: one plugin skipped"};
  layer.agent_kind = "telegraf";
  layer.spec = {{"tags", {{"env", "prod"}}}, {"precedence", 99}, {"selector", {{"x", 1}}}};
  layer.instances = {{"inputs.mem", Json::object()},
                     {"inputs.cpu", {{"options", {{"percpu", true}, {"gone", nullptr}}}}}};
  return layer;
}

TEST(ImportWriter, ValidLayerIsWrittenCanonically) {
  ImportOptions options;
  options.owner = "ops";
  options.precedence = 5;
  const ImportedFile file = write_imported_layer(cpu_layer(), options);
  EXPECT_EQ(file.source, "conf/web.conf");
  EXPECT_EQ(file.path, "layers/imported/web.toml");
  EXPECT_EQ(file.instances, (std::vector<std::string>{"inputs.cpu", "inputs.mem"}));
  EXPECT_TRUE(file.files.empty());
  EXPECT_TRUE(file.secrets.empty());
  // No warning added: only the importer's own.
  EXPECT_EQ(file.warnings, (std::vector<std::string>{"conf/web.conf: one plugin skipped"}));
  // The options' precedence and an empty selector (every host) replace the importer's.
  EXPECT_EQ(file.text, R"(apiVersion = "v1"
kind = "Layer"

[metadata]
name = "imported-web"
owner = "ops"
description = "Imported from conf/web.conf"

[spec]
precedence = 5
agentKind = "telegraf"
selector = {}

[spec.tags]
env = "prod"

[spec.instances]
"inputs.mem" = {}

[spec.instances."inputs.cpu".options]
percpu = true
)");
  const CanonicalizeResult again = canonicalize_spec_text(file.path, file.text);
  EXPECT_EQ(again.canonical, file.text);
}

TEST(ImportWriter, SelectorFromTheOptions) {
  ImportOptions options;
  options.selector = Json{{"matchLabels", {{"role", "web"}}}};
  const ImportedFile file = write_imported_layer(cpu_layer(), options);
  EXPECT_NE(file.text.find("selector = { matchLabels = { role = \"web\" } }\n"), std::string::npos)
      << file.text;
  EXPECT_EQ(file.warnings.size(), 1u);
}

// A layer the loader reads but refuses is not written: the import would report success and
// leave a file every later command refuses. The error names the file and each finding; the
// text that would have been written is kept in it.
TEST(ImportWriter, ALayerTheLoaderRefusesIsRefused) {
  struct Case {
    std::string prefix;
    Json tags;
    std::string owner;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"imported", {{"env", "prod"}}, "admins",
       "imported/web.toml would not load: a Layer must live under layers/"},
      {"layers/imported", {{"", "v"}, {"env", "prod"}}, "admins",
       "layers/imported/web.toml would not load: spec.tags: empty tag key"},
      {"layers/imported", {{"", "v"}}, "",
       "layers/imported/web.toml would not load: spec.tags: empty tag key; metadata.owner: owner \"\" is not a team "
       "slug"},
  };
  for (const Case& c : cases) {
    ImportOptions options;
    options.prefix = c.prefix;
    options.owner = c.owner;
    ImportedLayer layer = cpu_layer();
    layer.path = imported_layer_path(options, layer.name);
    layer.spec["tags"] = c.tags;
    try {
      (void)write_imported_layer(std::move(layer), options);
      ADD_FAILURE() << c.error;
    } catch (const RefusedByLoader& e) {
      EXPECT_EQ(e.full(), c.error);
      EXPECT_NE(e.text().find("[spec.instances.\"inputs.cpu\".options]"), std::string::npos) << e.text();
      // Read only for what it holds, never written: the same text comes back.
      options.written = false;
      ImportedLayer again = cpu_layer();
      again.path = imported_layer_path(options, again.name);
      again.spec["tags"] = c.tags;
      EXPECT_EQ(write_imported_layer(std::move(again), options).text, e.text());
    }
  }
}

TEST(ImportWriter, EveryFindingIsNamedTheFirstFive) {
  std::vector<std::string> warnings = {"earlier"};
  const Json document = {{"apiVersion", "v1"},
                         {"kind", "Secret"},
                         {"metadata", {{"name", "Bad Name"}, {"owner", ""}}},
                         {"spec", {{"grant", Json::object()}, {"source", nullptr}}}};
  try {
    (void)render_checked_spec_file("x/s.toml", document, warnings);
    ADD_FAILURE();
  } catch (const RefusedByLoader& e) {
    EXPECT_EQ(e.message(), "x/s.toml would not load: a Secret must live under secrets/; metadata.name: invalid Secret "
                           "name \"Bad Name\"; metadata.owner: owner \"\" is not a team slug");
    EXPECT_EQ(e.text().find("source"), std::string::npos) << e.text();
  }
  EXPECT_EQ(warnings, std::vector<std::string>{"earlier"});
  // Seven instance keys a Telegraf layer cannot have: five named, and the count of the rest.
  ImportedLayer layer = cpu_layer();
  layer.instances = Json::object();
  for (const char* key : {"a", "b", "c", "d", "e", "f", "g"}) layer.instances[key] = Json::object();
  const std::string message = cmd::testing::error_text([&] { (void)write_imported_layer(std::move(layer), {}); });
  EXPECT_TRUE(message.starts_with("layers/imported/web.toml would not load: spec.instances.\"a\": ")) << message;
  EXPECT_TRUE(message.ends_with("; and 2 more")) << message;
  EXPECT_EQ(std::count(message.begin(), message.end(), ';'), 5) << message;
}

TEST(ImportWriter, DocumentsThatAreNoTomlFail) {
  std::vector<std::string> warnings;
  try {
    (void)render_checked_spec_file("layers/x.toml", Json::array(), warnings);
    FAIL() << "an array is no TOML document";
  } catch (const NotToml& e) {
    EXPECT_EQ(e.text(), "invalid type: sequence, expected a map");
    EXPECT_EQ(e.message(), "not representable as TOML: invalid type: sequence, expected a map");
    EXPECT_EQ(e.cause(), nullptr);
  }
  ImportedLayer layer = cpu_layer();
  layer.spec["big"] = std::uint64_t{1} << 63;
  EXPECT_THROW((void)write_imported_layer(std::move(layer), ImportOptions{}), NotToml);
  EXPECT_TRUE(warnings.empty());
}

// A Telegraf layer of five exec commands, four of 200,000 bytes and the last `last` bytes long:
// near the loader's size limit without any string beyond its own.
Json exec_layer(std::size_t last) {
  Json commands = Json::array();
  for (const char c : {'a', 'b', 'c', 'd'}) commands.push_back(std::string(200000, c));
  commands.push_back(std::string(last, 'z'));
  return {{"apiVersion", "v1"},
          {"kind", "Layer"},
          {"metadata", {{"name", "big"}, {"owner", "ops"}}},
          {"spec",
           {{"agentKind", "telegraf"},
            {"precedence", 1},
            {"selector", Json::object()},
            {"instances", {{"inputs.exec", {{"options", {{"commands", commands}}}}}}}}}};
}

TEST(ImportWriter, ADocumentTooLargeToLoadIsRefused) {
  std::vector<std::string> warnings;
  // Outside layers/ the document does not load, and its plain text shows its size.
  const std::size_t plain = [&] {
    try {
      (void)render_checked_spec_file("big.toml", exec_layer(0), warnings);
    } catch (const RefusedByLoader& e) {
      return e.text().size();
    }
    return std::size_t{0};
  }();
  ASSERT_GT(plain, 0u);
  const std::size_t last = kSpecFileMaxBytes - plain;
  auto render = [&](std::size_t n) { return render_checked_spec_file("layers/big.toml", exec_layer(n), warnings); };

  // At the limit it loads and is written in canonical form.
  const auto [path, text] = render(last);
  EXPECT_TRUE(canonicalize_spec_text(path, text).ok());
  // One byte more, and nothing could read it: refused, whether it would load or not.
  EXPECT_EQ(cmd::testing::error_text([&] { render(last + 1); }),
            "layers/big.toml: 1,048,577 bytes, more than the 1 MiB a spec file may hold");
  EXPECT_EQ(cmd::testing::error_text([&] { (void)render_checked_spec_file("big.toml", exec_layer(last + 1), warnings); }),
            "big.toml: 1,048,577 bytes, more than the 1 MiB a spec file may hold");
  EXPECT_THROW(render(last + 1), TooLargeFile);
  EXPECT_TRUE(warnings.empty());
}

TEST(ImportWriter, StripJsonNulls) {
  EXPECT_EQ(strip_json_nulls(Json::parse(R"([{"cpu": null}, null, 3])")),
            Json::parse(R"([{"cpu": {}}, 3])"));
  EXPECT_EQ(strip_json_nulls(Json::parse(R"({"a": null, "b": 1})")), Json::parse(R"({"b": 1})"));
  EXPECT_EQ(strip_json_nulls(Json::parse(R"({"t": {"a": [{"x": null, "y": null}, [null]], "n": null}})")),
            Json::parse(R"({"t": {"a": [{}, []]}})"));
  EXPECT_EQ(strip_json_nulls(Json::parse(R"([{"cpu": {"a": null}}])")), Json::parse(R"([{"cpu": {}}])"));
  EXPECT_TRUE(strip_json_nulls(Json()).is_null());
  EXPECT_EQ(strip_json_nulls(Json("s")), Json("s"));
}

// The text render_checked_spec_file would write for a document that does not load (its plain
// text), or its error.
std::string plain_text(const Json& document) {
  std::vector<std::string> warnings;
  try {
    return render_checked_spec_file("not-a-spec-path", document, warnings).second;
  } catch (const RefusedByLoader& e) {
    return e.text();
  } catch (const NotToml& e) {
    return "error: " + e.text();
  }
}

// The same through the TOML table of the document.
std::string table_text(const Json& document) {
  try {
    return toml_table_to_text(json_object_to_toml_table(strip_json_nulls(document)));
  } catch (const Error& e) {
    return "error: " + e.message();
  }
}

Json datetime(std::string text) { return Json{{std::string(kTomlDatetimeKey), std::move(text)}}; }

// Nested `levels` deep in arrays.
Json nested(std::size_t levels) {
  Json value = 1;
  for (std::size_t i = 0; i < levels; ++i) value = Json::array({std::move(value)});
  return value;
}

const std::vector<Json>& writer_documents() {
  static const std::vector<Json> documents = {
      Json::object(),
      {{"a", 1}, {"b", Json::object()}, {"c", {{"d", {{"e", true}}}}}, {"f", Json::array()}},
      {{"s",
        {{"x", "line\nbreak"}, {"y", "it's\n"}, {"z", "tab\tand \"quote\""}, {"key with space", "\u00e9"}}}},
      {{"n", {{"i", -7}, {"u", std::uint64_t{42}}, {"f", 1e16}, {"g", -0.0}, {"h", 0.5},
              {"nan", std::nan("")}, {"inf", -HUGE_VAL}}}},
      {{"arr", {{"tables", Json::array({Json::object(), {{"a", 1}}, {{"t", {{"b", 2}}}}})},
                {"mixed", Json::array({1, {{"a", 1}}, "s"})},
                {"inline", Json::array({Json::array({{{"k", "v"}}}), Json::array()})},
                {"empty", Json::array({Json::object()})}}}},
      {{"only", {{"sub", {{"deeper", {{"x", 1}}}}}}}, {"z", {{"empty", Json::object()}}}},
      {{"when", datetime("2024-01-02T03:04:05Z")},
       {"t", {{"dates", Json::array({datetime("2024-01-02"), datetime("12:00:00.5")})},
              {"rows", Json::array({{{"at", datetime("2024-01-02 03:04:05")}}})}}}},
      {{"nulls", {{"a", nullptr}, {"b", Json::array({nullptr, {{"cpu", nullptr}}, 3})}}}},
      // Failures, the first in the table's order.
      {{"a", {{"x", datetime("not a date")}}}, {"b", std::uint64_t{1} << 63}},
      {{"a", Json::array({1, {{"t", std::uint64_t{1} << 63}}})}, {"b", datetime("2024-01-02")}},
      {{"d", {{std::string(kTomlDatetimeKey), 5}}}},
      {{"d", {{std::string(kTomlDatetimeKey), "12:00:00"}, {"more", 1}}}},
      {{"deep", nested(31)}},  // the deepest a spec file may be
      {{"deep", nested(128)}},
  };
  return documents;
}

TEST(ImportWriter, TextIsTheTableWritersText) {
  for (const Json& document : writer_documents()) {
    EXPECT_EQ(plain_text(document), table_text(document)) << document.dump();
  }
}

// A layer of telegraf instances, given whole to the one writer and one by one to the other.
ImportedFile layer_of(const Json& instances, bool one_by_one, std::string path = "layers/x.toml") {
  ImportedLayer layer;
  layer.name = "imported-x";
  layer.path = std::move(path);
  layer.source = "x.conf";
  layer.warnings = {"earlier"};
  layer.agent_kind = "telegraf";
  layer.spec = {{"tags", {{"env", "prod"}}}};
  if (!one_by_one) {
    layer.instances = instances;
    return write_imported_layer(std::move(layer), ImportOptions{});
  }
  LayerInstances given;
  for (const auto& [key, instance] : instances.items()) given.insert_or_assign(key, instance);
  return write_imported_layer(std::move(layer), std::move(given), ImportOptions{});
}

std::string file_text(const Json& instances, bool one_by_one, const std::string& path) {
  try {
    const ImportedFile file = layer_of(instances, one_by_one, path);
    std::string out = file.path + "\n" + file.text;
    for (const std::string& key : file.instances) out += "instance " + key + "\n";
    for (const std::string& warning : file.warnings) out += "warning " + warning + "\n";
    return out;
  } catch (const RefusedByLoader& e) {
    return "refused: " + e.message() + "\n" + e.text();
  } catch (const Error& e) {
    return "error: " + e.message();
  }
}

TEST(ImportWriter, InstancesGivenOneByOneMakeTheSameFile) {
  const Json big_option = {
      {"options", {{"commands", Json::array({std::string(600000, 'a'), std::string(500000, 'b')})}}}};
  const std::vector<Json> cases = {
      Json::object(),
      {{"inputs.cpu", {{"options", {{"percpu", true}}}}}, {"inputs.mem", Json::object()}},
      {{"inputs.disk", {{"options", {{"mount_points", Json::array({"/", "/var"})}, {"tags", {{"a", "b"}}}}}}},
       {"outputs.file", {{"options", {{"files", Json::array({"stdout"})}}}}}},
      // Whatever else an instance may be: nothing, a line, an array of tables.
      {{"inputs.gone", nullptr}, {"inputs.cpu", Json::object()}},
      {{"inputs.text", "x"}, {"inputs.when", datetime("2024-01-02")}, {"inputs.cpu", Json::object()}},
      {{"inputs.rows", Json::array({{{"a", 1}}, Json::object()})}},
      {{"inputs.gone", nullptr}},
      // The first failure in key order, before the size.
      {{"inputs.b", {{"x", datetime("no")}}},
       {"inputs.a", {{"y", std::uint64_t{1} << 63}}},
       {"inputs.c", big_option}},
      {{"inputs.deep", {{"options", {{"x", nested(124)}}}}}},
      {{"inputs.deep", {{"options", {{"x", nested(125)}}}}}},
      {{"inputs.exec", big_option}},
  };
  for (const Json& instances : cases) {
    for (const std::string path : {"layers/x.toml", "x.toml"}) {
      EXPECT_EQ(file_text(instances, true, path), file_text(instances, false, path))
          << instances.dump().substr(0, 200);
    }
  }
  // A key given again replaces its instance.
  LayerInstances given;
  given.insert_or_assign("inputs.cpu", {{"options", {{"bad", datetime("no")}}}});
  given.insert_or_assign("inputs.cpu", {{"options", {{"percpu", true}}}});
  EXPECT_EQ(given.keys(), (std::vector<std::string>{"inputs.cpu"}));
  ImportedLayer layer;
  layer.name = "imported-x";
  layer.path = "layers/x.toml";
  layer.agent_kind = "telegraf";
  const ImportedFile file = write_imported_layer(std::move(layer), std::move(given), ImportOptions{});
  EXPECT_NE(file.text.find("percpu = true"), std::string::npos) << file.text;
}

// A layer the loader could not read for the limits of its values is refused, naming the
// file and the place of the value, whichever way its instances are given; at each limit it
// loads.
TEST(ImportWriter, ALayerOverTheLoadersLimitsIsRefused) {
  const auto with_string = [](std::size_t bytes) {
    return Json{{"inputs.exec", {{"options", {{"command", std::string(bytes, 'x')}}}}}};
  };
  // spec.instances."inputs.deep".options.x is at depth 5.
  const auto with_depth = [](std::size_t depth) {
    return Json{{"inputs.deep", {{"options", {{"x", nested(depth - 5)}}}}}};
  };
  // The layer's own keys (apiVersion, kind, metadata and its 3, spec and its 5, tags.env) and
  // one key for each instance.
  const auto with_keys = [](std::size_t keys) {
    Json instances = Json::object();
    for (std::size_t i = 13; i < keys; ++i) instances["inputs.i" + std::to_string(i)] = Json::object();
    return instances;
  };
  const std::string deep_place = "spec.instances.\"inputs.deep\".options.x" + [] {
    std::string out;
    for (int i = 0; i < 28; ++i) out += "[0]";
    return out;
  }();
  struct Case {
    Json instances;
    std::string error;  // empty: it loads
  };
  const std::vector<Case> cases = {
      {with_string(kSpecMaxStringBytes), ""},
      {with_string(kSpecMaxStringBytes + 1),
       "layers/x.toml: spec.instances.\"inputs.exec\".options.command: a string of 262,145 bytes, more than "
       "the 256 KiB a spec file may hold"},
      {with_depth(kSpecMaxDepth), ""},
      {with_depth(kSpecMaxDepth + 1),
       "layers/x.toml: " + deep_place + ": nested deeper than the 32 levels a spec file may hold"},
      {with_keys(kSpecMaxKeys), ""},
      {with_keys(kSpecMaxKeys + 1), "layers/x.toml: 10,001 keys, more than the 10,000 a spec file may hold"},
      {with_keys(kSpecMaxKeys + 2345), "layers/x.toml: 12,345 keys, more than the 10,000 a spec file may hold"},
  };
  for (const Case& c : cases) {
    for (const bool one_by_one : {false, true}) {
      SCOPED_TRACE(c.error + (one_by_one ? " (one by one)" : ""));
      if (c.error.empty()) {
        const ImportedFile file = layer_of(c.instances, one_by_one);
        EXPECT_TRUE(canonicalize_spec_text(file.path, file.text).ok());
        EXPECT_EQ(file.warnings, std::vector<std::string>{"earlier"});
      } else {
        EXPECT_EQ(cmd::testing::error_text([&] { (void)layer_of(c.instances, one_by_one); }), c.error);
      }
    }
  }
  // A path no spec file may have does not change what is refused.
  EXPECT_EQ(file_text(with_string(kSpecMaxStringBytes + 1), false, "x"),
            "error: x: spec.instances.\"inputs.exec\".options.command: a string of 262,145 bytes, more than the "
            "256 KiB a spec file may hold");
  // What the loader refuses in reading beyond these (here a date-time) is refused as well.
  EXPECT_EQ(file_text(Json{{"inputs.x", {{"options", {{"at", datetime("2024-01-02")}}}}}}, false, "layers/x.toml"),
            "error: layers/x.toml: datetime 2024-01-02 is not supported; quote it as a string");
}

TEST(ImportWriter, DedupePaths) {
  std::vector<ImportedFile> files(6);
  const std::vector<std::string> paths = {"a.toml", "a.toml", "a.toml", "a-2.toml", "b", "b"};
  for (std::size_t i = 0; i < paths.size(); ++i) files[i].path = paths[i];
  dedupe_imported_paths(files);
  std::vector<std::string> got;
  for (const ImportedFile& f : files) got.push_back(f.path);
  EXPECT_EQ(got, (std::vector<std::string>{"a.toml", "a-2.toml", "a-2-2.toml", "a-2-2-2.toml", "b",
                                           "b-2.toml"}));
}

ParseError toml_error(std::string_view text) {
  try {
    (void)toml::parse(text);
  } catch (const toml::parse_error& e) {
    return format_toml_error("telegraf.conf", text, e);
  }
  ADD_FAILURE() << "parsed: " << text;
  return ParseError("");
}

TEST(ImportWriter, FormatTomlError) {
  struct Case {
    std::string text;
    std::string position;
    unsigned line;
  };
  const std::vector<Case> cases = {
      {"=", " at line 1, column 1: ", 1},
      {"a = 1\n=", " at line 2, column 1: ", 2},
      {"a = 1\nb = 2\nc = \"\xc3\xa9\xc3\xa9\" x", " at line 3, column ", 3},
  };
  for (const Case& c : cases) {
    const ParseError error = toml_error(c.text);
    EXPECT_TRUE(error.message().starts_with("telegraf.conf: not valid TOML" + c.position))
        << error.message();
    EXPECT_EQ(error.line(), c.line);
    EXPECT_EQ(error.cause(), nullptr);
  }
  // Columns count characters: the error after two two-byte characters is at column 10.
  EXPECT_TRUE(toml_error("c = \"\xc3\xa9\xc3\xa9\" x").message().starts_with(
      "telegraf.conf: not valid TOML at line 1, column 10: "))
      << toml_error("c = \"\xc3\xa9\xc3\xa9\" x").message();
}

TEST(ImportReaders, TomlConfig) {
  EXPECT_EQ(core::to_compact_json(read_toml_config(
                "v.toml", "a = 1\nb = nan\nc = 2024-05-01\n[t]\nx = [1.5, \"s\", true]\n")),
            R"({"a":1,"b":null,"c":"2024-05-01","t":{"x":[1.5,"s",true]}})");
  const auto message = [](const std::string& text) {
    try {
      read_toml_config("v.toml", text);
    } catch (const ParseError& e) {
      return e.message();
    }
    return std::string("(read)");
  };
  EXPECT_TRUE(message("a = ").starts_with("v.toml: not valid TOML at line 1, column "));
  // Deep nesting is refused before the reader sees it, in values and in headers alike.
  std::string deep_header = "[a";
  for (int i = 0; i < 5000; ++i) deep_header += ".a";
  for (const std::string& deep :
       {"a = " + std::string(129, '[') + std::string(129, ']'), deep_header + "]"}) {
    EXPECT_EQ(message(deep), "v.toml: not valid TOML: nesting deeper than 128");
  }
  EXPECT_EQ(message("a = " + std::string(127, '[') + std::string(127, ']')), "(read)");
  // A character beyond ASCII outside strings is refused before the reader sees it; inside
  // strings and comments it is text like any other.
  EXPECT_EQ(message("x = 1\n\xc3\xa9 = 2\n"),
            "v.toml: not valid TOML at line 2, column 1: Error while parsing: unexpected "
            "character '\xc3\xa9' (bare keys are ASCII)");
  EXPECT_EQ(message("s = \"\xc3\xa9\" # \xc3\xa9\n"), "(read)");
  // A value the reader cannot take may be a password: it is never quoted.
  EXPECT_EQ(message("password = 123456789012345678901234\n"),
            "v.toml: not valid TOML at line 1, column 36: Error while parsing decimal integer: a value is not "
            "representable in 64 bits");
  EXPECT_EQ(message("community = 0x123456789abcdef0123\n"),
            "v.toml: not valid TOML at line 1, column 34: Error while parsing hexadecimal integer: a value is "
            "not representable in 64 bits");
  EXPECT_EQ(message("t = 1979-05-27T07:32:00Z\"\xc3\xa9\"\n"),
            "v.toml: not valid TOML at line 1, column 25: Error while parsing date-time: expected "
            "value-terminator, saw '\"'");
}

// A number a layer cannot hold is dropped and named; in an option that holds a credential (an
// SNMP community is the agent's password) by its kind, never by its digits.
TEST(ImportReaders, UnholdableNumbersNeverShowACredential) {
  Json options = Json::parse(R"({"community": 18446744073709551615, "snmp": [{"Community": 18446744073709551614}],
                                 "password": 18446744073709551613, "port": 18446744073709551612})");
  std::vector<std::string> warnings;
  drop_unholdable_numbers(options, "h.yaml", "inputs.snmp", warnings);
  const std::string tail = ", which a layer cannot hold; not imported";
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "h.yaml: inputs.snmp.community is a number out of range" + tail,
                          "h.yaml: inputs.snmp.password is a number out of range" + tail,
                          "h.yaml: inputs.snmp.port is 18446744073709551612" + tail,
                          "h.yaml: inputs.snmp.snmp[0].Community is a number out of range" + tail,
                      }));
  EXPECT_EQ(core::to_compact_json(options), R"({"snmp":[{}]})");
}

}  // namespace
}  // namespace hv::spec
