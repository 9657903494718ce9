/*
 * Exercises the Telegraf importer from both ends: import_telegraf on real folders and files, and
 * telegraf_config_to_layer on text held in memory. Either way the result is one ImportedFile per
 * source, whose instances and warnings are compared as whole lists, so their order matters as much
 * as their content. Options and tags are checked by parsing the written Layer text back through
 * the helpers in support.hpp, and most successful conversions must also load through the spec
 * loader as their own canonical form. Failures are compared as error text, which makes the exact
 * wording part of what is tested. The last test needs no conversion: it feeds hand-built
 * ImportedFiles to warn_side_by_side.
 */
#include "hv/telegraf/telegraf_import.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hv/test/temp_dir.hpp"
#include "support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace hv::telegraf;
using hv::spec::ImportedFile;
using hv::telegraf::testing::error_of;
using hv::telegraf::testing::expect_all_load;
using hv::telegraf::testing::expect_loads_canonical;
using hv::telegraf::testing::options_of;
using hv::telegraf::testing::spec_entry;
using hv::test::TempDir;
using Strings = std::vector<std::string>;

const fs::path kTelegrafData = fs::path(HV_TEST_DATA_DIR) / "telegraf";

// Source, layer name and path are fixed here, and the tests below spell them out: warnings and
// errors begin with "t.conf: ", and a Layer the loader refuses is named by layers/imported/t.toml.
// Changing an argument means changing those strings.
ImportedFile convert(const std::string& text) {
  return telegraf_config_to_layer("t.conf", "imported-t", "layers/imported/t.toml", text, {});
}

TEST(TelegrafImport, DirectoryWithTelegrafD) {
  // The fixture also holds NET.CONF, .conf, telegraf.conf.bak, a directory x.conf and
  // telegraf.d/sub/nginx.conf, none of which is imported.
  const std::vector<ImportedFile> files = import_telegraf(kTelegrafData, {});
  // An ASSERT that fails inside this helper leaves only the helper, so the test still goes on to
  // the checks below.
  expect_all_load(files);
  // This has to be an ASSERT: the lines below index files[0] to files[2], which would read past
  // the end of a shorter vector.
  ASSERT_EQ(files.size(), 3u);

  EXPECT_EQ(files[0].source, "telegraf.conf");
  EXPECT_EQ(files[0].path, "layers/imported/telegraf.toml");
  // Keys are in byte order across sections, so settings.agent, made from [agent], comes last. The
  // global tags are no instance; they go to the spec's tags.
  EXPECT_EQ(files[0].instances,
            (Strings{"inputs.cpu", "inputs.disk", "inputs.diskio", "inputs.kernel", "inputs.mem",
                     "inputs.processes", "inputs.swap", "inputs.system", "outputs.influxdb",
                     "settings.agent"}));
  EXPECT_EQ(files[0].warnings, Strings{});
  EXPECT_EQ(spec_entry(files[0], "tags"), R"({"dc":"eu-west-1","rack":"12"})");
  EXPECT_EQ(options_of(files[0], "inputs.disk"),
            R"({"ignore_fs":["tmpfs","devtmpfs","devfs","iso9660","overlay","aufs","squashfs"]})");
  EXPECT_NE(files[0].text.find("name = \"imported-telegraf\""), std::string::npos);

  EXPECT_EQ(files[1].source, "telegraf.d/influx.conf");
  EXPECT_EQ(files[1].path, "layers/imported/influx.toml");
  // The first plugin of a kind without an alias gets the bare key, and the next one is numbered
  // from 2.
  EXPECT_EQ(files[1].instances, (Strings{"outputs.influxdb_v2", "outputs.influxdb_v2.2"}));
  // The token read from the environment is no secret in clear.
  EXPECT_EQ(files[1].warnings,
            Strings{"telegraf.d/influx.conf: outputs.influxdb_v2.token holds a credential in "
                    "clear; keep it in a secret instead"});

  EXPECT_EQ(files[2].source, "telegraf.d/mysql.conf");
  EXPECT_EQ(files[2].instances,
            (Strings{"inputs.cpu.core-0", "inputs.mysql.db", "inputs.mysql.db-2"}));
  // An alias becomes the third part of the key. The second "db" finds inputs.mysql.db taken and
  // turns into db-2, with a warning because the alias no longer reads as written.
  EXPECT_EQ(files[2].warnings, Strings{"inputs.mysql.db-2: alias db was taken; renamed"});
  // The alias is not repeated among the options, as the key already carries it.
  EXPECT_EQ(options_of(files[2], "inputs.cpu.core-0"), R"({"percpu":false})");
}

