/*
 * Imports Vector configurations from real files and checks the layers that come out: their
 * instances, options, warnings and errors. A test writes text into a temporary folder, or uses the
 * stored sample, and calls import_vector on a file or a directory. The results first go through
 * expect_all_load where the layer text matters, which proves that the spec loader accepts them in
 * canonical form. The options are then read back from the written layer, not from the importer's
 * memory. Warnings are compared as whole lists, so an extra one, a lost one or a changed order
 * fails too.
 */
#include "hv/lscl/vector_import.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "hv/lscl/logstash_import.hpp"
#include "hv/test/temp_dir.hpp"
#include "support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace hv::lscl;
using hv::lscl::testing::options_of;
using hv::test::TempDir;
using Strings = std::vector<std::string>;

// The sample's folder name matters: "vector" is where the source name "vector.d" and the layer
// name of the section files come from.
const fs::path kVectorData = fs::path(HV_TEST_DATA_DIR) / "vector";


// Gives the full error text, or "(imported)" when nothing was thrown, so that a missing error
// shows as a readable mismatch. Exceptions other than hv::Error pass through and fail the test.
std::string vector_error_of(const fs::path& path) {
  try {
    import_vector(path, {});
  } catch (const hv::Error& e) {
    return e.full();
  }
  return "(imported)";
}

// One file written into a fresh folder and imported alone.
std::vector<hv::spec::ImportedFile> import_one(TempDir& dir, const std::string& name,
                                               const std::string& text) {
  // The file stays in the caller's folder. Later calls with the same dir add to it, but the import
  // is given the file's own path and so reads just that one.
  hv::test::put(dir.path() / name, text);
  return import_vector(dir.path() / name, {});
}

std::string one_error(const std::string& name, const std::string& text) {
  // A folder for each call keeps cases apart that use the same file name, such as the many called
  // e.toml.
  TempDir dir;
  hv::test::put(dir.path() / name, text);
  return vector_error_of(dir.path() / name);
}

