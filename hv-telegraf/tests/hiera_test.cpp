/*
 * Checks the import of a Hiera 5 hierarchy into Telegraf layers, from hiera.yaml down to the
 * wording of the warnings. The import cases mostly write a hierarchy to a fresh folder, run the
 * import and compare paths, selectors, precedence, options and warnings. Warnings are mostly
 * compared as whole lists, so an extra, missing or reordered one fails as well. Other cases call
 * single steps directly: label keys, interpolation of values, parsing and matching of path
 * patterns, and the walk that collects data files.
 */
#include "hv/telegraf/hiera.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "hv/test/temp_dir.hpp"
#include "support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace hv::telegraf;
using hv::spec::ImportedFile;
using hv::telegraf::testing::error_of;
using hv::telegraf::testing::expect_all_load;
using hv::telegraf::testing::options_of;
using hv::telegraf::testing::spec_entry;
using hv::test::TempDir;
using Strings = std::vector<std::string>;

// The build must define HV_TEST_DATA_DIR; the data below it is read in place, not copied to a
// fresh folder.
const fs::path kData = fs::path(HV_TEST_DATA_DIR) / "hiera";

// The expected warning for a key set at several levels without a merge rule. It is compared word
// for word, so a change to the importer's wording has to be made here too.
std::string several_levels(const std::string& key, int levels) {
  return key + " is set at " + std::to_string(levels) +
         " levels with first-found lookup: in Puppet the most specific one replaces the "
         "others, as layers they add up; remove instances a more specific level drops with "
         "ensure = \"absent\"";
}

// A hierarchy in a fresh folder: hiera.yaml and data files by their path below it.
struct Hierarchy {
  // The folder belongs to this object. A test that puts the folder's path into an expected message
  // keeps the Hierarchy in a variable; one that looks only at the result can use a temporary.
  TempDir dir;
  Hierarchy(const std::string& hiera, const std::vector<std::pair<std::string, std::string>>& files) {
    hv::test::put(dir.path() / "hiera.yaml", hiera);
    for (const auto& [path, text] : files) hv::test::put(dir.path() / path, text);
  }
  HieraImport run(const HieraImportOptions& options = {}) const {
    return import_hiera(dir.path(), options);
  }
  // Runs with the default options and drops the result; only the error's text is of interest.
  std::string error() const {
    return error_of([&] { run(); });
  }
};

// The levels are pasted below "hierarchy:", so the caller writes them already indented. No datadir
// is set, which is why these tests put their files under data/.
std::string hiera_of(const std::string& levels) {
  return "version: 5\nhierarchy:\n" + levels;
}

// Keeps the order of the result, so comparing these lists also checks that higher levels come
// first.
Strings paths_of(const HieraImport& result) {
  Strings out;
  for (const ImportedFile& f : result.files) out.push_back(f.path);
  return out;
}

TEST(HieraImport, ThreeLevelsWithInterpolations) {
  const HieraImport result = import_hiera(kData, {});
  expect_all_load(result.files);
  // db1.prod.yaml sets no telegraf:: key; notes.txt is no data file. telegraf::outputs is
  // merged by hash in common.yaml's lookup_options.
  EXPECT_EQ(result.warnings, Strings{several_levels("telegraf::inputs", 3)});
  ASSERT_EQ(result.files.size(), 3u);

  const ImportedFile& node = result.files[0];
  EXPECT_EQ(node.source, "data/nodes/web1.prod.yaml");
  EXPECT_EQ(node.path, "layers/hiera/per-node-data/web1.prod.toml");
  EXPECT_NE(node.text.find("name = \"hiera-per-node-data-web1.prod\""), std::string::npos);
  // Precedence falls by 100 from level to level and ends at 100: with three levels the first gets
  // 300, the second 200 and the last 100.
  EXPECT_EQ(spec_entry(node, "precedence"), "300");
  // The dot in web1.prod belongs to the captured value; only the .yaml after it comes from the
  // pattern.
  EXPECT_EQ(spec_entry(node, "selector"), R"({"matchLabels":{"host.name":"web1.prod"}})");
  EXPECT_EQ(node.instances, (Strings{"inputs.mysql.db", "inputs.nginx", "outputs.influxdb_v2",
                                     "settings.agent"}));
  EXPECT_EQ(options_of(node, "settings.agent"), R"({"interval":"30s"})");
  // Warnings about one data file's content stay with that file, while those about the hierarchy as
  // a whole are in result.warnings.
  EXPECT_EQ(node.warnings,
            (Strings{"data/nodes/web1.prod.yaml: outputs.influxdb_v2.token holds a credential in "
                     "clear; keep it in a secret instead",
                     "telegraf::manage_service is not a Telegraf setting the import knows; not "
                     "imported"}));

  const ImportedFile& os = result.files[1];
  EXPECT_EQ(os.path, "layers/hiera/per-os-family/debian.toml");
  EXPECT_NE(os.text.find("name = \"hiera-per-os-family-debian\""), std::string::npos);
  EXPECT_EQ(spec_entry(os, "precedence"), "200");
  // The selector keeps the value as the file name spells it, Debian, because labels are matched by
  // exact text; only the layer's path and name are in lower case.
  EXPECT_EQ(spec_entry(os, "selector"), R"({"matchLabels":{"os.family":"Debian"}})");
  EXPECT_EQ(os.warnings, Strings{});

  const ImportedFile& common = result.files[2];
  EXPECT_EQ(common.path, "layers/hiera/common/common.toml");
  EXPECT_NE(common.text.find("name = \"hiera-common-common\""), std::string::npos);
  EXPECT_EQ(spec_entry(common, "precedence"), "100");
  // A level whose path holds no variable says nothing about the host, so its selector is empty.
  EXPECT_EQ(spec_entry(common, "selector"), "{}");
  EXPECT_EQ(spec_entry(common, "tags"), R"({"dc":"eu-west-1","rack":"12"})");
  EXPECT_EQ(options_of(common, "settings.agent"),
            R"({"metric_batch_size":1000,"round_interval":true})");

  // A trailing slash on the prefix changes nothing.
  HieraImportOptions options;
  options.prefix = "layers/hiera//";
  EXPECT_EQ(paths_of(import_hiera(kData, options)), paths_of(result));
}

