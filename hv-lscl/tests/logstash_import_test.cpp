/*
 * Runs import_logstash on sample pipelines and on small configurations written to a temporary
 * directory, then compares instance keys, options, paths and warnings exactly. Options are
 * compared as compact JSON text, so a changed key order or number form fails as well. Many of the
 * tests also load the written Layer back, which ties the importer to what the spec loader accepts.
 * Where several files are imported, the results are indexed in directory order, not in the order
 * in which the test wrote them.
 */
#include "hv/lscl/logstash_import.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hv/spec/credential_warnings.hpp"
#include "hv/spec/import_input.hpp"
#include "hv/test/temp_dir.hpp"
#include "support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace hv::lscl;
using hv::lscl::testing::options_of;
using hv::test::TempDir;

const fs::path kData = fs::path(HV_TEST_DATA_DIR) / "logstash";

// Returns a marker text when the import succeeds, so a missing error shows up as a plain mismatch.
// full() gives the message together with its cause, as in "reading <path>: file is larger than
// ...".
std::string error_of(const fs::path& path) {
  try {
    import_logstash(path, {}, false);
  } catch (const hv::Error& e) {
    return e.full();
  }
  return "(imported)";
}

// The caller owns the directory, so that it outlives the call and can be used for further paths.
// The whole directory is imported, including anything put there before.
std::vector<hv::spec::ImportedFile> import_texts(
    const std::vector<std::pair<std::string, std::string>>& files, TempDir& dir) {
  for (const auto& [name, text] : files) hv::test::put(dir.path() / name, text);
  return import_logstash(dir.path(), {}, false);
}

TEST(LogstashImport, BeatsPipeline) {
  const std::vector<hv::spec::ImportedFile> files =
      import_logstash(kData / "beats.conf", {}, false);
  ASSERT_EQ(files.size(), 1u);
  const hv::spec::ImportedFile& f = files[0];
  hv::lscl::testing::expect_loads_canonical(f);
  EXPECT_EQ(f.source, "beats.conf");
  EXPECT_EQ(f.path, "layers/imported/beats.toml");
  // The keys are sorted, so they say nothing about the order of the pipeline; for filters that
  // order lives in the "order" option.
  EXPECT_EQ(f.instances,
            (std::vector<std::string>{"filter.date.date", "filter.grok.grok",
                                      "filter.mutate.drop-raw", "filter.mutate.mutate",
                                      "filter.mutate.mutate-2", "input.beats.beats",
                                      "output.elasticsearch.elasticsearch",
                                      "output.elasticsearch.elasticsearch-2"}));
  // Inputs get no "order" option; only filters carry one.
  EXPECT_EQ(options_of(f, "input.beats.beats"),
            R"j({"port":5044,"ssl_certificate":"/etc/logstash/certs/logstash.crt",)j"
            R"j("ssl_enabled":true,"ssl_key":"/etc/logstash/certs/logstash.key"})j");
  // Filters are numbered in steps of ten from 0 as they appear in the pipeline, so the five
  // filters here get 0 to 40.
  EXPECT_EQ(options_of(f, "filter.grok.grok"),
            R"j({"match":{"message":"%{COMBINEDAPACHELOG}"},"order":0,)j"
            R"j("tag_on_failure":["_grokparsefailure_apache"]})j");
  EXPECT_EQ(options_of(f, "filter.date.date"),
            R"j({"match":["timestamp","dd/MMM/yyyy:HH:mm:ss Z"],"order":10,"target":"@timestamp"})j");
  // The branch a plugin stands in is flattened into its "when" option. This one is in the first
  // branch and carries just that condition.
  EXPECT_EQ(options_of(f, "filter.mutate.mutate"),
            R"j({"add_field":{"[event][severity]":3},"add_tag":["server_error"],"order":20,)j"
            R"j("when":"[response] =~ /^5\\d\\d/"})j");
  // An else-if is reached only when the earlier condition failed, so that one is negated and
  // joined to the branch's own: !(A) and (B).
  EXPECT_EQ(options_of(f, "filter.mutate.drop-raw"),
            R"j({"order":30,"remove_field":["message"],"when":"!([response] =~ /^5\\d\\d/) and )j"
            R"j((\"_grokparsefailure_apache\" in [tags])"})j");
  // The else branch has no condition of its own; it carries the negation of both earlier ones.
  EXPECT_EQ(options_of(f, "filter.mutate.mutate-2"),
            R"j({"convert":{"bytes":"integer","response":"integer"},"order":40,)j"
            R"j("rename":{"clientip":"[source][ip]"},"when":"!([response] =~ /^5\\d\\d/) and )j"
            R"j(!(\"_grokparsefailure_apache\" in [tags])"})j");
  // An output gets "when" but no "order". The %{+YYYY.MM.dd} in the index is kept as written.
  EXPECT_EQ(options_of(f, "output.elasticsearch.elasticsearch-2"),
            R"j({"api_key":"id42:Zm9vYmFy","hosts":["https://es-1.example.com:9200"],)j"
            R"j("index":"weblogs-%{+YYYY.MM.dd}","when":"!([response] >= 500)"})j");
  // The list is exact, so it also shows that the certificate and key paths of the input are not
  // taken for credentials. Renames come before credentials.
  EXPECT_EQ(f.warnings,
            (std::vector<std::string>{
                "filter mutate id Drop Raw: renamed to drop-raw (ids are [a-z0-9_-], unique; "
                "halvorn* is reserved)",
                "beats.conf: output.elasticsearch.elasticsearch-2.api_key holds a credential in "
                "clear; keep it in a secret instead"}));
}

