/*
 * Pins the findings a Test or a test module gives, down to their wording, path and order. Most
 * tests merge a JSON fragment over a valid browser test, read the result with the ordinary body
 * reader, and compare the findings as "code|message|path" lines. Whole lists are compared, so an
 * extra, lost or reordered finding fails just as a changed message does. Modules have no such base
 * document: they are built directly and passed to their own rule, and the last test reaches both
 * rule sets through validate_spec_object.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hv/spec/validate/validator.hpp"
#include "validate_test_doc.hpp"

namespace hv::spec {
namespace {

using core::parse_json;
using testdoc::Lines;
using testdoc::test_findings;

// The fragment is JSON text merged over the base test, where null removes a member; expected is
// the complete list of findings in order, empty for a test that must pass.
struct Case {
  std::string fragment;
  Lines expected;
};

// Uses EXPECT so that a failing case does not hide the later ones, and prints the fragment because
// the cases share one source line.
void expect_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(test_findings(c.fragment), c.expected) << c.fragment;
}

// An empty fragment leaves the base test unchanged. The other tests rest on this one: if the base
// had a finding of its own, it would show up in their lists too.
TEST(TestRules, ValidBrowserTestHasNoFindings) { EXPECT_EQ(test_findings("{}"), Lines{}); }

// The limit is inclusive and exact to the nanosecond: 10m and 600s pass, 10m1ns does not. A bare
// "0" is accepted without a unit. A duration that cannot be read gives its own code and no limit
// finding.
TEST(TestRules, Timeout) {
  const std::string too_long = "test.timeout|timeout is at most 10m|spec.timeout";
  expect_cases({
      {R"({"timeout":"10m"})", {}},
      {R"({"timeout":"600s"})", {}},
      {R"({"timeout":"0"})", {}},
      {R"({"timeout":"601s"})", {too_long}},
      {R"({"timeout":"11m"})", {too_long}},
      {R"({"timeout":"10m1ns"})", {too_long}},
      {R"({"timeout":"5x"})", {"spec.invalid_duration|invalid duration \"5x\"|spec.timeout"}},
  });
}

// 256 KiB is 262,144 bytes, so the two sizes are the largest accepted and the smallest refused.
// Tests and modules share the limit and the message but not the code.
TEST(TestRules, ScriptSizeOfTestAndModule) {
  for (const std::size_t size : {std::size_t{262'144}, std::size_t{262'145}}) {
    Json fragment = Json::object();
    fragment["script"] = std::string(size, 'x');
    const Lines expected = size > 262'144 ? Lines{"test.script_size|script is larger than 256 KiB|spec.script"}
                                          : Lines{};
    EXPECT_EQ(test_findings(fragment), expected) << size;

    // A module is not a Test body, so it skips the merge and the reader. It is still given kFile,
    // because lines_of expects that file name in each finding.
    std::vector<core::Diagnostic> out;
    validate_test_module(testdoc::kFile, TestModule{std::string(size, 'x')}, out);
    const Lines module_expected =
        size > 262'144 ? Lines{"test_module.script_size|script is larger than 256 KiB|spec.script"}
                       : Lines{};
    EXPECT_EQ(testdoc::lines_of(out), module_expected) << size;
  }
}

// Each bad name gets a finding of its own, the empty name included, and a good name between them
// does not end the checking. The path has no list position, so the quoted name is what tells the
// findings apart.
TEST(TestRules, Imports) {
  expect_cases({
      {R"({"imports":["common.js","a","x-1.y"]})", {}},
      {R"({"imports":["Common","ok","-x",""]})",
       {"test.imports|invalid TestModule name \"Common\"|spec.imports",
        "test.imports|invalid TestModule name \"-x\"|spec.imports",
        "test.imports|invalid TestModule name \"\"|spec.imports"}},
  });
}

// The base test already has a browser section, so adding "desktop" alone would give both, and a
// desktop-only case has to remove the browser with null.
TEST(TestRules, BrowserOrDesktop) {
  const std::string target = "test.target|a test has either browser or desktop|spec";
  expect_cases({
      // Both: neither rule set runs (the bad start URL and app go unreported), and having a
      // desktop section turns any files into the one desktop refusal.
      {R"({"browser":{"startUrl":"ftp://x"},"desktop":{"app":" "},
           "files":{"readme":{"text":"x"},"b:c":{"text":"y"}}})",
       {target, "test.files|files are for browser tests (app.upload)|spec.files"}},
      // Neither: the files are measured as a browser test's.
      {R"({"browser":null,"files":{"readme":{"text":"x"}}})",
       {target,
        "test.files|file name \"readme\" has no extension (orders.csv, logo.png)|spec.files.readme"}},
      // Desktop only: its rules run.
      {R"({"browser":null,"desktop":{"app":"  "}})",
       {"test.app|desktop.app names the app to start|spec.desktop.app"}},
      // Browser only: its rules run.
      {R"({"browser":{"startUrl":"ftp://x"}})",
       {"test.start_url|startUrl must be an http(s) URL|spec.browser.startUrl"}},
  });
}

// The secret's own name and its secretRef are checked separately, so "api-key" gives two findings
// with the same path. An underscore is fine in both, a hyphen in neither. A secret that has just
// "required" gets no secretRef finding, whereas an empty secretRef is refused.
TEST(TestRules, Secrets) {
  expect_cases({
      {R"({"secrets":{"API_KEY":{"secretRef":"api_key_1"},"other":{"required":true}}})", {}},
      {R"({"secrets":{"api-key":{"secretRef":"prod-db"},"db":{"secretRef":""},"x y":{"required":true}}})",
       {"test.secret_name|secret name \"api-key\" must match [A-Za-z0-9_]+|spec.secrets.api-key",
        "test.secret_name|secretRef \"prod-db\" is not a Secret name|spec.secrets.api-key",
        "test.secret_name|secretRef \"\" is not a Secret name|spec.secrets.db",
        "test.secret_name|secret name \"x y\" must match [A-Za-z0-9_]+|spec.secrets.x y"}},
  });
}

// Findings follow the parameter names in byte order, not the order written: the fragment with t, s
// and n reports n, s, t. A new case with several bad parameters has to list its expected lines
// that way.
TEST(TestRules, Parameters) {
  // 63 characters is the longest name accepted. The 64-character name consists of valid letters
  // and fails for its length alone, with the same message as a bad character.
  const std::string name63(63, 'p');
  const std::string name64(64, 'p');
  expect_cases({
      {R"({"params":{"$x_1":{"type":"string","values":["a"]},"_n":{"type":"list","values":["a"]},)"
       R"("count":{"type":"integer","default":3},")" + name63 + R"(":{"type":"boolean"}}})",
       {}},
      {R"({"params":{"1st":{"type":"string"},")" + name64 + R"(":{"type":"number"},"a.b":{"type":"string"}}})",
       {"test.param_name|parameter name \"1st\" must be an identifier ([A-Za-z_$][A-Za-z0-9_$]*)|spec.params.1st",
        "test.param_name|parameter name \"a.b\" must be an identifier ([A-Za-z_$][A-Za-z0-9_$]*)|spec.params.a.b",
        "test.param_name|parameter name \"" + name64 +
            "\" must be an identifier ([A-Za-z_$][A-Za-z0-9_$]*)|spec.params." + name64}},
      {R"({"secrets":{"token":{"required":true}},"params":{"token":{"type":"string"}}})",
       {"test.param_name|token is both a parameter and a secret|spec.params.token"}},
      // Every check of one parameter runs, in order.
      {R"({"params":{"wait":{"type":"duration","alert":true,"required":true,"default":5,"values":["5s"]}}})",
       {"test.param_type|parameter wait: a test parameter is a string, integer, number, boolean or list, not a duration|spec.params.wait",
        "test.param_type|parameter wait: alert is for template parameters|spec.params.wait",
        "test.param_default|parameter wait is required and has a default|spec.params.wait",
        "test.param_default|default of wait: expected a duration|spec.params.wait",
        "test.param_values|values are for string or list parameters (wait)|spec.params.wait"}},
      {R"({"params":{"t":{"type":"table"},"s":{"type":"secret"},"n":{"type":"integer","values":["1"]}}})",
       {"test.param_values|values are for string or list parameters (n)|spec.params.n",
        "test.param_type|parameter s: a test parameter is a string, integer, number, boolean or list, not a secret|spec.params.s",
        "test.param_type|parameter t: a test parameter is a string, integer, number, boolean or list, not a table|spec.params.t"}},
      {R"({"params":{"l":{"type":"list","default":[1,[2]]}}})",
       {"test.param_default|default of l: list elements must be strings, numbers or booleans|spec.params.l"}},
  });
}

// Makes files that break no name rule. Numbering from 100 keeps the names equally long, so their
// text order is also their numeric order, and f100.csv exists for any count above zero, which
// FileSizes relies on. The content is ASCII, so bytes_each is both its length and its size in
// bytes.
Json files_of(std::size_t count, std::size_t bytes_each) {
  Json files = Json::object();
  for (std::size_t i = 0; i < count; ++i) {
    const std::string name = "f" + std::to_string(100 + i) + ".csv";
    files[name] = Json{{"text", std::string(bytes_each, 'a')}};
  }
  return files;
}

TEST(TestRules, FileCountAndNames) {
  // 33 files: one count finding, and every file is still examined.
  Json files = files_of(31, 1);
  // With the 31 generated files these two make 33, and each has a different fault: no extension,
  // and a forbidden character.
  files["readme"] = Json{{"text", "x"}};
  files["x?.txt"] = Json{{"text", "x"}};
  EXPECT_EQ(test_findings(Json{{"files", files}}),
            (Lines{"test.files|33 files; a test has at most 32|spec.files",
                   "test.files|file name \"readme\" has no extension (orders.csv, logo.png)|spec.files.readme",
                   "test.files|file name \"x?.txt\" has '?', which a file name cannot have|spec.files.x?.txt"}));
  // 32 is the last count accepted.
  EXPECT_EQ(test_findings(Json{{"files", files_of(32, 1)}}), Lines{});
}

TEST(TestRules, FileSizes) {
  // 32 files of 24 KiB are 768 KiB exactly.
  EXPECT_EQ(test_findings(Json{{"files", files_of(32, 24 * 1024)}}), Lines{});
  // The count stays at 32 and one file grows by a byte, so the sum goes from 786,432 to 786,433
  // and the size finding stands alone.
  Json files = files_of(32, 24 * 1024);
  files["f100.csv"]["text"] = std::string(24 * 1024 + 1, 'a');
  EXPECT_EQ(test_findings(Json{{"files", files}}),
            Lines{"test.files|the files are 786433 bytes; a test's files are at most 768 KiB in all|spec.files"});

  // Base64 content counts decoded; a file that does not decode counts nothing.
  const std::string undecodable = "@@@@" + std::string(100'000, 'Q');
  // The decoder's own message is captured here, so the test does not depend on its wording. Were
  // nothing thrown, the text would stay empty and the assertion below would end the test before
  // the comparison.
  std::string decoder_text;
  try {
    decode_test_file(TestFile::base64(undecodable));
  } catch (const Error& e) {
    decoder_text = e.message();
  }
  ASSERT_FALSE(decoder_text.empty());
  // 30 files of 24 KiB and 48 KiB decoded (64 KiB as written) are 768 KiB exactly.
  files = files_of(30, 24 * 1024);
  // 65,536 characters decode to 49,152 bytes. Added to 30 × 24,576 = 737,280 that is exactly
  // 786,432, so measuring the text as written would exceed the limit by 16,384.
  files["big.bin"] = Json{{"base64", std::string(48 * 1024 / 3 * 4, 'Q')}};
  // The total is already at the limit, so counting even one byte of this file would add a size
  // finding. It is also the 32nd file, which keeps the count within its own limit.
  files["bad.bin"] = Json{{"base64", undecodable}};
  EXPECT_EQ(test_findings(Json{{"files", files}}),
            Lines{"test.files|bad.bin: " + decoder_text + "|spec.files.bad.bin"});
}

// 253 characters is the longest pattern accepted. A star may stand alone or at the end of a name;
// capitals, underscores and the empty string are refused, with one finding for each bad entry.
TEST(TestRules, Environments) {
  const std::string message =
      " is not an environment name (lowercase letters, digits, . and -, * for any run of them)";
  const std::string at253(253, 'e');
  const std::string at254(254, 'e');
  expect_cases({
      {R"({"environments":["prod-*","*","eu.prod","a",")" + at253 + R"("]})", {}},
      {R"({"environments":["Prod","","prod_1","ok",")" + at254 + R"("]})",
       {"test.environments|\"Prod\"" + message + "|spec.environments",
        "test.environments|\"\"" + message + "|spec.environments",
        "test.environments|\"prod_1\"" + message + "|spec.environments",
        "test.environments|\"" + at254 + "\"" + message + "|spec.environments"}},
  });
}

// Breaks each rule once, so the expected list fixes the order of the rules. The desktop section
// does double duty: beside the base test's browser it gives the target finding, and it makes
// a.txt, a valid file by itself, a refused one.
TEST(TestRules, RulesRunInOrderAndNoneStopsTheOthers) {
  Json fragment = parse_json(R"({
      "timeout": "1h", "imports": ["Lib"], "desktop": {"app": "x"},
      "secrets": {"a-b": {"required": true}}, "params": {"9": {"type": "string"}},
      "files": {"a.txt": {"text": "x"}}, "environments": ["Prod"]})");
  fragment["script"] = std::string(300'000, 's');
  EXPECT_EQ(test_findings(fragment),
            (Lines{
                "test.timeout|timeout is at most 10m|spec.timeout",
                "test.script_size|script is larger than 256 KiB|spec.script",
                "test.imports|invalid TestModule name \"Lib\"|spec.imports",
                "test.target|a test has either browser or desktop|spec",
                "test.secret_name|secret name \"a-b\" must match [A-Za-z0-9_]+|spec.secrets.a-b",
                "test.param_name|parameter name \"9\" must be an identifier ([A-Za-z_$][A-Za-z0-9_$]*)|spec.params.9",
                "test.files|files are for browser tests (app.upload)|spec.files",
                "test.environments|\"Prod\" is not an environment name (lowercase letters, digits, . and -, * for any run of them)|spec.environments",
            }));
}

// The owner finding comes from the metadata and precedes the timeout finding, which fixes the
// order between the two groups of rules.
TEST(TestRules, ValidatorRunsTheTestAndModuleRulesAfterTheDocumentRules) {
  Metadata metadata;
  metadata.name = "checkout";
  metadata.owner = "Shop";
  const SpecObject test{testdoc::read_test(testdoc::merged(testdoc::base_test(), parse_json(R"({"timeout":"601s"})")))};
  EXPECT_EQ(testdoc::lines_of(validate_spec_object(testdoc::kFile, metadata, test)),
            (Lines{"spec.invalid_owner|owner \"Shop\" is not a team slug|metadata.owner",
                   "test.timeout|timeout is at most 10m|spec.timeout"}));

  // With a valid owner, the oversized script is the one thing left to report.
  metadata.owner = "shop";
  const SpecObject module{TestModule{std::string(262'145, 'm')}};
  // This file name differs from kFile, so lines_of would fail on it and the fields are compared
  // one by one. The size is asserted first because found[0] needs an element.
  const auto found = validate_spec_object("test-modules/lib.toml", metadata, module);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].code, "test_module.script_size");
  EXPECT_EQ(found[0].file, "test-modules/lib.toml");
  EXPECT_EQ(found[0].path, "spec.script");
}

}  // namespace
}  // namespace hv::spec