TEST(HieraImport, HieraYamlRefused) {
  const std::string levels = "  - name: common\n    path: common.yaml\n";
  // The version must be the integer 5: the text "5", the float 5.0, a missing version and a list
  // at the top are all refused alike. A hierarchy that is empty or not a list counts as none.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"version: \"5\"\nhierarchy:\n" + levels, "hiera.yaml: only Hiera 5 hierarchies are imported"},
      {"version: 5.0\nhierarchy:\n" + levels, "hiera.yaml: only Hiera 5 hierarchies are imported"},
      {"hierarchy:\n" + levels, "hiera.yaml: only Hiera 5 hierarchies are imported"},
      {"- version: 5\n", "hiera.yaml: only Hiera 5 hierarchies are imported"},
      {"version: 5\nhierarchy: []\n", "hiera.yaml: no hierarchy"},
      {"version: 5\nhierarchy: common\n", "hiera.yaml: no hierarchy"},
      {"version: 5\nhierarchy: [\n", "hiera.yaml: not valid YAML: "},
  };
  for (const auto& [text, message] : cases) {
    // The data file is good in every case, so the error can only come from hiera.yaml.
    const Hierarchy h(text, {{"data/common.yaml", "telegraf::inputs: {cpu: {}}\n"}});
    // Only the start is compared, because the YAML error goes on with details of the parser after
    // its last colon.
    EXPECT_EQ(h.error().substr(0, message.size()), message) << text;
  }
  TempDir none;
  EXPECT_EQ(error_of([&] { import_hiera(none.path(), {}); }),
            "reading " + (none.path() / "hiera.yaml").string() +
                ": No such file or directory (os error 2)");
}

TEST(HieraImport, SkippedLevelsKeepTheBands) {
  // Six levels, of which only the fourth gives a file. The first three would match or name
  // common.yaml too, but use another backend, mapped_paths or a uri. The last two have no pattern
  // or are not a mapping, and are passed over without a warning.
  const Hierarchy h(
      "version: 5\ndefaults:\n  datadir: hieradata\nhierarchy:\n"
      "  - name: \"Secrets \\\"eyaml\\\"\"\n    data_hash: json_data\n    path: common.yaml\n"
      "  - mapped_paths: [a, b, c]\n    path: common.yaml\n"
      "  - name: remote\n    uri: http://x\n    path: common.yaml\n"
      "  - name: Lookup\n    lookup_key: eyaml_lookup_key\n    path: common.yaml\n"
      "  - name: no patterns\n"
      "  - Common\n",
      {{"hieradata/common.yaml", "telegraf::inputs:\n  cpu: {}\n"}});
  const HieraImport result = h.run();
  expect_all_load(result.files);
  const std::string tail = ": only yaml_data with path, paths, glob or globs is imported; skipped";
  // The level without a name is called "level" in its warning, and quotes inside a name are
  // escaped.
  EXPECT_EQ(result.warnings, (Strings{"level \"Secrets \\\"eyaml\\\"\"" + tail,
                                      "level \"level\"" + tail, "level \"remote\"" + tail}));
  ASSERT_EQ(result.files.size(), 1u);
  // The datadir under defaults replaces the usual data folder and shows in the source.
  EXPECT_EQ(result.files[0].source, "hieradata/common.yaml");
  EXPECT_EQ(result.files[0].path, "layers/hiera/lookup/common.toml");
  // Skipped levels still count: six levels start at 600, so the fourth has 300. Precedence
  // therefore stays put when a skipped level is later brought over by hand.
  EXPECT_EQ(spec_entry(result.files[0], "precedence"), "300");
}

TEST(HieraImport, LabelKeys) {
  // Facts may be given with or without the leading ::, and a variable finds its fact either way.
  const std::map<std::string, std::string> facts = {{"datacenter", "dc"}, {"::zone", "zone"}};
  // Several names of the host lead to host.name, outer spaces and a leading :: are ignored, and
  // prefixes such as facts. and trusted.extensions. fall away. A name with :: inside comes back as
  // it is, and so does an empty one; the import then refuses both as labels, as
  // VariableWithoutLabelKeySkipsTheFile shows.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"::trusted.certname", "host.name"}, {"facts.networking.fqdn", "host.name"},
      {"::fqdn", "host.name"},             {"clientcert", "host.name"},
      {" ::fqdn ", "host.name"},           {"trusted.extensions.pp_role", "pp_role"},
      {"::datacenter", "dc"},              {"datacenter", "dc"},
      {"::zone", "zone"},                  {"facts.os.family", "os.family"},
      {"profile::dc", "profile::dc"},      {"", ""},
  };
  for (const auto& [variable, key] : cases) {
    EXPECT_EQ(resolve_label_key(variable, facts), key) << variable;
  }
  HieraImportOptions options;
  options.facts = {{"::datacenter", "dc"}};
  const Hierarchy h(hiera_of("  - name: dc\n    path: \"dc/%{::datacenter}.yaml\"\n"),
                    {{"data/dc/ams.yaml", "telegraf::inputs: {cpu: {}}\n"}});
  EXPECT_EQ(spec_entry(h.run(options).files[0], "selector"), R"({"matchLabels":{"dc":"ams"}})");
}