TEST(LogstashImport, PipelineDirectory) {
  const std::vector<hv::spec::ImportedFile> files =
      import_logstash(kData / "pipeline", {}, false);
  hv::lscl::testing::expect_all_load(files);
  // The backup file ending in "~" is left out, and the subdirectory is not entered.
  ASSERT_EQ(files.size(), 3u);
  // Stems that begin with a digit are kept whole, so the layers still sort as the files did.
  EXPECT_EQ(files[0].path, "layers/imported/10-input.toml");
  EXPECT_EQ(files[1].path, "layers/imported/20-filter.toml");
  EXPECT_EQ(files[2].path, "layers/imported/30-output.toml");
  // An underscore is allowed in an id, so beats_in is kept; the tcp input has no id and takes the
  // name of its plugin.
  EXPECT_EQ(files[0].instances,
            (std::vector<std::string>{"input.beats.beats_in", "input.tcp.tcp"}));
  EXPECT_EQ(options_of(files[1], "filter.grok.grok").substr(0, 1), "{");
  EXPECT_NE(options_of(files[1], "filter.grok.grok").find(R"j("order":0,"when":"[type] == \"syslog\"")j"),
            std::string::npos);
  // The order 20 marks the third filter of the pipeline, while the condition of grok has not
  // spread to this one.
  EXPECT_EQ(options_of(files[1], "filter.mutate.mutate"), R"j({"order":20,"remove_field":["ts"]})j");
  EXPECT_EQ(files[2].instances, (std::vector<std::string>{"output.elasticsearch.elasticsearch"}));
  // Leaving out the backup file and the subdirectory is not reported.
  for (const auto& f : files) EXPECT_TRUE(f.warnings.empty()) << f.path;
  // A backup file named as PATH is imported.
  EXPECT_EQ(import_logstash(kData / "pipeline" / "30-output.conf~", {}, false)[0].instances,
            (std::vector<std::string>{"output.stdout.stdout"}));
}

