/*
 * Checks the import from disk: import_elastic reads a configuration file or a folder and returns a
 * layer together with its route and secret documents, the instance keys, the secret names and the
 * warnings. Two fixtures cover whole configurations, and temporary folders cover naming, file
 * listing, limits and errors. Successful imports are mostly passed to expect_all_load as well, so
 * that the produced documents are checked as a set. Tests index into files by position and
 * therefore depend on the order of routes first and secrets after them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "hv/core/error.hpp"
#include "hv/core/json.hpp"
#include "hv/elastic/import.hpp"
#include "hv/spec/import_writer.hpp"
#include "hv/test/temp_dir.hpp"
#include "support.hpp"

namespace {

namespace fs = std::filesystem;
using hv::core::Json;
using hv::core::to_compact_json;
using hv::spec::ImportedFile;
using hv::test::put;
using hv::test::TempDir;
using namespace hv::elastic;
using hv::elastic::testing::expect_all_load;
using hv::elastic::testing::tree;
using Strings = std::vector<std::string>;

// Root of the fixture folders, set by the build through a macro. The tests only read from it;
// whatever has to be written goes into a TempDir.
const fs::path kData = fs::path(HV_TEST_DATA_DIR);

// The layer's own path comes first and the other documents follow, so an index here is one higher
// than in files: entry 1 of this list is files[0].
Strings paths_of(const ImportedFile& f) {
  Strings out = {f.path};
  for (const auto& [path, text] : f.files) out.push_back(path);
  return out;
}

// Imports with default options. An import that succeeds by mistake returns "(imported)", which
// makes the comparison in the calling test fail with a readable value.
std::string error_of(Beat beat, const fs::path& path) {
  try {
    import_elastic(beat, path, {});
  } catch (const hv::Error& e) {
    return e.full();
  }
  return "(imported)";
}

// Looks through the layer and every document beside it, but not through the warnings. The fixture
// test uses it to prove that a text from the configuration did not end up in any generated file.
bool mentions(const ImportedFile& f, const std::string& text) {
  if (f.text.find(text) != std::string::npos) return true;
  for (const auto& [path, body] : f.files) {
    if (body.find(text) != std::string::npos) return true;
  }
  return false;
}

// The folder is given, so the layer is named after host1, while the route and the secrets are
// named after filebeat.yml inside it.
TEST(ImportElastic, FilebeatDirectoryFixture) {
  const ImportedFile f = import_elastic(Beat::filebeat, kData / "host1", {});
  expect_all_load(f);
  EXPECT_EQ(f.source, "filebeat.yml");
  // The order matters to the lines below: the route is files[0], then come the two secrets of the
  // output and last the one of an input.
  EXPECT_EQ(paths_of(f), (Strings{"layers/imported/host1.toml", "routes/imported-filebeat.toml",
                                  "secrets/imported_filebeat_password.toml",
                                  "secrets/imported_filebeat_ssl_key_passphrase.toml",
                                  "secrets/imported_filebeat_billing_api_auth_basic_password.toml"}));
  // Inputs from filebeat.yml and from its input files end up in one sorted list. The key log-1
  // keeps the old type name although the input itself becomes a filestream.
  EXPECT_EQ(f.instances, (Strings{"inputs.billing-api", "inputs.log-1", "inputs.payments",
                                  "inputs.syslog", "inputs.tcp-5"}));
  // Same order as the secret documents above: output credentials before input credentials.
  EXPECT_EQ(f.secrets,
            (Strings{"imported_filebeat_password", "imported_filebeat_ssl_key_passphrase",
                     "imported_filebeat_billing_api_auth_basic_password"}));
  // The credentials must not appear in any document, and neither may the name of the variable one
  // of them referred to.
  EXPECT_FALSE(mentions(f, "hunter2"));
  EXPECT_FALSE(mentions(f, "s3cr3t-pass"));
  EXPECT_FALSE(mentions(f, "ES_PASSWORD"));
  EXPECT_FALSE(mentions(f, "/hidden"));  // .hidden.yml is left out

  const Json layer = tree(f.text);
  EXPECT_EQ(layer.at("metadata").at("name"), "imported-host1");
  EXPECT_EQ(to_compact_json(layer.at("spec").at("routes")), R"(["imported-filebeat"])");
  const Json& log = layer.at("spec").at("instances").at("inputs.log-1").at("options");
  EXPECT_EQ(log.at("type"), "filestream");
  EXPECT_EQ(log.at("use_output"), "imported-filebeat");
  // Filestream runs its parsers in list order, so ndjson before multiline is part of what is
  // checked.
  EXPECT_EQ(to_compact_json(log.at("streams")[0].at("parsers")),
            R"([{"ndjson":{"add_error_key":true,"target":""}},)"
            R"({"multiline":{"match":"after","negate":true,"pattern":"^\\[","type":"pattern"}}])");
  EXPECT_EQ(to_compact_json(log.at("processors")[0]),
            R"({"add_fields":{"fields":{"env":"production"},"target":""}})");

  // The password is replaced by a reference, but password_file only names a file and is kept, like
  // the user.
  EXPECT_EQ(to_compact_json(layer.at("spec").at("instances").at("inputs.billing-api").at("options").at("streams")),
            R"([{"auth":{"basic":{"password":{"secretRef":"imported_filebeat_billing_api_auth_basic_password"},)"
            R"("password_file":"/etc/filebeat/billing.pass","user":"reader"}},"id":"httpjson-billing-api",)"
            R"("interval":"1m","request":{"url":"https://billing.example.com/api/events"}}])");

  const Json route = tree(f.files[0].second);
  // No owner is given in the options, so the route falls to the team admins.
  // OptionsReachEveryDocument shows the same field with an owner set.
  EXPECT_EQ(to_compact_json(route.at("spec").at("usableBy")), R"({"teams":["admins"]})");
  EXPECT_EQ(to_compact_json(route.at("spec").at("output").at("ssl")),
            R"({"certificate_authorities":["/etc/filebeat/ca.pem"],)"
            R"("key_passphrase":{"secretRef":"imported_filebeat_ssl_key_passphrase"}})");

  // The notes on the output come first, then modules and other settings, then the inputs. Notes
  // about an input from an input file start with that file's path, not with filebeat.yml.
  EXPECT_EQ(f.warnings,
            (Strings{
                "filebeat.yml: output.elasticsearch.index is not imported: Elastic Agent writes "
                "data streams",
                "filebeat.yml: output.elasticsearch.template is not imported: Elastic Agent "
                "writes data streams",
                "filebeat.yml: output.elasticsearch.password (a keystore or environment "
                "reference) is now Secret imported_filebeat_password: set its value",
                "filebeat.yml: output.elasticsearch.ssl.key_passphrase (a value in the file) is "
                "now Secret imported_filebeat_ssl_key_passphrase: set its value",
                "filebeat.yml: module nginx needs its Elastic integration package; not imported",
                "filebeat.yml: module system needs its Elastic integration package; not imported",
                "filebeat.yml: logging.level is not imported",
                "filebeat.yml: setup.ilm is not imported",
                "filebeat.yml: setup.kibana is not imported",
                "filebeat.yml: input log-1: index is not imported: Elastic Agent writes data "
                "streams",
                "filebeat.yml: input log-1: log converted to filestream; files are read again "
                "from the start unless their state is migrated",
                "filebeat.yml: input log-1: tail_files has no filestream equivalent "
                "(ignore_inactive comes closest); not imported",
                "filebeat.yml: input app-logs is disabled; not imported",
                "inputs.d/api.yml: input billing-api: auth.basic.password (a value in the file) "
                "is now Secret imported_filebeat_billing_api_auth_basic_password: set its value",
                "inputs.d/app.yml: input log-6 is disabled; not imported",
            }));
}

// A single file is given here, so the layer takes its name from the file and not from the winlog
// folder around it.
TEST(ImportElastic, WinlogbeatFixture) {
  const fs::path file = kData / "winlog" / "winlogbeat.yml";
  const ImportedFile f = import_elastic(Beat::winlogbeat, file, {});
  expect_all_load(f);
  EXPECT_EQ(paths_of(f),
            (Strings{"layers/imported/winlogbeat.toml", "routes/imported-winlogbeat.toml",
                     "secrets/imported_winlogbeat_ssl_key_passphrase.toml"}));
  EXPECT_EQ(f.instances, (Strings{"inputs.application", "inputs.security"}));
  // The event ids are text with a comma and stay exactly that; they are not split into a list.
  const Json security = tree(f.text).at("spec").at("instances").at("inputs.security").at("options");
  EXPECT_EQ(to_compact_json(security),
            R"({"streams":[{"event_id":"4624, 4625","id":"winlog-security","name":"Security"}],)"
            R"("type":"winlog","use_output":"imported-winlogbeat"})");
  EXPECT_EQ(f.warnings,
            (Strings{"winlogbeat.yml: output.logstash.ssl.key_passphrase (a keystore or "
                     "environment reference) is now Secret "
                     "imported_winlogbeat_ssl_key_passphrase: set its value",
                     "winlogbeat.yml: filebeat.inputs is not imported",
                     "winlogbeat.yml: input system is disabled; not imported"}));

  // Each import ignores the other beat's configuration (this fixture names filebeat.inputs).
  TempDir dir;
  put(dir.path() / "winlogbeat.yml", "winlogbeat.event_logs: [{name: Application}]\n");
  // A valid Winlogbeat file is refused in a Filebeat import with the same message a folder gets
  // when nothing in it fits. The message repeats the path as it was passed.
  EXPECT_EQ(error_of(Beat::filebeat, dir.path() / "winlogbeat.yml"),
            "no filebeat config in " + (dir.path() / "winlogbeat.yml").string());
  EXPECT_EQ(error_of(Beat::winlogbeat, kData / "host1"),
            "no winlogbeat config in " + (kData / "host1").string());
}

// Sets every option to a value that differs from the default and looks for each in the layer, the
// route and the secret.
TEST(ImportElastic, OptionsReachEveryDocument) {
  hv::spec::ImportOptions options;
  options.owner = "web-team";
  // The prefix is put directly in front of the file name, so it has to bring its own final slash:
  // layers/beats/ and winlogbeat.toml give the path checked below.
  options.prefix = "layers/beats/";
  options.precedence = 40;
  options.selector = Json{{"matchLabels", {{"role", "web"}}}};
  const ImportedFile f =
      import_elastic(Beat::winlogbeat, kData / "winlog" / "winlogbeat.yml", options);
  expect_all_load(f);
  EXPECT_EQ(f.path, "layers/beats/winlogbeat.toml");
  const Json layer = tree(f.text);
  EXPECT_EQ(layer.at("metadata").at("owner"), "web-team");
  EXPECT_EQ(layer.at("spec").at("precedence"), 40);
  EXPECT_EQ(to_compact_json(layer.at("spec").at("selector").at("matchLabels")), R"({"role":"web"})");
  // The owner appears as metadata in the layer and the secret, and in the route also as the team
  // allowed to use it.
  EXPECT_EQ(to_compact_json(tree(f.files[0].second).at("spec").at("usableBy")),
            R"({"teams":["web-team"]})");
  // There is one route, so files[1] is the first secret. Its grant carries the layer's selector,
  // so the hosts that get the layer also get the value it refers to.
  const Json secret = tree(f.files[1].second);
  EXPECT_EQ(secret.at("metadata").at("owner"), "web-team");
  EXPECT_EQ(to_compact_json(secret.at("spec").at("grant").at("matchLabels")), R"({"role":"web"})");
}

// Files of one host: the layer is named after the folder, and every file keeps its own route
// and secrets even when two names give one slug.
TEST(ImportElastic, SeveralConfigurations) {
  TempDir dir;
  const fs::path host = dir.path() / "Web Host";
  // Used for both a.yml and a.yaml, so their routes, secrets and input ids would all collide if
  // the two files were not kept apart by name.
  const std::string with_output =
      "output.elasticsearch: {hosts: [es], password: p}\n"
      "filebeat.inputs: [{type: tcp, id: in, host: ':1'}]\n";
  put(host / "a.yml", with_output);
  put(host / "a.yaml", with_output);
  put(host / "b.yml", "filebeat.inputs: [{type: udp, id: in}]\n");
  // Each of the next three must be passed over for a different reason: a wrong extension, a YAML
  // file without any Filebeat setting, and a folder whose name ends in .yml.
  put(host / "notes.txt", "filebeat.inputs: []\n");
  put(host / "fields.yaml", "env: production\n");
  fs::create_directory(host / "modules.d.yml");

  const ImportedFile f = import_elastic(Beat::filebeat, host, {});
  expect_all_load(f);
  EXPECT_EQ(f.source, "a.yaml, a.yml, b.yml");
  // Files are taken in name order, and a.yaml sorts before a.yml, so a.yaml keeps the slug a and
  // a.yml becomes a-2. The routes of both come before the secrets of both.
  EXPECT_EQ(paths_of(f), (Strings{"layers/imported/web-host.toml", "routes/imported-a.toml",
                                  "routes/imported-a-2.toml", "secrets/imported_a_password.toml",
                                  "secrets/imported_a_2_password.toml"}));
  // With several configurations each key starts with the slug of its file. The list is sorted as
  // text, which puts a-2-in before a-in.
  EXPECT_EQ(f.instances, (Strings{"inputs.a-2-in", "inputs.a-in", "inputs.b-in"}));
  const Json layer = tree(f.text);
  EXPECT_EQ(to_compact_json(layer.at("spec").at("routes")), R"(["imported-a","imported-a-2"])");
  EXPECT_EQ(layer.at("spec").at("instances").at("inputs.a-2-in").at("options").at("use_output"), "imported-a-2");
  // b.yml has no output, and its input must not pick up a route from one of its neighbours.
  EXPECT_FALSE(layer.at("spec").at("instances").at("inputs.b-in").at("options").contains("use_output"));
  EXPECT_EQ(tree(f.files[1].second).at("spec").at("output").at("password").at("secretRef"),
            "imported_a_2_password");
  // Entry 3 is the password of a-2, after two routes and one secret. The description lists all the
  // sources of the import, not just the file the credential came from.
  EXPECT_EQ(tree(f.files[3].second).at("metadata").at("description"),
            "Output credential imported from a.yaml, a.yml, b.yml");
  EXPECT_EQ(f.secrets, (Strings{"imported_a_password", "imported_a_2_password"}));
  // Both notes are searched for instead of being compared by position, as their place in the list
  // is not under test.
  EXPECT_NE(std::find(f.warnings.begin(), f.warnings.end(),
                      "a.yml: named a-2, as a is already used by an earlier file"),
            f.warnings.end());
  EXPECT_NE(std::find(f.warnings.begin(), f.warnings.end(),
                      "b.yml: no output imported; attach a route to the layer"),
            f.warnings.end());
}

TEST(ImportElastic, SameKeyFromTwoConfigurationsKeepsBoth) {
  TempDir dir;
  // Slug a with id b-c and slug a-b with id c both give inputs.a-b-c.
  put(dir.path() / "a.yml", "filebeat.inputs: [{type: tcp, id: b-c, host: first}]\n");
  put(dir.path() / "a-b.yml", "filebeat.inputs: [{type: tcp, id: c, host: second}]\n");
  // The names are read in sorted order, and '-' sorts before '.', so a-b.yml comes before a.yml.
  // It therefore keeps the plain key, and the input of a.yml is the one that gets the number.
  const ImportedFile f = import_elastic(Beat::filebeat, dir.path(), {});
  expect_all_load(f);
  EXPECT_EQ(f.instances, (Strings{"inputs.a-b-c", "inputs.a-b-c-2"}));
  EXPECT_EQ(f.warnings.back(),
            "a.yml: input 1 would be inputs.a-b-c like input 1 of a-b.yml; both are kept, this one "
            "as inputs.a-b-c-2");
  const Json instances = tree(f.text).at("spec").at("instances");
  // The hosts prove which input landed under which key, something the key list alone could not
  // show.
  EXPECT_EQ(instances.at("inputs.a-b-c").at("options").at("streams")[0].at("host"), "second");
  EXPECT_EQ(instances.at("inputs.a-b-c-2").at("options").at("streams")[0].at("host"), "first");
  EXPECT_EQ(instances.at("inputs.a-b-c-2").at("options").at("streams")[0].at("id"), "tcp-a-b-c-2");
}

// The names of the files whose inputs were read, from the warnings about their inputs'
// type "custom".
Strings input_labels(const ImportedFile& f) {
  // Gives one label for each custom input, in the order the files were read. The tcp input that
  // each configuration holds itself brings no such warning and is not listed.
  Strings out;
  for (const std::string& w : f.warnings) {
    if (!w.ends_with("kept as is; Elastic Agent may not run it")) continue;
    // A warning such as "inputs.d/a.yml: input x: input type custom kept as is" holds ": input "
    // twice. find stops at the first one, which leaves just the file's label.
    out.push_back(w.substr(0, w.find(": input ")));
  }
  return out;
}

// Builds the same folder for each setting and checks which input files are read, first with the
// file given and then with its folder.
TEST(ImportElastic, ExternalInputFiles) {
  struct Case {
    std::string setting;  // how filebeat.yml names its input files
    Strings labels;
  };
  // Lies outside the configuration folder, so the label of its file is the full path. Files below
  // the configuration folder are labelled relative to it.
  TempDir elsewhere;
  put(elsewhere.path() / "far.yml", "- {type: custom}\n");
  // A leading dot does not keep a file out of the listing, and the link is listed under its own
  // name beside its target. Missing from this list are a.yml.bak, for its ending, and
  // sub/deep.yml, because the pattern does not reach into subfolders.
  const Strings all = {"inputs.d/.hidden.yml", "inputs.d/a.yml", "inputs.d/b.yml",
                       "inputs.d/z-link.yml"};
  // A pattern that finds nothing is no error, whether its folder is missing or its class is never
  // closed, as in '[.yml'. A path without a wildcard names just that file.
  const Case cases[] = {
      {"filebeat.config.inputs.path: ${path.config}/inputs.d/*.yml", all},
      {"filebeat:\n  config:\n    inputs:\n      path: inputs.d/*.yml", all},
      {"filebeat.config: {inputs.path: 'inputs.d/**.bak'}", {"inputs.d/a.yml.bak"}},
      // Only '/' separates the directory: this is one pattern in the configuration directory.
      {"filebeat.config.inputs.path: 'inputs.d\\*.yml'", {}},
      {"filebeat.config.inputs.path: " + elsewhere.path().string() + "/*.yml",
       {(elsewhere.path() / "far.yml").string()}},
      {"filebeat.config.inputs.path: missing/*.yml", {}},
      // A '*' or a class inside the name matches as a glob does.
      {"filebeat.config.inputs.path: inputs.d/a*.yml", {"inputs.d/a.yml"}},
      {"filebeat.config.inputs.path: 'inputs.d/[bz]*.yml'", {"inputs.d/b.yml", "inputs.d/z-link.yml"}},
      {"filebeat.config.inputs.path: inputs.d/b.yml", {"inputs.d/b.yml"}},
      {"filebeat.config.inputs.path: 'inputs.d/[.yml'", {}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const fs::path conf = dir.path() / "conf";
    for (const char* name : {"a.yml", "b.yml", ".hidden.yml", "a.yml.bak", "sub/deep.yml"}) {
      put(conf / "inputs.d" / name, "- {type: custom}\n");
    }
    fs::create_symlink(conf / "inputs.d" / "a.yml", conf / "inputs.d" / "z-link.yml");
    // The input of its own keeps the import from failing with "no inputs to import" in the cases
    // where no input file is found.
    put(conf / "filebeat.yml", c.setting + "\nfilebeat.inputs: [{type: tcp, id: own}]\n");
    // An error is turned into a failure of this one setting, so the remaining cases still run.
    try {
      const ImportedFile f = import_elastic(Beat::filebeat, conf / "filebeat.yml", {});
      EXPECT_EQ(input_labels(f), c.labels) << c.setting;
      expect_all_load(f);
      // The folder, written with a final '/', names its input files the same way.
      const ImportedFile folder =
          import_elastic(Beat::filebeat, fs::path(conf.string() + "/"), {});
      EXPECT_EQ(input_labels(folder), c.labels) << c.setting;
      // A path that ends in '/' has no filename of its own, so the layer's name must be taken from
      // the last folder, conf.
      EXPECT_EQ(folder.path, "layers/imported/conf.toml");
    } catch (const hv::Error& e) {
      ADD_FAILURE() << c.setting << ": " << e.full();
    }
  }
}

TEST(ImportElastic, SecretsSayWhoseCredentialTheyHold) {
  TempDir dir;
  put(dir.path() / "filebeat.yml",
      "output.elasticsearch: {hosts: [es], password: p}\n"
      "filebeat.inputs: [{type: kafka, id: orders, password: q}]\n");
  const ImportedFile f = import_elastic(Beat::filebeat, dir.path() / "filebeat.yml", {});
  expect_all_load(f);
  // An assertion and not an expectation, as the next lines index files[1] and files[2] and rely on
  // the output's secret coming before the input's.
  ASSERT_EQ(paths_of(f), (Strings{"layers/imported/filebeat.toml", "routes/imported-filebeat.toml",
                                  "secrets/imported_filebeat_password.toml",
                                  "secrets/imported_filebeat_orders_password.toml"}));
  EXPECT_EQ(tree(f.files[1].second).at("metadata").at("description"), "Output credential imported from filebeat.yml");
  EXPECT_EQ(tree(f.files[2].second).at("metadata").at("description"), "Input credential imported from filebeat.yml");
}

// Separates two situations: a single unreadable entry is skipped with a warning, but an input
// folder that can't be read ends the import.
TEST(ImportElastic, ListingsSkipWhatTheyCannotReadAndSayIt) {
  TempDir dir;
  const fs::path conf = dir.path() / "conf";
  put(conf / "filebeat.yml", "filebeat.config.inputs.path: inputs.d/*.yml\nfilebeat.inputs: [{type: tcp, id: own}]\n");
  put(conf / "inputs.d" / "a.yml", "- {type: udp, id: a}\n");
  // Both links point to themselves. The target is relative to the folder of the link, so opening
  // either one fails with a loop and not with a missing file.
  fs::create_symlink("z.yml", conf / "inputs.d" / "z.yml");
  fs::create_symlink("x.yml", conf / "x.yml");
  const ImportedFile f = import_elastic(Beat::filebeat, conf, {});
  EXPECT_EQ(f.instances, (Strings{"inputs.a", "inputs.own"}));
  // The code 40 is the number Linux gives this error.
  const std::string loop = ": cannot be read (Too many levels of symbolic links (os error 40)); skipped";
  ASSERT_GE(f.warnings.size(), 2u);
  // The configuration folder is listed before the input folder, so its warning comes first. Both
  // use the full path, and the two readable inputs are imported all the same.
  EXPECT_EQ(f.warnings[0], (conf / "x.yml").string() + loop);
  EXPECT_EQ(f.warnings[1], (conf / "inputs.d" / "z.yml").string() + loop);
  // An input folder that is there but cannot be read is an error naming it.
  put(dir.path() / "other" / "filebeat.yml", "filebeat.config.inputs.path: loop/*.yml\nfilebeat.inputs: []\n");
  fs::create_symlink("loop", dir.path() / "other" / "loop");
  // The message names the folder and not the pattern. A folder that doesn't exist is different:
  // ExternalInputFiles shows that it simply yields no files.
  EXPECT_EQ(error_of(Beat::filebeat, dir.path() / "other" / "filebeat.yml"),
            "reading " + (dir.path() / "other" / "loop").string() +
                ": Too many levels of symbolic links (os error 40)");
}

TEST(ImportElastic, KafkaRouteLoads) {
  TempDir dir;
  put(dir.path() / "filebeat.yml",
      "output.kafka: {hosts: ['k:9092'], topic: logs, username: u, sasl.mechanism: PLAIN,\n"
      "  sasl.password: pw, required_acks: 1, enabled: true}\n"
      "filebeat.inputs: [{type: journald, id: journal}]\n");
  const ImportedFile f = import_elastic(Beat::filebeat, dir.path() / "filebeat.yml", {});
  expect_all_load(f);
  // The secret's name is built from the dotted setting, so sasl.password ends in sasl_password.
  EXPECT_EQ(paths_of(f), (Strings{"layers/imported/filebeat.toml", "routes/imported-filebeat.toml",
                                  "secrets/imported_filebeat_sasl_password.toml"}));
  // The dotted sasl settings are gathered in one table, type is added from the name of the output,
  // and enabled is left out. The username is no secret and stays readable.
  EXPECT_EQ(to_compact_json(tree(f.files[0].second).at("spec").at("output")),
            R"({"hosts":["k:9092"],"required_acks":1,"sasl":{"mechanism":"PLAIN",)"
            R"("password":{"secretRef":"imported_filebeat_sasl_password"}},"topic":"logs",)"
            R"("type":"kafka","username":"u"})");
}

TEST(ImportElastic, Errors) {
  TempDir dir;
  // The folder is never created, so the system's own error is reported together with the path.
  const fs::path missing = dir.path() / "missing";
  EXPECT_EQ(error_of(Beat::filebeat, missing),
            "reading " + missing.string() + ": No such file or directory (os error 2)");
  // The content would be a valid configuration, but in a folder only YAML extensions are looked
  // at. The end of this test shows the opposite for a file given by name.
  put(dir.path() / "empty" / "notes.txt", "filebeat.inputs: []\n");
  EXPECT_EQ(error_of(Beat::filebeat, dir.path() / "empty"),
            "no filebeat config in " + (dir.path() / "empty").string());
  // An output alone isn't enough for a layer. This error starts with the name of the folder, not
  // its full path.
  put(dir.path() / "noinputs" / "filebeat.yml", "output.elasticsearch: {hosts: [a]}\nfilebeat.inputs: []\n");
  EXPECT_EQ(error_of(Beat::filebeat, dir.path() / "noinputs"), "noinputs: no inputs to import");
  // Filebeat 6 kept its inputs under an older name: the error says so.
  put(dir.path() / "six" / "filebeat.yml", "filebeat.prospectors: [{type: log, paths: [/var/log/*.log]}]\n");
  EXPECT_EQ(error_of(Beat::filebeat, dir.path() / "six"),
            "six: no inputs to import: filebeat.yml: filebeat.prospectors is the older name of "
            "filebeat.inputs and is not imported; rename it to import its inputs");
  put(dir.path() / "bad" / "filebeat.yml", "filebeat.inputs: [\n");
  EXPECT_EQ(error_of(Beat::filebeat, dir.path() / "bad").rfind("filebeat.yml: not valid YAML: ", 0),
            0u);
  // The byte 0xff can't occur in UTF-8, so this fails while the file is being read and not as a
  // YAML mistake.
  put(dir.path() / "binary" / "filebeat.yml", "filebeat.inputs: \xff\n");
  EXPECT_EQ(error_of(Beat::filebeat, dir.path() / "binary"),
            "reading " + (dir.path() / "binary" / "filebeat.yml").string() +
                ": stream did not contain valid UTF-8");
  // Nesting at the reader's limit ends in an error, never in a crash: the layer would nest
  // deeper than a spec file may.
  std::string deep = "filebeat.inputs:\n  - type: tcp\n    x: ";
  // Opens 121 nested tables; the line after it puts a 1 in the innermost one and closes them all.
  for (int i = 0; i < 121; ++i) deep += "{a: ";
  deep += "1" + std::string(121, '}') + "\n";
  put(dir.path() / "deep" / "filebeat.yml", deep);
  std::string place = "spec.instances.\"inputs.tcp-1\".options.streams[0].x";
  // The path up to x has seven steps: spec, instances, the key, options, streams, the index and x.
  // With 26 more that makes 33, the first level past the limit of 32, so the error stops there and
  // not at the innermost table.
  for (int i = 0; i < 26; ++i) place += ".a";
  // The limit belongs to the produced document, so the message names the layer and not
  // filebeat.yml.
  EXPECT_EQ(error_of(Beat::filebeat, dir.path() / "deep"),
            "layers/imported/deep.toml: " + place + ": nested deeper than the 32 levels a spec file may hold");
  // Each file is capped, and so are all files of one import together.
  const std::string padding(6 * 1024 * 1024, '#');
  // The padding is a YAML comment of 6291456 bytes. Two such files stay below the 16777216 bytes
  // allowed in total and the third goes over, so the error names the folder and no single file.
  for (const char* name : {"a.yml", "b.yml", "c.yml"}) {
    put(dir.path() / "big" / name, "filebeat.inputs: [{type: tcp}]\n" + padding + "\n");
  }
  EXPECT_EQ(error_of(Beat::filebeat, dir.path() / "big"),
            (dir.path() / "big").string() +
                ": the configuration and input files together are larger than 16777216 bytes");
  // In file mode the extension plays no part.
  put(dir.path() / "filebeat.conf", "filebeat.inputs: [{type: tcp, id: x}]\n");
  // The layer is named without the extension, as it is for filebeat.yml.
  EXPECT_EQ(import_elastic(Beat::filebeat, dir.path() / "filebeat.conf", {}).path,
            "layers/imported/filebeat.toml");
}

}  // namespace