TEST(HieraImport, VariableWithoutLabelKeySkipsTheFile) {
  // Neither variable of the first path has a label key. Importing its file without them would give
  // a selector too wide, so the file is skipped and each variable is named.
  const Hierarchy h(
      hiera_of("  - name: site\n    path: \"sites/%{profile::dc}/%{}.yaml\"\n"
               "  - name: common\n    path: common.yaml\n"),
      {{"data/sites/ams/x.yaml",
        "lookup_options:\n  telegraf::outputs:\n    merge: deep\n"
        "telegraf::inputs: {cpu: {}}\ntelegraf::outputs: {file: {}}\n"},
       {"data/common.yaml", "telegraf::inputs: {mem: {}}\ntelegraf::outputs: {file: {}}\n"}});
  const HieraImport result = h.run();
  // The skipped file still takes part in the lookup: telegraf::inputs counts as set at 2 levels
  // though one is imported, and the merge rule in its lookup_options keeps telegraf::outputs from
  // being warned about.
  EXPECT_EQ(result.warnings,
            (Strings{"data/sites/ams/x.yaml: %{profile::dc} has no label key (use --fact "
                     "profile::dc=LABEL); skipped",
                     "data/sites/ams/x.yaml: %{} has no label key (use --fact =LABEL); skipped",
                     several_levels("telegraf::inputs", 2)}));
  EXPECT_EQ(paths_of(result), Strings{"layers/hiera/common/common.toml"});
}

TEST(HieraImport, PatternsAndFiles) {
  // The 7 in paths is not a text and is ignored. In the second level glob and globs are both used;
  // b.yml does not match *.yaml, c.yaml sets no telegraf:: key the import knows, and d.yaml is not
  // a mapping, so none of the three gives a layer.
  const Hierarchy h(
      hiera_of("  - name: Zones\n    paths: [\"%{region}-%{zone}.yaml\", \"eu-*.yaml\", 7]\n"
               "  - name: Nodes\n    glob: \"nodes/*.yaml\"\n    globs: [\"*.yaml\"]\n"),
      {{"data/eu-west-1.yaml", "telegraf::inputs: {cpu: {}}\n"},
       {"data/nodes/a.yaml", "telegraf::inputs: {mem: {}}\n"},
       {"data/nodes/b.yml", "telegraf::inputs: {disk: {}}\n"},
       {"data/nodes/c.yaml", "profile::telegraf::inputs: {}\ntelegraf::foo: 1\n"},
       {"data/nodes/d.yaml", "- not a mapping\n"}});
  const HieraImport result = h.run();
  expect_all_load(result.files);
  // eu-west-1.yaml is used once by the first level, whose first pattern matched it, and
  // again by the second level.
  EXPECT_EQ(paths_of(result), (Strings{"layers/hiera/zones/eu-west-1.toml",
                                       "layers/hiera/nodes/a.toml",
                                       "layers/hiera/nodes/eu-west-1.toml"}));
  // The earlier variable takes as little as it can: region stops at the first dash, giving eu, and
  // zone gets the rest, west-1.
  EXPECT_EQ(spec_entry(result.files[0], "selector"),
            R"({"matchLabels":{"region":"eu","zone":"west-1"}})");
  // A * matches without capturing, so a level found by glob alone has no labels to select by.
  EXPECT_EQ(spec_entry(result.files[1], "selector"), "{}");
  // Levels are counted, not files: three files set the key, but two of them belong to the second
  // level.
  EXPECT_EQ(result.warnings, Strings{several_levels("telegraf::inputs", 2)});
}

TEST(HieraImport, NamesWithNoSlugTakeAPlainName) {
  // Both names consist of signs that a slug drops. The level falls back to "level" and the file to
  // "data", so neither part of the path is left empty.
  const Hierarchy h(hiera_of("  - name: \"***\"\n    path: \"common.yaml\"\n"
                             "  - name: Nodes\n    glob: \"nodes/*.yaml\"\n"),
                    {{"data/common.yaml", "telegraf::inputs: {cpu: {}}\n"},
                     {"data/nodes/___.yaml", "telegraf::inputs: {mem: {}}\n"}});
  const HieraImport result = h.run();
  expect_all_load(result.files);
  EXPECT_EQ(paths_of(result), (Strings{"layers/hiera/level/common.toml", "layers/hiera/nodes/data.toml"}));
}