TEST(LogstashImport, IdsAcrossFiles) {
  TempDir dir;
  const auto files = import_texts(
      {{"a.conf", "filter { grok {} grok {} }\ninput { x { id => \"My Id\" } y { id => \"!!!\" } }"},
       {"b.conf", "filter { grok {} halvornish {} m { id => halvorn_x } }"}},
      dir);
  hv::lscl::testing::expect_all_load(files);
  // The second grok gets a number. "My Id" becomes my-id, and "!!!", which leaves nothing usable,
  // falls back to the plugin name y.
  EXPECT_EQ(files[0].instances,
            (std::vector<std::string>{"filter.grok.grok", "filter.grok.grok-2", "input.x.my-id",
                                      "input.y.y"}));
  EXPECT_EQ(files[0].warnings,
            (std::vector<std::string>{
                "input x id My Id: renamed to my-id (ids are [a-z0-9_-], unique; halvorn* is "
                "reserved)",
                "input y id !!!: renamed to y (ids are [a-z0-9_-], unique; halvorn* is "
                "reserved)"}));
  // Numbering runs on from the first file, hence grok-3. The prefix c_ also applies to a name
  // taken from the plugin, as for halvornish.
  EXPECT_EQ(files[1].instances,
            (std::vector<std::string>{"filter.grok.grok-3", "filter.halvornish.c_halvornish",
                                      "filter.m.c_halvorn_x"}));
  // Only an id the user wrote is reported as renamed; c_halvornish comes from a plugin without an
  // id and brings no warning.
  EXPECT_EQ(files[1].warnings,
            (std::vector<std::string>{"filter m id halvorn_x: renamed to c_halvorn_x (ids are "
                                      "[a-z0-9_-], unique; halvorn* is reserved)"}));
  // Orders run on across files.
  EXPECT_EQ(options_of(files[1], "filter.m.c_halvorn_x"), R"j({"order":40})j");
}

TEST(LogstashImport, ConditionsOrderAndReservedText) {
  TempDir dir;
  const auto files = import_texts(
      {{"p.conf",
        "input { if [a] { tcp { port => 1 } } }\n"
        "filter {\n"
        "  m { when => \"kept\" }\n"
        "  if [a] { if [b] { n { when => \"replaced\" } } } else if [c] { o {} } else { p {} }\n"
        "  q { tag => \"@{halvorn.x}\" list => [\"@{halvorn.y}\"] }\n"
        "}\n"
        "output { if [x] { s {} } }"}},
      dir);
  hv::lscl::testing::expect_all_load(files);
  const auto& f = files[0];
  // The condition around the input is dropped, with the warning checked below, and no "when" is
  // written.
  EXPECT_EQ(options_of(f, "input.tcp.tcp"), R"j({"port":1})j");
  // Outside any branch, a "when" of the plugin's own is an ordinary option and is kept.
  EXPECT_EQ(options_of(f, "filter.m.m"), R"j({"order":0,"when":"kept"})j");
  // Inside a branch, the derived condition replaces the plugin's own "when". Nested conditions are
  // joined with "and", the outer one first.
  EXPECT_EQ(options_of(f, "filter.n.n"), R"j({"order":10,"when":"([a]) and ([b])"})j");
  EXPECT_EQ(options_of(f, "filter.o.o"), R"j({"order":20,"when":"!([a]) and ([c])"})j");
  // The else follows two conditions and negates both; the nested [b] of the first branch plays no
  // part in it.
  EXPECT_EQ(options_of(f, "filter.p.p"), R"j({"order":30,"when":"!([a]) and !([c])"})j");
  EXPECT_EQ(options_of(f, "output.s.s"), R"j({"when":"[x]"})j");
  // The reserved text is reported for tag, a plain string; the same text inside the array of list
  // brings no warning.
  EXPECT_EQ(f.warnings, (std::vector<std::string>{
                            "input.tcp.tcp: inputs take no condition; [a] dropped",
                            "filter.q.q: option tag holds the reserved text @{halvorn"}));
}