TEST(TelegrafImport, OneFileWhateverItsNameAndOptions) {
  TempDir dir;
  // The name does not end in .conf: that filter applies to the files of a folder, not to a file
  // given directly.
  hv::test::put(dir.path() / "my-telegraf.toml", "[[inputs.cpu]]\n");
  hv::spec::ImportOptions options;
  // Trailing slashes are dropped before the file name is joined on, so "layers/hosts///" gives
  // layers/hosts/my-telegraf.toml.
  options.prefix = "layers/hosts///";
  options.owner = "ops";
  options.precedence = 40;
  options.selector = hv::core::Json::parse(R"({"matchLabels":{"role":"web"}})");
  const std::vector<ImportedFile> files = import_telegraf(dir.path() / "my-telegraf.toml", options);
  expect_all_load(files);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].source, "my-telegraf.toml");
  EXPECT_EQ(files[0].path, "layers/hosts/my-telegraf.toml");
  EXPECT_NE(files[0].text.find("owner = \"ops\""), std::string::npos) << files[0].text;
  EXPECT_NE(files[0].text.find("precedence = 40"), std::string::npos) << files[0].text;
  EXPECT_EQ(spec_entry(files[0], "selector"), R"({"matchLabels":{"role":"web"}})");
}

TEST(TelegrafImport, SourcesInByteOrderAndPathsMadeUnique) {
  // The files are created in neither the expected order nor its reverse, so an import that kept
  // creation order would fail.
  TempDir dir;
  hv::test::put(dir.path() / "cpu.conf", "[[inputs.cpu]]\n");
  hv::test::put(dir.path() / "x.conf", "[[inputs.mem]]\n");
  hv::test::put(dir.path() / "telegraf.d" / "cpu.conf", "[[inputs.cpu]]\npercpu = true\n");
  hv::test::put(dir.path() / "telegraf.conf", "[agent]\ninterval = \"10s\"\n");
  hv::test::put(dir.path() / "telegraf.d" / "a.conf", "[[inputs.disk]]\n");
  const std::vector<ImportedFile> files = import_telegraf(dir.path(), {});
  expect_all_load(files);
  Strings sources, paths;
  for (const ImportedFile& f : files) {
    sources.push_back(f.source);
    paths.push_back(f.path);
  }
  // The whole relative path is compared, not folder by folder: telegraf.conf precedes
  // telegraf.d/a.conf because 'c' sorts before 'd', and x.conf comes after the files of
  // telegraf.d.
  EXPECT_EQ(sources, (Strings{"cpu.conf", "telegraf.conf", "telegraf.d/a.conf",
                              "telegraf.d/cpu.conf", "x.conf"}));
  // A path is built from the file's stem without its folder, so cpu.conf and telegraf.d/cpu.conf
  // both ask for cpu.toml. The earlier source gets it and the later one becomes cpu-2.toml.
  EXPECT_EQ(paths, (Strings{"layers/imported/cpu.toml", "layers/imported/telegraf.toml",
                            "layers/imported/a.toml", "layers/imported/cpu-2.toml",
                            "layers/imported/x.toml"}));
  // Both cpu layers keep their name.
  EXPECT_NE(files[3].text.find("name = \"imported-cpu\""), std::string::npos);
}