TEST(HieraImport, TelegrafKeys) {
  const std::string level = hiera_of("  - name: common\n    path: common.yaml\n");
  // One level, one data file: what differs between the cases is only the text of common.yaml.
  const auto one = [&](const std::string& data) { return Hierarchy(level, {{"data/common.yaml", data}}); };

  const HieraImport tags = one("telegraf::inputs: {cpu: {}}\ntelegraf::global_tags: eu\n"
                               "telegraf::foo: 1\ntelegraf::bar: 2\n").run();
  // Unknown keys are reported in alphabetical order, bar before foo, not in the order of the file.
  EXPECT_EQ(tags.files[0].warnings,
            (Strings{"telegraf::bar is not a Telegraf setting the import knows; not imported",
                     "telegraf::foo is not a Telegraf setting the import knows; not imported"}));
  // A global_tags that is a plain text instead of a mapping sets no tags; "null" stands for the
  // missing entry.
  EXPECT_EQ(spec_entry(tags.files[0], "tags"), "null");

  // None of these sets a key the import knows: another module's prefix, an unknown setting alone,
  // a list at the top and an empty file.
  for (const std::string data : {"profile::telegraf::inputs: {cpu: {}}\n", "telegraf::foo: 1\n",
                                 "- telegraf::inputs\n", ""}) {
    const Hierarchy h = one(data);
    EXPECT_EQ(h.error(), "no data file of " + (h.dir.path() / "hiera.yaml").string() +
                             " sets telegraf::*")
        << data;
  }
  // Here a known key is set, so the file is taken up, but it yields no instance and fails with the
  // same message as an empty telegraf.conf.
  EXPECT_EQ(one("telegraf::inputs: {}\n").error(),
            "data/common.yaml: no plugins, [agent] or [global_tags]");
  // A value TOML cannot hold is named by its file and key: the documented "mem:" with no
  // value, a null deeper down.
  const std::string null_value = ": not representable as TOML: invalid type: null, expected any valid TOML value";
  EXPECT_EQ(one("telegraf::inputs:\n  cpu: {}\n  mem:\n").error(),
            "data/common.yaml: telegraf::inputs.mem" + null_value);
  // List positions count from 0, so the null in [a, ~] is tags[1].
  EXPECT_EQ(one("telegraf::inputs: {cpu: {tags: [a, ~]}}\n").error(),
            "data/common.yaml: telegraf::inputs.cpu.tags[1]" + null_value);
  EXPECT_EQ(one("telegraf::interval: ~\ntelegraf::inputs: {cpu: {}}\n").error(),
            "data/common.yaml: telegraf::interval" + null_value);
  EXPECT_EQ(one("telegraf::inputs:\n  cpu: !ruby/object:Telegraf::Cpu {}\n").error(),
            "data/common.yaml: not valid YAML: telegraf::inputs.cpu: the tag !ruby/object:Telegraf::Cpu "
            "names a type, not data; not read at line 2 column 8");
  // 37 is the length of the expected text up to "end"; what the parser says after that is left
  // open.
  EXPECT_EQ(one("telegraf::inputs: [\n").error().substr(0, 37),
            "data/common.yaml: not valid YAML: end");
  std::string deep = "telegraf::inputs: ";
  // The 200 braces are never closed, so the depth limit has to be met while reading, before the
  // parser could complain about the missing ends.
  for (int i = 0; i < 200; ++i) deep += "{a: ";
  const std::string too_deep = "data/common.yaml: not valid YAML: nested more than 128 levels deep";
  EXPECT_EQ(one(deep).error().substr(0, too_deep.size()), too_deep);
}

TEST(HieraImport, DataIsReadAsPuppetReadsIt) {
  // YAML 1.1: yes and off are booleans, a merge key brings its mapping in and the keys
  // written beside it win.
  const Hierarchy h(hiera_of("  - name: common\n    path: common.yaml\n"),
                    {{"data/common.yaml",
                      "defaults: &cpu {percpu: yes, totalcpu: off, report_active: true}\n"
                      "telegraf::inputs:\n  cpu:\n    <<: *cpu\n    report_active: false\n"}});
  const HieraImport result = h.run();
  expect_all_load(result.files);
  // report_active is true in the merged mapping and false beside it, and the one beside it wins.
  EXPECT_EQ(options_of(result.files[0], "inputs.cpu"),
            R"({"percpu":true,"report_active":false,"totalcpu":false})");

  // Numbers as Puppet reads them: octal with a leading 0, underscores, base 60, 0x and 0b; a
  // float needs its point. An infinity or a NaN is dropped by name, as from telegraf.conf.
  const Hierarchy numbers(hiera_of("  - name: common\n    path: common.yaml\n"),
                          {{"data/common.yaml",
                            "telegraf::inputs:\n  file: {mode: 0644, size: 1_000, every: 1:30, mask: 0x1F,\n"
                            "    bits: 0b101, e: 1e3, f: 1.5e+3, rate: .inf, ratio: [1, .NaN]}\n"}});
  const HieraImport read = numbers.run();
  expect_all_load(read.files);
  // Worked out: 0644 is 6*64 + 4*8 + 4 = 420, 0x1F is 31 and 0b101 is 5. 1:30 is read as hours and
  // minutes, 1*3600 + 30*60 = 5400, not as 90. 1e3 has no point and stays a text, while 1.5e+3
  // becomes 1500.0.
  EXPECT_EQ(options_of(read.files[0], "inputs.file"),
            R"({"bits":5,"e":"1e3","every":5400,"f":1500.0,"mask":31,"mode":420,"ratio":[1],"size":1000})");
  const std::string tail = " is inf or nan, which a layer cannot hold; not imported";
  // The index is the one in the data file: ratio[1] is named although the list is left with a
  // single element.
  EXPECT_EQ(read.files[0].warnings, (Strings{"data/common.yaml: telegraf::inputs.file.rate" + tail,
                                             "data/common.yaml: telegraf::inputs.file.ratio[1]" + tail}));

  // A data file that cannot be read is named.
  const Hierarchy binary(hiera_of("  - name: common\n    path: common.yaml\n"),
                         {{"data/common.yaml", "telegraf::inputs: {cpu: {name: \"\xff\"}}\n"}});
  EXPECT_EQ(binary.error(), "reading " + (binary.dir.path() / "data" / "common.yaml").string() +
                                ": stream did not contain valid UTF-8");
}