TEST(LogstashImport, NumbersALayerCannotHoldAreDroppedByName) {
  // An integer past 64 bits (Logstash keeps it whole) and a float past the doubles' range (an
  // infinity to Logstash): each dropped by name, the rest of the plugin imported.
  TempDir dir;
  // A 1 with 309 zeros is 1e309, just past the largest double of about 1.8e308. The ".0" makes it
  // a float and not a long integer.
  const std::string huge = "1" + std::string(309, '0') + ".0";
  const auto files = import_texts(
      {{"p.conf", "input { tcp { id => \"src\" port => 99999999999999999999 host => \"h\" } }\n"
                  "filter { mutate { id => mm a => [1, -9223372036854775809] b => { xx => " + huge + " } "
                  "c => { \"$__out_of_range_number\" => \"7\" } } }\n"
                  "output { stdout { id => 18446744073709551616 } }\n"}},
      dir);
  ASSERT_EQ(files.size(), 1u);
  hv::lscl::testing::expect_all_load(files);
  EXPECT_EQ(options_of(files[0], "input.tcp.src"), R"j({"host":"h"})j");
  // A hash of the user's is imported whatever its keys.
  EXPECT_EQ(options_of(files[0], "filter.mutate.mm"), R"j({"a":[1],"b":{},"c":{"$__out_of_range_number":"7"},"order":0})j");
  const std::string tail = ", which a layer cannot hold; not imported";
  // Each warning gives the place as the user wrote it, so a[1] is the index before the element was
  // removed. The value there is one below the smallest signed 64-bit integer.
  EXPECT_EQ(files[0].warnings, (std::vector<std::string>{"p.conf: input.tcp.src.port is 99999999999999999999" + tail,
                                                         "p.conf: filter.mutate.mm.a[1] is -9223372036854775809" + tail,
                                                         "p.conf: filter.mutate.mm.b.xx is " + huge + tail}));
  // An id given as such a number is its text.
  EXPECT_EQ(files[0].instances.back(), "output.stdout.18446744073709551616");
}

// A capital letter or a "-" in a plugin name makes the plugin unusable as a key. It is skipped
// with a warning and not renamed, unlike an id.
TEST(LogstashImport, PluginNamesThatCannotBeKeys) {
  TempDir dir;
  hv::test::put(dir.path() / "x.conf", "filter { Grok {} my-plugin {} ok {} }");
  const auto files = import_logstash(dir.path() / "x.conf", {}, false);
  EXPECT_EQ(files[0].instances, (std::vector<std::string>{"filter.ok.ok"}));
  EXPECT_EQ(options_of(files[0], "filter.ok.ok"), R"j({"order":0})j");  // skipped ones not counted
  EXPECT_EQ(files[0].warnings,
            (std::vector<std::string>{"filter plugin Grok: not a plugin name Halvorn keys; skipped",
                                      "filter plugin my-plugin: not a plugin name Halvorn keys; "
                                      "skipped"}));
  hv::test::put(dir.path() / "y.conf", "filter { Grok {} }");
  // A file whose plugins were all skipped fails in the same way as one that holds only a comment.
  EXPECT_EQ(error_of(dir.path() / "y.conf"), "y.conf: no plugins");
  hv::test::put(dir.path() / "z.conf", "# nothing\n");
  EXPECT_EQ(error_of(dir.path() / "z.conf"), "z.conf: no plugins");
}

// Two files whose stems give one layer name get two names and two paths.
TEST(LogstashImport, OneStemTwoFiles) {
  TempDir dir;
  const auto files = import_texts({{"a.cfg", "filter { m {} }"},
                                   {"a.conf", "filter { n {} }"},
                                   {"a-2.conf", "filter { o {} }"}},
                                  dir);
  hv::lscl::testing::expect_all_load(files);
  ASSERT_EQ(files.size(), 3u);
  // "-" sorts before ".", so a-2.conf is imported first and takes the name a-2 before the two
  // files with the stem a are reached.
  EXPECT_EQ(files[0].source, "a-2.conf");
  EXPECT_EQ(files[0].path, "layers/imported/a-2.toml");
  EXPECT_EQ(files[1].path, "layers/imported/a.toml");
  EXPECT_EQ(files[2].source, "a.conf");
  // The stem a went to a.cfg, and a-2 to the first file, so the next free number is 3.
  EXPECT_EQ(files[2].path, "layers/imported/a-3.toml");
  EXPECT_NE(files[2].text.find("name = \"imported-a-3\""), std::string::npos);
  EXPECT_EQ(files[2].warnings,
            (std::vector<std::string>{
                "a.conf: layer imported-a is taken by an earlier file; this one is imported-a-3"}));
}