TEST(TelegrafImport, ErrorsEndTheWholeImport) {
  TempDir empty;
  hv::test::put(empty.path() / "notes.txt", "[[inputs.cpu]]\n");
  EXPECT_EQ(error_of([&] { import_telegraf(empty.path(), {}); }),
            "no *.conf files in " + empty.path().string());
  // A folder that does not exist gives the same message as one without *.conf files.
  EXPECT_EQ(error_of([&] { import_telegraf(empty.path() / "missing", {}); }),
            "no *.conf files in " + (empty.path() / "missing").string());

  // A folder that cannot be read is an error naming it, not a folder without files.
  TempDir loops;
  // A link that points to itself exists but cannot be resolved, which gives a read error that
  // differs from "not found" and does not depend on the user's permissions. The message expected
  // below is Linux's text for error 40.
  fs::create_symlink("loop", loops.path() / "loop");
  hv::test::put(loops.path() / "d" / "a.conf", "[[inputs.cpu]]\n");
  fs::create_symlink("telegraf.d", loops.path() / "d" / "telegraf.d");
  for (const fs::path& dir : {loops.path() / "loop", loops.path() / "d"}) {
    // For "loop" the given folder itself is unreadable. For "d" it is the telegraf.d inside, and
    // the valid a.conf beside it must not hide that error.
    const fs::path unread = dir.filename() == "d" ? dir / "telegraf.d" : dir;
    EXPECT_EQ(error_of([&] { import_telegraf(dir, {}); }),
              "reading " + unread.string() + ": Too many levels of symbolic links (os error 40)");
  }

  TempDir comments;
  // a.conf would import by itself; the empty telegraf.d/b.conf must still end the import, so that
  // no partial result is returned.
  hv::test::put(comments.path() / "a.conf", "[[inputs.cpu]]\n");
  hv::test::put(comments.path() / "telegraf.d" / "b.conf", "# nothing here\n");
  EXPECT_EQ(error_of([&] { import_telegraf(comments.path(), {}); }),
            "telegraf.d/b.conf: no plugins, [agent] or [global_tags]");

  TempDir binary;
  // The byte 0xff occurs nowhere in valid UTF-8, so this file fails while being read, before its
  // TOML is parsed. That is why the error names the full path and not the relative source.
  hv::test::put(binary.path() / "a.conf", "[[inputs.cpu]]\nname = \"\xff\"\n");
  EXPECT_EQ(error_of([&] { import_telegraf(binary.path(), {}); }),
            "reading " + (binary.path() / "a.conf").string() +
                ": stream did not contain valid UTF-8");

  TempDir broken;
  hv::test::put(broken.path() / "a.conf", "[[inputs.cpu]]\npercpu = \n");
  // rfind with position 0 tests for a prefix: the line number is fixed, while the column and the
  // parser's own wording are left open.
  EXPECT_EQ(error_of([&] { import_telegraf(broken.path(), {}); }).rfind("a.conf: not valid TOML at line 2", 0),
            0u);
}

TEST(TelegrafImport, AnEntryThatCannotBeReadIsSkippedWithAWarning) {
  TempDir dir;
  hv::test::put(dir.path() / "b.conf", "[[inputs.mem]]\n");
  hv::test::put(dir.path() / "telegraf.d" / "a.conf", "[[inputs.cpu]]\n");
  // Unlike an unreadable folder, which ends the import, a single unresolvable entry is passed
  // over.
  fs::create_symlink("loop.conf", dir.path() / "loop.conf");
  const std::vector<ImportedFile> files = import_telegraf(dir.path(), {});
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].source, "b.conf");
  // The skipped entry has no ImportedFile of its own, so its warning is carried by the first file,
  // b.conf, and names the entry by its full path.
  EXPECT_EQ(files[0].warnings, Strings{(dir.path() / "loop.conf").string() +
                                       ": cannot be read (Too many levels of symbolic links (os error 40)); skipped"});
  EXPECT_EQ(files[1].warnings, Strings{});
}