TEST(VectorImport, ConfigurationInTwoFiles) {
  // Given a directory, the import yields one layer for vector.toml and a second for the files in
  // the section directories.
  const std::vector<hv::spec::ImportedFile> files = import_vector(kVectorData, {});
  hv::lscl::testing::expect_all_load(files);
  // The size is asserted, not merely expected, because files[0] and files[1] are read below.
  ASSERT_EQ(files.size(), 2u);

  const hv::spec::ImportedFile& main = files[0];
  EXPECT_EQ(main.source, "vector.toml");
  EXPECT_EQ(main.path, "layers/imported/vector.toml");
  // An instance is named by section, type and final id; the global options are gathered in
  // settings.global.
  EXPECT_EQ(main.instances,
            (Strings{"settings.global", "sources.file.app_logs", "sources.host_metrics.host-metrics",
                     "transforms.remap.parse", "transforms.remap.tag"}));
  EXPECT_EQ(main.warnings,
            (Strings{"top-level api is not imported",
                     "sources.Host Metrics: renamed to host-metrics (component ids are "
                     "[a-z0-9_-]; halvorn* is reserved)"}));
  EXPECT_EQ(options_of(main, "settings.global"), R"j({"data_dir":"/var/lib/vector"})j");
  EXPECT_EQ(options_of(main, "transforms.remap.parse"),
            R"j({"inputs":["app_logs"],"source":". = parse_json!(.message)\n"})j");
  // The input is expected under the new id host-metrics: a rename has to reach the references
  // within the same configuration, or the link would break.
  EXPECT_EQ(options_of(main, "transforms.remap.tag"),
            R"j({"inputs":["parse","host-metrics"],"source":".host = get_hostname!()"})j");

  // Both configurations would be called imported-vector. The later one gets the number 2, in its
  // path and in the name inside the text alike.
  const hv::spec::ImportedFile& sections = files[1];
  EXPECT_EQ(sections.source, "vector.d");
  EXPECT_EQ(sections.path, "layers/imported/vector-2.toml");
  EXPECT_NE(sections.text.find("name = \"imported-vector-2\""), std::string::npos);
  EXPECT_EQ(sections.instances, (Strings{"sinks.elasticsearch.out"}));
  // The password is imported unchanged; the import only warns about it. The input tag belongs to
  // the other file and yet draws no warning, so references are looked up across both
  // configurations.
  EXPECT_EQ(options_of(sections, "sinks.elasticsearch.out"),
            R"j({"auth":{"password":"s3cr3t","strategy":"basic","user":"vector"},)j"
            R"j("endpoints":["https://es.example.com:9200"],"inputs":["tag"]})j");
  EXPECT_EQ(sections.warnings,
            (Strings{"vector.d: layer imported-vector is taken by an earlier file; this one is "
                     "imported-vector-2",
                     "vector.d: sinks.elasticsearch.out.auth.password holds a credential in "
                     "clear; keep it in a secret instead"}));
}

TEST(VectorImport, IdsAndInputs) {
  TempDir dir;
  // The names are chosen to collide: a.b, A-B and a-b all reduce to a-b. The real a-b keeps it,
  // A-B becomes a-b-2 and a.b becomes a-b-3. The numbers follow byte order, where capitals sort
  // first, not the order in the text. The inputs of out then mix renamed ids, an output suffix, an
  // unknown name, a wildcard and a number.
  const auto files = import_one(dir, "v.yaml",
                                "sources:\n"
                                "  My Source: {type: file}\n"
                                "  a.b: {type: file}\n"
                                "  A-B: {type: file}\n"
                                "  a-b: {type: file}\n"
                                "  halvorn_x: {type: file}\n"
                                "  '***': {type: file}\n"
                                "sinks:\n"
                                "  out:\n"
                                "    type: console\n"
                                "    inputs: [My Source, My Source.errors, other, a.b, A-B, a-b, "
                                "'app_*', 7]\n"
                                "  one: {type: console, inputs: a-b}\n");
  hv::lscl::testing::expect_all_load(files);
  // One file was imported, so the only layer is the first.
  const auto& f = files[0];
  EXPECT_EQ(f.instances,
            (Strings{"sinks.console.one", "sinks.console.out", "sources.file.a-b",
                     "sources.file.a-b-2", "sources.file.a-b-3", "sources.file.c_",
                     "sources.file.c_halvorn_x", "sources.file.my-source"}));
  // Ids renaming leaves alone keep them; the others get a number on meeting one.
  EXPECT_EQ(f.warnings,
            (Strings{"sources.***: renamed to c_ (component ids are [a-z0-9_-]; halvorn* is "
                     "reserved)",
                     "sources.A-B: renamed to a-b-2 (component ids are [a-z0-9_-]; halvorn* is "
                     "reserved)",
                     "sources.My Source: renamed to my-source (component ids are [a-z0-9_-]; "
                     "halvorn* is reserved)",
                     "sources.a.b: renamed to a-b-3 (component ids are [a-z0-9_-]; halvorn* is "
                     "reserved)",
                     "sources.halvorn_x: renamed to c_halvorn_x (component ids are [a-z0-9_-]; "
                     "halvorn* is reserved)",
                     "v.yaml: sinks.out: input other names no component of the configuration",
                     "v.yaml: sinks.out: input a.b names no component of the configuration"}));
  // "a.b" is the output b of a component a, as Vector reads it, whatever id holds a ".".
  EXPECT_EQ(options_of(f, "sinks.console.out"),
            R"j({"inputs":["my-source","my-source.errors","other","a.b","a-b-2","a-b","app_*",7]})j");
  // A single text as inputs is written as a list of one.
  EXPECT_EQ(options_of(f, "sinks.console.one"), R"j({"inputs":["a-b"]})j");
}

TEST(VectorImport, SkippedComponentsAndTopLevel) {
  TempDir dir;
  // Nearly every entry here is malformed in its own way; data_dir is the only one that can be
  // imported.
  const auto files = import_one(dir, "v.toml",
                                "data_dir = \"/d\"\n"
                                "tests = []\n"
                                "sources = 3\n"
                                "[transforms]\n"
                                "plain = 1\n"
                                "[transforms.\"No Type\"]\n"
                                "inputs = []\n"
                                "[transforms.t]\n"
                                "type = \"File\"\n"
                                "[sinks.s]\n"
                                "type = 5\n");
  hv::lscl::testing::expect_all_load(files);
  EXPECT_EQ(files[0].instances, (Strings{"settings.global"}));
  // The order shows two passes. Shapes and ids are checked first through all the sections, types
  // afterwards, which is why sinks.s follows transforms.plain. "No Type" is therefore warned about
  // twice, the second time under its new id. A type that is not text counts as none, and File is
  // not matched to file.
  EXPECT_EQ(files[0].warnings,
            (Strings{"sources is not a table; skipped", "top-level tests is not imported",
                     "transforms.No Type: renamed to no-type (component ids are [a-z0-9_-]; "
                     "halvorn* is reserved)",
                     "transforms.plain is not a table; skipped", "sinks.s has no type; skipped",
                     "transforms.no-type has no type; skipped",
                     "transforms.t: type File not supported; skipped"}));
}

// A credential is read as Vector substitutes the file: "$VAR" and "${VAR}" anywhere in a text,
// "$$" a "$", a "${…}" of another form the text as written, and the literal part beside a
// reference in clear.
TEST(VectorImport, CredentialsAsVectorReadsThem) {
  // In "Sup3r$ecret" the part $ecret is a reference, which leaves Sup3r in clear. "$$DD_API_KEY"
  // contains no reference at all: it stands for the literal text $DD_API_KEY.
  const struct {
    const char* value;
    bool warned;
  } cases[] = {
      {"$DD_API_KEY", false},       {"${DD_API_KEY}", false},  {"SECRET[vault.dd]", false},
      {"Sup3r$ecret", true},        {"Sup3r${DD}", true},      {"$$DD_API_KEY", true},
      {"${DD_API_KEY:+x1}", true},  // no form of Vector's: the text as written
      {"${DD_API_KEY:-d3fault}", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    TempDir dir;
    // The value sits in a TOML literal string, between single quotes, so its dollars and braces
    // reach the import untouched.
    const auto files = import_one(dir, "v.toml",
                                  std::string("[sources.x]\ntype = \"file\"\n"
                                              "[sinks.dd]\ntype = \"datadog_logs\"\ninputs = [\"x\"]\n"
                                              "default_api_key = '") + c.value + "'\n");
    // The warning names the option's place and does not repeat the credential.
    const Strings warned = {"v.toml: sinks.datadog_logs.dd.default_api_key holds a credential in clear; keep it in a "
                            "secret instead"};
    EXPECT_EQ(files.at(0).warnings, c.warned ? warned : Strings{});
  }
}

TEST(VectorImport, ReadingErrors) {
  struct Case {
    std::string name;
    std::string text;
    std::string error;
  };
  // The expected texts are beginnings of messages: what follows, such as a column or the parser's
  // own wording, is left open. An empty file is a valid empty document in YAML and TOML, but not
  // in JSON, hence the different errors.
  const std::vector<Case> cases = {
      {"e.yaml", "", "e.yaml: no components or global options"},
      {"e.toml", "", "e.toml: no components or global options"},
      {"e.json", "null", "e.json: no components or global options"},
      {"e.json", "", "e.json: not valid JSON: "},
      {"e.json", "[1]", "e.json: the top level is not a table"},
      {"e.toml", "a = \n", "e.toml: not valid TOML at line 1, column "},
      // A number no layer holds is dropped (with a warning), which leaves nothing here.
      {"e.yml", "a: 18446744073709551616\n", "e.yml: no components or global options"},
      // TOML refuses integers past 64 bits and floats past the doubles' range, as Vector's does.
      {"e.toml", "a = 9223372036854775808\n", "e.toml: not valid TOML at line 1, column "},
      {"e.toml", "a = 1e400\n", "e.toml: not valid TOML at line 1, column "},
      {"e.toml", "a = " + std::string(200, '[') + std::string(200, ']') + "\n",
       "e.toml: not valid TOML: nesting deeper than 128"},
      {"e.toml", "[a" + [] {
         std::string keys;
         // Each dotted key opens one more table, so this header asks for 3001 levels without
         // nesting a single bracket.
         for (int i = 0; i < 3000; ++i) keys += ".a";
         return keys;
       }() + "]\n",
       "e.toml: not valid TOML: nesting deeper than 128"},
  };
  for (const Case& c : cases) {
    const std::string error = one_error(c.name, c.text);
    // Some inputs are thousands of characters long, so the failure message shows only the first
    // 40.
    EXPECT_EQ(error.substr(0, c.error.size()), c.error) << c.text.substr(0, 40) << " -> " << error;
  }
  // A quote the file ends in is a YAML error at its place, in a value or in a type.
  EXPECT_EQ(one_error("e.yaml", "sinks:\n  out:\n    type: console\n    codec: \"json\n"),
            "e.yaml: not valid YAML: quoted text without its closing quote at line 4 column 12");
  // The place is that of the opening quote: four blanks and "type: " fill columns 1 to 10, so it
  // stands in column 11. The unclosed text swallows the include line up to the end of the file.
  EXPECT_EQ(one_error("e.yaml", "sources:\n  in:\n    type: \"file\n    include: [a]\n"),
            "e.yaml: not valid YAML: quoted text without its closing quote at line 3 column 11");
}

TEST(VectorImport, NumbersThatAreNotFiniteAreDroppedByName) {
  // The same configuration in TOML and in YAML: each non-finite number dropped and named.
  const std::pair<std::string, std::string> forms[] = {
      {"v.toml", "limit = inf\n[sources.a]\ntype = \"file\"\nrate = nan\nweights = [1.0, -inf]\n"},
      {"v.yaml", "limit: .inf\nsources:\n  a: {type: file, rate: .NaN, weights: [1.0, -.Inf]}\n"},
  };
  for (const auto& [name, text] : forms) {
    SCOPED_TRACE(name);
    TempDir dir;
    const auto files = import_one(dir, name, text);
    hv::lscl::testing::expect_all_load(files);
    // The bad element is removed, not replaced by null, so the list closes up to [1.0].
    EXPECT_EQ(options_of(files[0], "sources.file.a"), R"j({"weights":[1.0]})j");
    // There is no settings.global: limit was the only global option, and once it is dropped no
    // empty instance is written.
    EXPECT_EQ(files[0].instances, Strings{"sources.file.a"});
    const std::string tail = " is inf or nan, which a layer cannot hold; not imported";
    // Paths follow the source's own structure, sources.a and not sources.file.a, and the index 1
    // counts positions in the list as written, before the removal.
    EXPECT_EQ(files[0].warnings, (Strings{name + ": limit" + tail, name + ": sources.a.rate" + tail,
                                          name + ": sources.a.weights[1]" + tail}));
  }
}

TEST(VectorImport, IntegersPastTheSignedRangeAreDroppedByName) {
  // YAML's integers past 2^63 - 1 (and JSON's up to 2^64 - 1) are no value of a layer; each is
  // dropped and named, the rest of the component imported.
  const std::string tail = ", which a layer cannot hold; not imported";
  // The formats differ just past 64 bits. YAML's 18446744073709551616 is dropped by name, while
  // JSON's is read as a floating-point number and kept as 1.8446744073709552e19. JSON's
  // 18446744073709551615 still fits an unsigned integer, so it is recognised as out of range and
  // dropped.
  const struct {
    std::string name, text, options;
    Strings warnings;
  } cases[] = {
      {"v.yaml",
       "sources:\n  a: {type: file, max: 9223372036854775808, big: 18446744073709551616,\n"
       "    neg: -9223372036854775809, l: [1, 0x10000000000000000], ok: 9223372036854775807,\n"
       "    password: 48151623420481516234, api_keys: [99999999999999999999]}\n",
       R"j({"api_keys":[],"l":[1],"ok":9223372036854775807})j",
       // A credential's digits are never shown.
       {"v.yaml: sources.a.api_keys[0] is a number out of range" + tail,
        "v.yaml: sources.a.big is 18446744073709551616" + tail, "v.yaml: sources.a.l[1] is 0x10000000000000000" + tail,
        "v.yaml: sources.a.max is 9223372036854775808" + tail, "v.yaml: sources.a.neg is -9223372036854775809" + tail,
        "v.yaml: sources.a.password is a number out of range" + tail}},
      {"v.json", R"j({"sources":{"a":{"type":"file","max":18446744073709551615,"big":18446744073709551616}}})j",
       R"j({"big":1.8446744073709552e19})j", {"v.json: sources.a.max is 18446744073709551615" + tail}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto files = import_one(dir, c.name, c.text);
    hv::lscl::testing::expect_all_load(files);
    // The largest signed value, 9223372036854775807, must survive exactly. A list that loses its
    // only element stays as an empty list.
    EXPECT_EQ(options_of(files[0], "sources.file.a"), c.options);
    EXPECT_EQ(files[0].warnings, c.warnings);
  }
}

TEST(VectorImport, FormatsAndListing) {
  // The folder is shared by the steps below, so their order matters: it is listed as a directory
  // while it holds only conf.TOML and conf.txt. Writing n.yaml or d.toml earlier would give the
  // listing something to import.
  TempDir dir;
  // As PATH, any name is read: by its extension, whatever its case, or as YAML.
  EXPECT_EQ(import_one(dir, "conf.TOML", "[sources.a]\ntype = \"file\"\n")[0].instances,
            (Strings{"sources.file.a"}));
  EXPECT_EQ(import_one(dir, "conf.txt", "sources: {a: {type: file}}\n")[0].instances,
            (Strings{"sources.file.a"}));
  // In a directory those names are not configuration files.
  EXPECT_EQ(vector_error_of(dir.path()), "no Vector config files in " + dir.path().string());
  // A path that does not exist is a reading error with the system's reason, distinct from a
  // directory without configuration files.
  EXPECT_EQ(vector_error_of(dir.path() / "missing"),
            "reading " + (dir.path() / "missing").string() +
                ": No such file or directory (os error 2)");
  // A null option is left out; a date-time is kept as its text.
  const auto files = import_one(dir, "n.yaml", "sources: {a: {type: file, x: null, y: [1, null]}}\n");
  // Null is left out inside a list as well, so [1, null] becomes [1].
  EXPECT_EQ(options_of(files[0], "sources.file.a"), R"j({"y":[1]})j");
  const auto dated = import_one(dir, "d.toml", "[sources.a]\ntype = \"file\"\nsince = 2024-05-01T10:00:00Z\n");
  // JSON has no date type, so the unquoted TOML date-time arrives as a string.
  EXPECT_EQ(options_of(dated[0], "sources.file.a"), R"j({"since":"2024-05-01T10:00:00Z"})j");
}

TEST(VectorImport, SectionDirectories) {
  TempDir dir;
  // This file forms a configuration of its own; the files in the section directories below
  // together form the second.
  hv::test::put(dir.path() / "vector.toml", "[sources.\"My Source\"]\ntype = \"file\"\n");
  // In a section directory the folder gives the section and the file name without its extension
  // the id, so the text holds the component's options directly, without a table header.
  hv::test::put(dir.path() / "sources" / "in.toml", "type = \"socket\"\n");
  // Same id as in.toml. Only one component called in can result, and the expected instances show
  // the YAML file's stdin, not the socket.
  hv::test::put(dir.path() / "sources" / "in.yaml", "type: stdin\n");
  // An empty file still counts as a component, one without a type, and is skipped with a warning.
  hv::test::put(dir.path() / "sources" / "empty.yaml", "");
  hv::test::put(dir.path() / "sinks" / "out.json",
                R"j({"type": "console", "inputs": ["My Source", "in"]})j");
  const auto files = import_vector(dir.path(), {});
  hv::lscl::testing::expect_all_load(files);
  ASSERT_EQ(files.size(), 2u);
  // The second configuration is named after the folder, and a temporary folder's name differs
  // between runs, so the expected texts are built from it.
  const std::string dir_name = dir.path().filename().string();
  EXPECT_EQ(files[1].source, dir_name + ".d");
  EXPECT_EQ(files[1].instances, (Strings{"sinks.console.out", "sources.stdin.in"}));
  // Renames stay in their configuration: the reference to "My Source" is not rewritten, and
  // so names no component.
  EXPECT_EQ(options_of(files[1], "sinks.console.out"), R"j({"inputs":["My Source","in"]})j");
  EXPECT_EQ(files[1].warnings,
            (Strings{"sources.empty has no type; skipped",
                     dir_name + ".d: sinks.out: input My Source names no component of the configuration"}));
  // A file that fails names its place in the section directory.
  hv::test::put(dir.path() / "sinks" / "out.json", "{");
  // One unreadable file fails the import of the whole directory, although vector.toml is still
  // valid. The 32 is the length of the expected beginning; the JSON parser's own words follow it.
  EXPECT_EQ(vector_error_of(dir.path()).substr(0, 32), "sinks/out.json: not valid JSON: ");
}

}  // namespace