TEST(LogstashImport, Failures) {
  TempDir dir;
  EXPECT_EQ(error_of(dir.path()), dir.path().string() + ": no config files");
  // A path that does not exist is reported as a failed read and not as an empty directory.
  EXPECT_EQ(error_of(dir.path() / "missing"),
            "reading " + (dir.path() / "missing").string() +
                ": No such file or directory (os error 2)");

  hv::test::put(dir.path() / "bad.conf", "filter {\n  m { a => }\n}");
  // Caught here and not through error_of, because the line number is part of ParseError and would
  // be lost in a text.
  try {
    import_logstash(dir.path() / "bad.conf", {}, false);
    // Without this, an import that wrongly succeeds would pass the test, since all checks stand in
    // the handler.
    FAIL();
  } catch (const hv::spec::ParseError& e) {
    // Compares just the 25 characters of "bad.conf: Expected one of", so the list of expected
    // tokens that follows can change freely.
    EXPECT_EQ(e.message().substr(0, 25), "bad.conf: Expected one of");
    EXPECT_NE(e.message().find(" at line 2, column "), std::string::npos);
    EXPECT_EQ(e.line(), 2u);
  }

  // The byte 0xFF occurs in no valid UTF-8 text. The file is refused while it is read, before any
  // parsing, hence the "reading" prefix in place of a line and column.
  hv::test::put(dir.path() / "bad.conf", "filter { m { a => \"\xff\" } }");
  EXPECT_EQ(error_of(dir.path() / "bad.conf"),
            "reading " + (dir.path() / "bad.conf").string() +
                ": stream did not contain valid UTF-8");

  // One byte over the limit of 16777216, so the limit itself is not what fails.
  hv::test::put(dir.path() / "big.conf", std::string(hv::spec::kImportFileMaxBytes + 1, ' '));
  EXPECT_EQ(error_of(dir.path() / "big.conf"),
            "reading " + (dir.path() / "big.conf").string() + ": file is larger than 16777216 bytes");
}

// Credentials are found at any depth of a plugin's options (request headers, the requests of
// an http_poller), but not in the options that map the event's field names.
TEST(LogstashImport, CredentialsAtEveryLevelButNotInFieldNameMaps) {
  TempDir dir;
  const auto files = import_texts(
      {{"p.conf",
        "input { http_poller {\n"
        "  urls => { api => { url => \"https://x\" headers => { Authorization => \"Basic YTpi\" }\n"
        "                     auth => { user => \"u\" password => \"p1\" } } }\n"
        "  add_field => { \"token\" => \"t\" }\n"
        "} }\n"
        "filter {\n"
        "  mutate { rename => { \"password\" => \"pw\" \"[user][token]\" => \"t\" }\n"
        "           add_field => { \"api_key\" => \"x\" } replace => { \"secret\" => \"s\" }\n"
        "           update => { \"token\" => \"t\" } copy => { \"password\" => \"p\" }\n"
        "           convert => { \"token\" => \"string\" } }\n"
        "  translate { source => \"code\" dictionary => { \"secret\" => \"s\" } }\n"
        "  grok { pattern_definitions => { \"TOKEN\" => \"[a-z]+\" } match => { \"token\" => \"%{TOKEN}\" } }\n"
        "  http { url => \"https://x\" headers => { \"X-Api-Key\" => \"k\" } }\n"
        "}\n"
        "output {\n"
        "  http { url => \"https://x\" password => \"hunter2\" headers => { \"Authorization\" => \"Bearer b\" } }\n"
        "  elasticsearch { custom_headers => { \"Authorization\" => \"ApiKey c\" } password => \"${ES_PW}\" }\n"
        "}\n"}},
      dir);
  // The order is part of the check. Plugins follow the text, with http before elasticsearch, but
  // the options within one are sorted: auth comes before headers and headers before password,
  // although the text has them the other way round. The output is http-2 because the filter
  // already took the id http; ids are shared between sections.
  std::vector<std::string> expected;
  for (const char* place : {"input.http_poller.http_poller.urls.api.auth.password",
                            "input.http_poller.http_poller.urls.api.headers.Authorization",
                            "filter.http.http.headers.X-Api-Key", "output.http.http-2.headers.Authorization",
                            "output.http.http-2.password",
                            "output.elasticsearch.elasticsearch.custom_headers.Authorization"}) {
    expected.push_back(hv::spec::credential_in_clear_warning("p.conf", place));
  }
  // The comparison is exact, so it also proves what is left out: the maps of mutate, translate and
  // grok, the add_field of the input, and the password given as the reference ${ES_PW}.
  EXPECT_EQ(files[0].warnings, expected);
}