TEST(TelegrafConfigToLayer, NumbersThatAreNotFiniteAreDroppedByName) {
  const ImportedFile file = convert(
      "[global_tags]\nz = nan\ndc = \"eu\"\n"
      "[[inputs.x]]\nlimit = inf\nfloor = -inf\nv = [1.0, nan, 2.0]\nkeep = 1.5\n[[inputs.x.sub]]\nq = nan\n");
  expect_loads_canonical(file);
  // Only the number itself goes: sub keeps its now empty table, and v closes up from three
  // elements to two.
  EXPECT_EQ(options_of(file, "inputs.x"), R"({"keep":1.5,"sub":[{}],"v":[1.0,2.0]})");
  EXPECT_EQ(spec_entry(file, "tags"), R"({"dc":"eu"})");
  const std::string tail = " is inf or nan, which a layer cannot hold; not imported";
  // Warnings are in byte order of the name, not in file order, so floor precedes limit. An index
  // counts positions in the source array: the nan is v[1], although 2.0 takes that place in the
  // Layer.
  EXPECT_EQ(file.warnings, (Strings{"t.conf: global_tags.z" + tail, "t.conf: inputs.x.floor" + tail,
                                    "t.conf: inputs.x.limit" + tail, "t.conf: inputs.x.sub[0].q" + tail,
                                    "t.conf: inputs.x.v[1]" + tail}));
}

// The decimal 9223372036854775808 and 0x8000000000000000 are the same number, 2^63, one past the
// largest signed 64-bit integer; the negative one is one below the smallest.
TEST(TelegrafConfigToLayer, NumbersPastTheirRangesAreRefusedAsTelegrafRefusesThem) {
  // Telegraf's TOML reader refuses an integer past 64 bits and a float past the doubles' range:
  // such a file is refused here too, with the place of the number.
  for (const std::string text : {"[[inputs.x]]\nbig = 9223372036854775808\n", "[[inputs.x]]\nbig = -9223372036854775809\n",
                                 "[[inputs.x]]\nbig = 0x8000000000000000\n", "[[inputs.x]]\nbig = 1e400\n"}) {
    SCOPED_TRACE(text);
    const std::string error = error_of([&] { convert(text); });
    EXPECT_EQ(error.rfind("t.conf: not valid TOML at line 2, column ", 0), 0u) << error;
  }
  // The edges of the ranges are numbers like any other.
  const ImportedFile file = convert("[[inputs.x]]\nmax = 9223372036854775807\nmin = -9223372036854775808\ntiny = 1e-400\n");
  // A float too small for a double is not refused like one too large: 1e-400 becomes 0.0.
  EXPECT_EQ(options_of(file, "inputs.x"), R"({"max":9223372036854775807,"min":-9223372036854775808,"tiny":0.0})");
}

// One text to convert and the complete lists it must give; an empty warnings list asserts that
// there are none.
struct ConversionCase {
  std::string name;
  std::string text;
  Strings instances;
  Strings warnings;
};