TEST(HieraImport, NumbersALayerCannotHoldAreDroppedByName) {
  // Puppet reads integers of any size: past 2^63 - 1 no layer holds them. Each is dropped
  // and named by its whole key; the rest of the file is imported.
  const std::string tail = ", which a layer cannot hold; not imported";
  // The first case starts at 2^63, one past the largest signed 64-bit integer, and
  // -0x8000000000000001 in the second is one below the smallest. The third holds both limits
  // themselves, which must come through unchanged and without a warning. Each warning quotes the
  // number as written, with its base and underscores.
  const struct {
    std::string data;
    Strings instances;
    std::string cpu;  // options of inputs.cpu (empty: none)
    Strings warnings;
  } cases[] = {
      {"telegraf::inputs:\n  cpu: {a: 9223372036854775808, b: [1, 18_446_744_073_709_551_616], c: 1}\n",
       {"inputs.cpu"}, R"({"b":[1],"c":1})",
       {"data/common.yaml: telegraf::inputs.cpu.a is 9223372036854775808" + tail,
        "data/common.yaml: telegraf::inputs.cpu.b[1] is 18_446_744_073_709_551_616" + tail}},
      {"telegraf::metric_batch_size: 99999999999999999999\ntelegraf::interval: -0x8000000000000001\n"
       "telegraf::inputs: {cpu: {n: 0x1_0000_0000_0000_0000, t: 9999999999999999999999:30}}\n",
       {"inputs.cpu"}, "",
       {"data/common.yaml: telegraf::inputs.cpu.n is 0x1_0000_0000_0000_0000" + tail,
        "data/common.yaml: telegraf::inputs.cpu.t is 9999999999999999999999:30" + tail,
        "data/common.yaml: telegraf::interval is -0x8000000000000001" + tail,
        "data/common.yaml: telegraf::metric_batch_size is 99999999999999999999" + tail}},
      {"telegraf::inputs: {cpu: {max: 9223372036854775807, min: -9223372036854775808}}\n", {"inputs.cpu"},
       R"({"max":9223372036854775807,"min":-9223372036854775808})", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    const HieraImport result =
        Hierarchy(hiera_of("  - name: common\n    path: common.yaml\n"), {{"data/common.yaml", c.data}}).run();
    expect_all_load(result.files);
    ASSERT_EQ(result.files.size(), 1u);
    // In the second case inputs.cpu stays although all its options were dropped, while
    // settings.agent does not appear, as both of its settings are gone.
    EXPECT_EQ(result.files[0].instances, c.instances);
    EXPECT_EQ(options_of(result.files[0], "inputs.cpu"), c.cpu);
    EXPECT_EQ(result.files[0].warnings, c.warnings);
  }
}

TEST(HieraImport, KeysThatInterpolateAlikeKeepTheLaterInTheFile) {
  // Under nodes/%{::datacenter}.yaml the file eu1.yaml makes "%{::datacenter}" the text eu1.
  const std::string hiera = hiera_of("  - name: dc\n    path: \"%{::datacenter}.yaml\"\n");
  // The fields are given by position, so a field added to HieraImportOptions before the facts
  // would shift these values.
  const HieraImportOptions options{"admins", "layers/hiera", {{"datacenter", "dc"}}};
  // The first two cases hold the same keys in opposite order, which shows that position in the
  // file decides and not whether a key was interpolated: plain wins in the first, token in the
  // second.
  const struct {
    std::string data;
    std::string tags;
    Strings warnings;
  } cases[] = {
      {"telegraf::global_tags:\n  \"%{::datacenter}\": token\n  eu1: plain\ntelegraf::inputs: {cpu: {}}\n",
       R"({"eu1":"plain"})",
       {"data/eu1.yaml: telegraf::global_tags: the keys %{::datacenter} and eu1 both become eu1; the later in the "
        "file, eu1, is kept"}},
      {"telegraf::global_tags:\n  eu1: plain\n  \"%{::datacenter}\": token\ntelegraf::inputs: {cpu: {}}\n",
       R"({"eu1":"token"})",
       {"data/eu1.yaml: telegraf::global_tags: the keys eu1 and %{::datacenter} both become eu1; the later in the "
        "file, %{::datacenter}, is kept"}},
      // Three alike: each later one is named against the one kept before it; the keys a
      // merge key brings in stand where it does.
      {"base: &b {\"%{scope('datacenter')}\": merged}\ntelegraf::global_tags:\n  \"%{datacenter}\": first\n"
       "  <<: *b\n  eu1: third\ntelegraf::inputs: {cpu: {}}\n",
       R"({"eu1":"third"})",
       {"data/eu1.yaml: telegraf::global_tags: the keys %{datacenter} and %{scope('datacenter')} both become eu1; "
        "the later in the file, %{scope('datacenter')}, is kept",
        "data/eu1.yaml: telegraf::global_tags: the keys %{scope('datacenter')} and eu1 both become eu1; the later "
        "in the file, eu1, is kept"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    const HieraImport result = Hierarchy(hiera, {{"data/eu1.yaml", c.data}}).run(options);
    expect_all_load(result.files);
    ASSERT_EQ(result.files.size(), 1u);
    EXPECT_EQ(spec_entry(result.files[0], "tags"), c.tags);
    EXPECT_EQ(result.files[0].warnings, c.warnings);
  }
}

TEST(HieraImport, APathWithAnUnclosedVariableIsWarned) {
  // Hiera reads it as written, so it matches only a file of that very name.
  const Hierarchy h(hiera_of("  - name: nodes\n    path: \"nodes/%{certname.yaml\"\n"
                             "  - name: common\n    path: common.yaml\n"),
                    {{"data/nodes/web1.yaml", "telegraf::inputs: {mem: {}}\n"},
                     {"data/common.yaml", "telegraf::inputs: {cpu: {}}\n"}});
  const HieraImport result = h.run();
  // web1.yaml is not matched by the broken pattern. The first level therefore gives no file,
  // telegraf::inputs is set at one level only, and no warning about several levels joins the one
  // below.
  EXPECT_EQ(paths_of(result), Strings{"layers/hiera/common/common.toml"});
  EXPECT_EQ(result.warnings,
            Strings{"level \"nodes\": \"nodes/%{certname.yaml\" has a %{ without its }; matched as written"});
}

TEST(HieraImport, ValuesAreInterpolatedFromTheFilesPath) {
  // The path captures trusted.certname, while the values ask for ::fqdn and facts.networking.fqdn.
  // All three lead to the label host.name, so the captured web1 fills both.
  const Hierarchy h(hiera_of("  - name: nodes\n    path: nodes/%{trusted.certname}.yaml\n"
                             "  - name: common\n    path: common.yaml\n"),
                    {{"data/nodes/web1.yaml", "telegraf::global_tags: {host: '%{::fqdn}'}\n"
                                              "telegraf::hostname: '%{facts.networking.fqdn}'\n"},
                     {"data/common.yaml", "telegraf::global_tags: {domain: '%{::domain}'}\n"}});
  const HieraImport result = h.run();
  expect_all_load(result.files);
  ASSERT_EQ(result.files.size(), 2u);
  EXPECT_EQ(spec_entry(result.files[0], "tags"), R"({"host":"web1"})");
  EXPECT_EQ(options_of(result.files[0], "settings.agent"), R"({"hostname":"web1"})");
  EXPECT_EQ(result.files[0].warnings, Strings{});
  // common.yaml has no variable in its path, so nothing is known about ::domain; the text stays as
  // it is instead of becoming empty.
  EXPECT_EQ(spec_entry(result.files[1], "tags"), R"({"domain":"%{::domain}"})");
  EXPECT_EQ(result.files[1].warnings,
            Strings{"data/common.yaml: telegraf::global_tags.domain: %{…} at character 1 is not a variable of the "
                    "file's path; kept as written"});
}

TEST(HieraInterpolation, TokensResolveFromTheFilesPath) {
  // The file data/nodes/web1.prod.yaml under nodes/%{trusted.certname}/%{::datacenter}.yaml,
  // with --fact datacenter=dc.
  const std::vector<HieraCapture> captures = {{"trusted.certname", "web1.prod"}, {"::datacenter", "eu1"}};
  const std::map<std::string, std::string> facts = {{"datacenter", "dc"}};
  const std::string kept = "; kept as written";
  // Empty variables vanish, as in Hiera, and literal('%') gives a percent sign whose result is not
  // read again, so %{x} stays. Positions count characters of the original text from 1, not bytes:
  // in the é case é is 1, the first token fills 2 to 16, the dash is 17 and the open token starts
  // at 18. Only calls with a quoted argument count as lookups, so hiera(x) is reported as an
  // unknown variable.
  const struct {
    const char* text;
    const char* resolved;
    const char* warning;  // empty: none
  } cases[] = {
      {"%{trusted.certname}", "web1.prod", ""},
      {"%{::fqdn}", "web1.prod", ""},  // another name of the same label, host.name
      {"https://%{ facts.datacenter }.example:8086", "https://eu1.example:8086", ""},
      {"%{scope('::datacenter')}-%{scope(\"datacenter\")}", "eu1-eu1", ""},
      {"%{literal('%')}{x}", "%{x}", ""},
      {"a%{}b%{::}c%{''}d%{\"::\"}e", "abcde", ""},
      // A token is named by its place, never by its text: the value may be a password.
      {"100% %{unclosed", "100% %{unclosed", "v: %{ at character 6 has no closing }"},
      {"Sup3r%{ecrét", "Sup3r%{ecrét", "v: %{ at character 6 has no closing }"},
      {"é%{::datacenter}-%{", "éeu1-%{", "v: %{ at character 18 has no closing }"},
      {"%{::domain}", "%{::domain}", "v: %{…} at character 1 is not a variable of the file's path"},
      {"x.%{facts.os.family}", "x.%{facts.os.family}", "v: %{…} at character 3 is not a variable of the file's path"},
      {"%{lookup('profile::dc')}", "%{lookup('profile::dc')}", "v: %{…} at character 1 looks up other data, which the import does not"},
      {"%{alias('x')}", "%{alias('x')}", "v: %{…} at character 1 looks up other data, which the import does not"},
      {"%{hiera(x)}", "%{hiera(x)}", "v: %{…} at character 1 is not a variable of the file's path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    hv::core::Json value = c.text;
    Strings warnings;
    interpolate_hiera_data(value, "v", captures, facts, warnings);
    EXPECT_EQ(value.get<std::string>(), c.resolved);
    // The table leaves out the common ending, which is added here; an empty warning text means
    // that the list must be empty.
    EXPECT_EQ(warnings, *c.warning ? Strings{c.warning + kept} : Strings{});
  }
  // At any depth, keys included, each named where it stands.
  hv::core::Json tree = hv::core::Json::parse(R"({"tags":{"%{::datacenter}":"%{::domain}"},"urls":[1,"%{x}"]})");
  Strings warnings;
  interpolate_hiera_data(tree, "telegraf::inputs", captures, facts, warnings);
  EXPECT_EQ(hv::core::to_compact_json(tree), R"({"tags":{"eu1":"%{::domain}"},"urls":[1,"%{x}"]})");
  // The key has become eu1 in the tree, but the warning names it as %{::datacenter}, the way the
  // user finds it in the file. The number in urls is passed over and still counts, so the text
  // after it is urls[1].
  EXPECT_EQ(warnings,
            (Strings{"telegraf::inputs.tags.%{::datacenter}: %{…} at character 1 is not a variable of the file's path" +
                         kept,
                     "telegraf::inputs.urls[1]: %{…} at character 1 is not a variable of the file's path" + kept}));
}

TEST(HieraPathPattern, Parse) {
  const auto lit = [](std::string t) { return HieraPathSegment{false, std::move(t)}; };
  const auto var = [](std::string t) { return HieraPathSegment{true, std::move(t)}; };
  // Parsing keeps the spaces inside a variable; resolve_label_key is what ignores them. An
  // unclosed %{ starts a literal of its own that runs to the end, and an empty pattern has no
  // segments at all.
  const std::vector<std::pair<std::string, std::vector<HieraPathSegment>>> cases = {
      {"nodes/%{trusted.certname}.yaml",
       {lit("nodes/"), var("trusted.certname"), lit(".yaml")}},
      {"nodes/%{certname.yaml", {lit("nodes/"), lit("%{certname.yaml")}},
      {"%{}", {var("")}},
      {"%{ ::fqdn }%{a}", {var(" ::fqdn "), var("a")}},
      {"common.yaml", {lit("common.yaml")}},
      {"", {}},
  };
  for (const auto& [text, segments] : cases) {
    EXPECT_EQ(parse_path_pattern(text).segments, segments) << text;
  }
}

TEST(HieraPathPattern, Match) {
  struct Case {
    std::string pattern, path;
    bool matches;
    std::vector<HieraCapture> captures;
  };
  // Neither a variable nor a * crosses a slash. A variable needs at least one character, so
  // %{a}.yaml refuses .yaml, while a * may match nothing, as in a*.yaml with a.yaml. Case counts,
  // and ? and [a] are plain text. With two ü the first variable takes one whole character of two
  // bytes, never half of it.
  const std::vector<Case> cases = {
      {"nodes/%{certname}.yaml", "nodes/web1.yaml", true, {{"certname", "web1"}}},
      {"nodes/%{certname}.yaml", "nodes/a/b.yaml", false, {}},
      {"%{region}-%{zone}.yaml", "eu-west-1.yaml", true, {{"region", "eu"}, {"zone", "west-1"}}},
      {"nodes/*.yaml", "nodes/a.yaml", true, {}},
      {"nodes/*.yaml", "nodes/a/b.yaml", false, {}},
      {"nodes/a*.yaml", "nodes/a.yaml", true, {}},
      {"*/*.y*l", "x/b.yaml", true, {}},
      {"nodes/%{site}.yaml", "nodes/z\xc3\xbcrich.yaml", true, {{"site", "z\xc3\xbcrich"}}},
      {"%{a}%{b}", "\xc3\xbc\xc3\xbc", true, {{"a", "\xc3\xbc"}, {"b", "\xc3\xbc"}}},
      {"nodes/%{certname.yaml", "nodes/%{certname.yaml", true, {}},
      {"/common.yaml", "common.yaml", false, {}},
      {"./common.yaml", "common.yaml", false, {}},
      {"%{a}/%{b}.yaml", "x/y.txt", false, {}},
      {"%{a}.yaml", ".yaml", false, {}},
      {"Common.yaml", "common.yaml", false, {}},
      {"n?des/[a].yaml", "nodes/a.yaml", false, {}},
  };
  for (const Case& c : cases) {
    // A capture already in the list must survive. A match adds behind it, and a failed one leaves
    // the list as it was, even where a variable had matched first, as in %{a}/%{b}.yaml against
    // x/y.txt.
    std::vector<HieraCapture> captures = {{"earlier", "kept"}};
    const bool matched =
        match_path_pattern(parse_path_pattern(c.pattern).segments, c.path, captures);
    EXPECT_EQ(matched, c.matches) << c.pattern << " " << c.path;
    std::vector<HieraCapture> expected = {{"earlier", "kept"}};
    expected.insert(expected.end(), c.captures.begin(), c.captures.end());
    EXPECT_EQ(captures, expected) << c.pattern << " " << c.path;
  }
  // Many variables over a long name that cannot match finish at once.
  std::string pattern, path(200, 'a');
  // The path has no b, so the match must fail; trying every way to share 200 letters among 30
  // variables would practically never end.
  for (int i = 0; i < 30; ++i) pattern += "%{v}";
  std::vector<HieraCapture> captures;
  EXPECT_FALSE(match_path_pattern(parse_path_pattern(pattern + "b").segments, path, captures));
  EXPECT_FALSE(match_path_pattern(parse_path_pattern("*a*a*a*a*a*a*a*a*b").segments, path, captures));
  // A pattern far longer than any path is no deeper a problem.
  std::string stars, long_name(100000, 'a');
  // Each * takes nothing and each a takes one letter, so the pattern fits exactly. With 200,000
  // segments, a matcher that recursed once per segment could run out of stack.
  for (int i = 0; i < 100000; ++i) stars += "*a";
  EXPECT_TRUE(match_path_pattern(parse_path_pattern(stars).segments, long_name, captures));
  EXPECT_FALSE(match_path_pattern(parse_path_pattern(stars + "b").segments, long_name, captures));
  // Failed matches leave nothing behind and a * captures nothing, so the list is still empty.
  EXPECT_TRUE(captures.empty());
}

TEST(HieraPathPattern, CollectYamlFiles) {
  TempDir dir;
  // notes.txt, .yaml without a name before the dot, and a.YAML in capitals must not be found.
  // x.yaml is a folder here: it is walked like any other and not taken for a data file.
  for (const std::string path : {"data/common.yaml", "data/nodes/b.yml", "data/nodes/a.yaml",
                                 "data/nodes/notes.txt", "data/.yaml", "data/a.YAML",
                                 "data/x.yaml/inner.yaml"}) {
    hv::test::put(dir.path() / path, "a: 1\n");
  }
  // Points back at the folder that holds it. Following it would find the same files again and
  // again, so it is neither entered nor reported.
  fs::create_directory_symlink(dir.path() / "data", dir.path() / "data" / "loop");
  // A link to itself has no target to look at. It is named like a data file, so it gets a warning
  // with the system's error instead of being left out silently.
  fs::create_symlink("loop.yaml", dir.path() / "data" / "loop.yaml");
  Strings warnings;
  Strings found;
  for (const fs::path& p : collect_yaml_files(dir.path() / "data", warnings)) found.push_back(relative_path_text(p));
  // Paths are relative to the data folder and sorted, so the result does not depend on the order
  // in which the system lists files.
  EXPECT_EQ(found, (Strings{"common.yaml", "nodes/a.yaml", "nodes/b.yml", "x.yaml/inner.yaml"}));
  EXPECT_EQ(warnings, Strings{(dir.path() / "data" / "loop.yaml").string() +
                              ": cannot be read (Too many levels of symbolic links (os error 40)); skipped"});
  EXPECT_TRUE(collect_yaml_files(dir.path() / "missing", warnings).empty());
  // A data directory that is no directory cannot be read.
  EXPECT_EQ(error_of([&] { collect_yaml_files(dir.path() / "data" / "common.yaml", warnings); }),
            "reading " + (dir.path() / "data" / "common.yaml").string() + ": Not a directory (os error 20)");

  // Folders past the walk's depth are named, with the way on, not left out unsaid.
  fs::path deep = dir.path() / "deep";
  std::string at;
  // Builds one folder more than the limit: with 32, a chain of 33. The last one is the first that
  // is not read, so the warning below names it and x.yaml, one folder further down, is not found.
  for (std::size_t i = 0; i <= kHieraMaxWalkDepth; ++i) at += (i == 0 ? "" : "/") + std::string("d");
  fs::create_directories(deep / at / "d");
  std::ofstream(deep / at / "d" / "x.yaml") << "telegraf::inputs: {}\n";
  std::ofstream(deep / "top.yaml") << "telegraf::inputs: {}\n";
  Strings deep_warnings;
  found.clear();
  for (const fs::path& p : collect_yaml_files(deep, deep_warnings)) found.push_back(relative_path_text(p));
  // Passing the limit does not end the walk: the file at the top is still returned.
  EXPECT_EQ(found, Strings{"top.yaml"});
  EXPECT_EQ(deep_warnings, Strings{(deep / at).string() +
                                   ": more than 32 folders deep; not read (move its data files up, nearer the data "
                                   "folder)"});
}

TEST(HieraImport, DropTopLevelEntries) {
  // What counts is the start of the entry, which is how telegraf_config_to_layer words its
  // warnings about unknown top-level keys. No space has to follow, so "top-levelx" goes too, while
  // "b top-level" stays.
  Strings warnings = {"top-level agent is not imported", "a", "top-levelx", "b top-level"};
  drop_top_level_entries(warnings);
  EXPECT_EQ(warnings, (Strings{"a", "b top-level"}));
}

}  // namespace