// A map of headers given as an array of names and values is read as Logstash reads it, by
// its pairs (a name given twice gathers its values), and kept as written; an array of an odd
// length is no map (Logstash refuses it).
TEST(LogstashImport, HeadersGivenAsAnArrayAreReadAsPairs) {
  TempDir dir;
  const auto files = import_texts(
      {{"p.conf",
        "output {\n"
        "  http { id => \"a\" url => \"https://x\" headers => [\"Authorization\", \"Bearer la1\", "
        "\"Content-Type\", \"application/json\"] }\n"
        "  http { id => \"b\" url => \"https://x\" headers => [\"X-Custom\", \"Token la2\", \"X-Custom\", \"gzip\"] }\n"
        "  http { id => \"c\" url => \"https://x\" headers => [\"X-Scope-OrgID\", \"acme\", \"Accept\", \"*/*\"] }\n"
        "  http { id => \"d\" url => \"https://x\" headers => [\"Authorization\", \"Bearer la3\", \"X-Odd\"] }\n"
        "  elasticsearch { custom_headers => [\"X-Api-Key\", \"la4\"] }\n"
        "}\n"}},
      dir);
  // Output b names X-Custom twice; if the later "gzip" replaced the first value, the token would
  // go unnoticed. Output c holds no credential, and the three elements of d form no pairs, so
  // neither is expected.
  std::vector<std::string> expected;
  for (const char* place : {"output.http.a.headers.Authorization", "output.http.b.headers.X-Custom",
                            "output.elasticsearch.elasticsearch.custom_headers.X-Api-Key"}) {
    expected.push_back(hv::spec::credential_in_clear_warning("p.conf", place));
  }
  EXPECT_EQ(files[0].warnings, expected);
  // Reading the array as pairs serves the check alone; the written option is still an array.
  EXPECT_NE(files[0].text.find("headers = [\"Authorization\", \"Bearer la1\""), std::string::npos) << files[0].text;
}

TEST(LogstashImport, AnEntryThatCannotBeReadIsSkippedWithAWarning) {
  TempDir dir;
  hv::test::put(dir.path() / "b.conf", "filter { grok { } }\n");
  // The link points at itself, so resolving it fails with the loop error that the warning quotes.
  fs::create_symlink("a.conf", dir.path() / "a.conf");
  const auto files = import_logstash(dir.path(), {}, false);
  // The unreadable entry does not end the import. Its warning is attached to the one file that was
  // read.
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].warnings,
            std::vector<std::string>{(dir.path() / "a.conf").string() +
                                     ": cannot be read (Too many levels of symbolic links (os error 40)); skipped"});
}

// Deep values parse up to the bound but cannot be written as a document: a plain failure,
// not a crash; beyond the bound the parser refuses them with the place.
TEST(LogstashImport, DeepValues) {
  TempDir dir;
  hv::test::put(dir.path() / "deep.conf",
                "filter { m { a => " + std::string(300, '[') + std::string(300, ']') + " } }");
  // 300 levels are within the parser's bound of 512, so this failure comes from writing the TOML
  // and names no file.
  EXPECT_EQ(error_of(dir.path() / "deep.conf"), "not representable as TOML: recursion limit exceeded");
  hv::test::put(dir.path() / "deeper.conf",
                "filter { m { a => " + std::string(600, '[') + std::string(600, ']') + " } }");
  // The 18 characters before the first bracket put the 512th bracket at column 18 + 512 = 530,
  // which is where the parser stops.
  EXPECT_EQ(error_of(dir.path() / "deeper.conf"),
            "deeper.conf: nesting deeper than 512 at line 1, column 530");
}

}  // namespace