TEST(TelegrafConfigToLayer, InstanceKeysAndWarnings) {
  // Keys are settled in file order and then listed in byte order. In the second case the unaliased
  // plugins take inputs.cpu and inputs.cpu.2, so the alias "2" ends as inputs.cpu.2-2, here
  // without a warning. An alias that is not a string is ignored for the key. A plugin value such
  // as 5 is skipped with a warning, whereas an array without tables, such as [1, 2], is passed
  // over silently.
  const std::vector<ConversionCase> cases = {
      {"repeated plugins are numbered",
       "[[inputs.cpu]]\n[[inputs.cpu]]\n[[inputs.cpu]]\n",
       {"inputs.cpu", "inputs.cpu.2", "inputs.cpu.3"},
       {}},
      {"an alias that reads like a number",
       "[[inputs.cpu]]\n[[inputs.cpu]]\n[[inputs.cpu]]\nalias = \"2\"\n",
       {"inputs.cpu", "inputs.cpu.2", "inputs.cpu.2-2"},
       {}},
      {"an alias with an empty slug",
       "[[inputs.cpu]]\n[[inputs.cpu]]\nalias = \" !! \"\n",
       {"inputs.cpu", "inputs.cpu.-2"},
       {}},
      {"an alias that is not a text",
       "[[inputs.cpu]]\nalias = 5\n",
       {"inputs.cpu"},
       {}},
      {"plugin values that are not tables",
       "[inputs]\ncpu = 5\nmem = [1, 2]\n[inputs.disk]\n",
       {"inputs.disk"},
       {"inputs.cpu is not a table; skipped"}},
      {"plugin names",
       "[inputs.Cpu]\n[inputs.win-perf]\n[inputs.disk]\n",
       {"inputs.disk"},
       {"inputs.Cpu: plugin name not supported; skipped",
        "inputs.win-perf: plugin name not supported; skipped"}},
      {"top-level entries in byte order",
       "agent = 5\n[[inputs]]\nx = 1\n[outputs2]\n[[outputs.file]]\n[aggregators.Bad]\n"
       "[[secretstores.os]]\nid = \"s\"\n",
       {"outputs.file", "secretstores.os"},
       {"top-level agent is not imported", "aggregators.Bad: plugin name not supported; skipped",
        "top-level inputs is not imported", "top-level outputs2 is not imported"}},
      {"agent alone keeps its alias",
       "[agent]\nalias = \"main\"\ninterval = \"10s\"\n",
       {"settings.agent"},
       {}},
      {"credentials in clear, nested ones included",
       "[[outputs.http]]\nurl = \"https://x\"\npassword = \"hunter2\"\n"
       "[outputs.http.headers]\nAuthorization = \"Bearer abc\"\n"
       "[[inputs.mqtt_consumer]]\npassword = \"${MQTT_PASSWORD}\"\npassword_file = \"/etc/p\"\n"
       "[[secretstores.jose]]\nid = \"s\"\npassword = \"\"\n",
       {"inputs.mqtt_consumer", "outputs.http", "secretstores.jose"},
       {"t.conf: outputs.http.headers.Authorization holds a credential in clear; keep it in a "
        "secret instead",
        "t.conf: outputs.http.password holds a credential in clear; keep it in a secret instead"}},
      {"a literal beside a reference, as Telegraf substitutes it",
       "[[outputs.influxdb_v2]]\ntoken = \"Sup3r$ecret\"\n"
       "[[inputs.mqtt_consumer]]\npassword = \"mqtt:${MQTT_PASSWORD}\"\n"
       "[[inputs.amqp_consumer]]\npassword = \"${AMQP_PW:amqp}\"\n",
       {"inputs.amqp_consumer", "inputs.mqtt_consumer", "outputs.influxdb_v2"},
       {"t.conf: inputs.amqp_consumer.password holds a credential in clear; keep it in a secret instead",
        "t.conf: outputs.influxdb_v2.token holds a credential in clear; keep it in a secret instead"}},
  };
  // The credential cases also fix what draws no warning: an empty password, a password_file path,
  // a plain ${NAME} reference, and a literal before such a reference, as in
  // "mqtt:${MQTT_PASSWORD}". A default inside the reference, as in "${AMQP_PW:amqp}", does draw
  // one.
  for (const ConversionCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ImportedFile file = convert(c.text);
    // Skipped entries must still leave a Layer that loads, so this runs for the cases with
    // warnings too.
    expect_loads_canonical(file);
    EXPECT_EQ(file.instances, c.instances);
    EXPECT_EQ(file.warnings, c.warnings);
  }
}

TEST(TelegrafConfigToLayer, OptionsAndTags) {
  // "Core 0" is reduced to the slug core-0 for the key. A plugin's own tags table stays in its
  // options and is not merged into the spec's tags.
  const ImportedFile aliased = convert(
      "[[inputs.cpu]]\nalias = \"Core 0\"\npercpu = true\n[inputs.cpu.tags]\nx = \"y\"\n");
  EXPECT_EQ(aliased.instances, Strings{"inputs.cpu.core-0"});
  EXPECT_EQ(options_of(aliased, "inputs.cpu.core-0"), R"({"percpu":true,"tags":{"x":"y"}})");

  const ImportedFile tags = convert(
      "[global_tags]\ndc = \"eu\"\nrack = 12\nup = true\nzones = [1, 2]\nratio = 1.0\n");
  expect_loads_canonical(tags);
  // Tags alone are enough for an import, even with no instance at all.
  EXPECT_EQ(tags.instances, Strings{});
  // Tag values are strings in the Layer, so other types are written as their TOML text: 1.0 keeps
  // its fraction and the array becomes "[1, 2]".
  EXPECT_EQ(spec_entry(tags, "tags"),
            R"({"dc":"eu","rack":"12","ratio":"1.0","up":"true","zones":"[1, 2]"})");
  EXPECT_EQ(spec_entry(convert("[[inputs.cpu]]\n"), "tags"), "null");

  // An empty plugin name passes the name test; the loader refuses the layer, and so does the
  // import.
  EXPECT_EQ(error_of([&] { convert("[inputs.\"\"]\n"); }),
            "layers/imported/t.toml would not load: spec.instances.\"inputs.\": instance key \"inputs.\" must be "
            "<section>.<plugin>[.<name>]");
}

TEST(TelegrafConfigToLayer, Refusals) {
  // Empty [inputs] and [global_tags] tables count as nothing to import, and so does a plugin whose
  // array holds no table.
  for (const std::string text : {"# only comments\n", "[inputs]\n", "[global_tags]\n",
                                 "[inputs]\ncpu = [1]\n"}) {
    EXPECT_EQ(error_of([&] { convert(text); }), "t.conf: no plugins, [agent] or [global_tags]")
        << text;
  }
  // Deep nesting is refused before the reader builds a tree.
  std::string deep = "[[inputs.x]]\nv = ";
  // The brackets are never closed, so an ordinary parse would report a syntax error. Getting the
  // nesting error instead shows that depth is checked first, which keeps a recursive reader from
  // exhausting the stack.
  for (int i = 0; i < 100000; ++i) deep += '[';
  EXPECT_EQ(error_of([&] { convert(deep); }), "t.conf: not valid TOML: nesting deeper than 128");
  std::string tables = "[inputs.x";
  // Dotted header parts count as nesting too: inputs, x and 200 times a make 202 levels, past the
  // 128 allowed, without a single nested bracket.
  for (int i = 0; i < 200; ++i) tables += ".a";
  EXPECT_EQ(error_of([&] { convert(tables + "]\n"); }),
            "t.conf: not valid TOML: nesting deeper than 128");
}

TEST(TelegrafImport, SideBySideWarnings) {
  // Only source and instances are filled in, as the comparison needs nothing else; path and text
  // stay empty.
  const auto file = [](std::string source, Strings instances) {
    ImportedFile f;
    f.source = std::move(source);
    f.instances = std::move(instances);
    return f;
  };
  std::vector<ImportedFile> imported = {
      file("telegraf.conf", {"inputs.cpu", "inputs.cpu.2", "inputs.disk", "outputs.influxdb"}),
      file("telegraf.d/mem.conf", {"inputs.mem.db"})};
  // The entries probe the matching: a.conf holds two inputs.cpu instances but is to be named once,
  // and inputs.cpux must not match inputs.cpu merely because it starts the same way.
  const std::vector<ImportedFile> local = {
      file("a.conf", {"inputs.cpu.x", "inputs.cpu", "outputs.influxdb"}),
      file("b.conf", {"inputs.cpux", "inputs.mem"}),
      file("telegraf.conf", {"inputs.cpu", "inputs.mem.other"})};
  // Instances are compared by section and plugin, without the name part, so inputs.mem.db meets
  // both inputs.mem and inputs.mem.other. The result counts the warnings added: inputs.cpu,
  // inputs.cpu.2 and inputs.mem.db. outputs.influxdb is on both sides yet gives none.
  EXPECT_EQ(warn_side_by_side(imported, local), 3u);
  const std::string tail = "; side by side, Telegraf runs both";
  EXPECT_EQ(imported[0].warnings,
            (Strings{"inputs.cpu: inputs.cpu is also in the local directory (a.conf, "
                     "telegraf.conf)" + tail,
                     "inputs.cpu.2: inputs.cpu is also in the local directory (a.conf, "
                     "telegraf.conf)" + tail}));
  EXPECT_EQ(imported[1].warnings,
            (Strings{"inputs.mem.db: inputs.mem is also in the local directory (b.conf, "
                     "telegraf.conf)" + tail}));
}

}  // namespace
