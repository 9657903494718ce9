// `status` and `diff` run as the built program in a working copy written by write_checkout,
// from its root, from a subdirectory and from outside it; and the command lines of the
// working-copy commands.
#include <gtest/gtest.h>

#include <fstream>

#include "hv/cmd/unified_diff.hpp"
#include "hv/cmd/workcopy/checkout.hpp"
#include "hv/cmd/workcopy/working_copy.hpp"
#include "hv/spec/load.hpp"
#include "working_copy_e2e.hpp"

namespace {

namespace fs = std::filesystem;
using hv::test::put;
using hv::test::RunResult;

// A Layer as an editor leaves it: keys out of order and extra blanks, which the canonical
// form removes.
const std::string kLayerSource =
    "kind   =  \"Layer\"\napiVersion = 'v1'\n[spec]\nprecedence = 10\nagentKind = \"telegraf\"\nselector = {}\n"
    "[metadata]\nowner = \"ops\"\nname = \"web\"\n";

std::string canonical(const std::string& path, const std::string& text) {
  const hv::spec::CanonicalizeResult r = hv::spec::canonicalize_spec_text(path, text);
  if (!r.canonical) throw std::runtime_error(path + " does not load");
  return *r.canonical;
}

class WorkcopyE2e : public hv::test::WorkingCopyE2e {
 protected:
  using PlatformE2e::run;

  // Revision 7 with a Layer, a Route file and a test file, then local edits: the layer's
  // precedence changed (and the file reformatted), the route deleted, a test file added that
  // does not parse, and a recorded change set.
  void edited_working_copy() {
    base_layer_ = canonical("layers/web.toml", kLayerSource);
    hv::cmd::WorkingCopy wc = hv::cmd::write_checkout(
        root(), {{"layers/web.toml", base_layer_}, {"routes/old.toml", "a\nb\n"}, {"tests/keep.toml", "k\n"}}, 7,
        {.change_set = hv::cmd::ChangeSetRef{"cs-id", 12, "open"}});
    std::string edited = kLayerSource;
    edited.replace(edited.find("precedence = 10"), 15, "precedence = 20");
    put(root() / "layers" / "web.toml", edited);
    fs::remove(root() / "routes" / "old.toml");
    put(root() / "tests" / "bad.toml", "apiVersion =\n");
    edited_layer_ = canonical("layers/web.toml", edited);
  }

  std::string base_layer_;
  std::string edited_layer_;
};

TEST_F(WorkcopyE2e, FreshCheckoutHasNoChanges) {
  hv::cmd::write_checkout(root(), {{"layers/a.toml", "a\n"}}, 3);
  fs::create_directories(root() / "layers" / "deep");
  for (const fs::path& cwd : {root(), root() / "layers" / "deep"}) {
    RunResult r = run({"status"}, cwd);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "base r3\nno changes\n");
  }
  EXPECT_EQ(run({"diff"}, root()).out, "");
  RunResult r = run({"diff", "--stat"}, root());
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, " 0 file(s) changed\n");
  r = run({"status", "-o", "json"}, root());
  EXPECT_EQ(r.out, "{\n  \"base_revision\": 3,\n  \"change_set\": null,\n  \"files\": [],\n  \"root\": \"" +
                       root().string() + "\"\n}\n");
  r = run({"diff", "--output", "json"}, root());
  EXPECT_EQ(r.out, "{\n  \"files\": [],\n  \"from\": 3\n}\n");
}

// A modified file that no longer loads shows its errors, whichever way status finds it
// changed: with both trees read whole (no cache, no digests), then with what that run left.
TEST_F(WorkcopyE2e, StatusCountsTheErrorsOfAModifiedFile) {
  hv::cmd::write_checkout(root(), {{"layers/web.toml", canonical("layers/web.toml", kLayerSource)}}, 7);
  put(root() / "layers" / "web.toml", "apiVersion =\n");
  for (int run_index = 0; run_index < 2; ++run_index) {
    RunResult r = run({"status"}, root());
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "base r7\nM layers/web.toml  (1 syntax error(s))\n") << run_index;
  }
}

TEST_F(WorkcopyE2e, StatusOfAnEditedWorkingCopy) {
  edited_working_copy();
  const std::string expected =
      "base r7, change set CS-12 (open when last submitted)\n"
      "M layers/web.toml\n"
      "D routes/old.toml\n"
      "A tests/bad.toml  (1 syntax error(s))\n";
  for (const fs::path& cwd : {root(), root() / "tests"}) {
    RunResult r = run({"status"}, cwd);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, expected);
  }
  RunResult r = run({"-o", "json", "status"}, root() / "layers");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\n"
            "  \"base_revision\": 7,\n"
            "  \"change_set\": {\n    \"id\": \"cs-id\",\n    \"number\": 12,\n    \"state\": \"open\"\n  },\n"
            "  \"files\": [\n"
            "    {\n      \"change\": \"modified\",\n      \"path\": \"layers/web.toml\"\n    },\n"
            "    {\n      \"change\": \"deleted\",\n      \"path\": \"routes/old.toml\"\n    },\n"
            "    {\n      \"change\": \"added\",\n      \"path\": \"tests/bad.toml\"\n    }\n"
            "  ],\n"
            "  \"root\": \"" +
                root().string() + "\"\n}\n");
}

TEST_F(WorkcopyE2e, DiffShowsTheCanonicalChange) {
  edited_working_copy();
  const std::string layer = hv::cmd::unified_diff_text("layers/web.toml", base_layer_, edited_layer_);
  // Only the real change shows, not the reformatting.
  EXPECT_NE(layer.find("\n-precedence = 10\n+precedence = 20\n"), std::string::npos) << layer;
  std::size_t changed_lines = 0;
  for (std::size_t at = 0; (at = layer.find('\n', at)) != std::string::npos; ++at) {
    if (at + 1 < layer.size() && (layer[at + 1] == '-' || layer[at + 1] == '+')) ++changed_lines;
  }
  EXPECT_EQ(changed_lines, 3u) << layer;  // "+++ b/..." and the two lines
  const std::string route = "--- a/routes/old.toml\n+++ b/routes/old.toml\n@@ -1,2 +0,0 @@\n-a\n-b\n";
  const std::string bad = "--- a/tests/bad.toml\n+++ b/tests/bad.toml\n@@ -0,0 +1 @@\n+apiVersion =\n";

  RunResult r = run({"diff"}, root() / "tests");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, layer + route + bad);

  // PATHS are taken relative to the current directory; the root itself selects everything.
  EXPECT_EQ(run({"diff", "bad.toml"}, root() / "tests").out, bad);
  EXPECT_EQ(run({"diff", "../layers", "../routes/old.toml"}, root() / "tests").out, layer + route);
  EXPECT_EQ(run({"diff", "."}, root()).out, layer + route + bad);
  EXPECT_EQ(run({"diff", ".."}, root() / "layers").out, layer + route + bad);
  EXPECT_EQ(run({"diff", "layers/web"}, root()).out, "");

  r = run({"diff", "--stat", "layers", "tests"}, root());
  EXPECT_EQ(r.out, " layers/web.toml | +1 -1\n tests/bad.toml | +1 -0 (added)\n 2 file(s) changed\n");

  r = run({"diff", "-o", "json", "--stat", "routes"}, root());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\n  \"files\": [\n    {\n      \"change\": \"deleted\",\n      \"path\": \"routes/old.toml\",\n"
            "      \"unified\": \"--- a/routes/old.toml\\n+++ b/routes/old.toml\\n@@ -1,2 +0,0 @@\\n-a\\n-b\\n\"\n"
            "    }\n  ],\n  \"from\": 7\n}\n");

  // A path outside the working copy fails before anything is printed.
  r = run({"diff", "layers", "../elsewhere.toml"}, root());
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: ../elsewhere.toml is outside the working copy " + root().string() + "\n");
}

TEST_F(WorkcopyE2e, StatGroupsAReplacementSeenInSeveralFiles) {
  hv::cmd::write_checkout(root(), {{"tests/a.toml", "x = 1\n"}, {"tests/b.toml", "x = 1\t\n"}, {"tests/c.toml", "y\n"}},
                          2);
  put(root() / "tests" / "a.toml", "x = 2\n");
  put(root() / "tests" / "b.toml", "x = 2\n");
  put(root() / "tests" / "c.toml", "y\nz\n");
  RunResult r = run({"diff", "--stat"}, root() / "tests");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            " tests/a.toml | +1 -1\n"
            " tests/b.toml | +1 -1\n"
            " tests/c.toml | +1 -0\n"
            " 3 file(s) changed\n"
            "repeated replacements:\n"
            " 2 files:\n"
            "   -x = 1\n"
            "   +x = 2\n");
}

TEST_F(WorkcopyE2e, OutsideAWorkingCopy) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"status"}, {"diff"}, {"diff", "--stat"}, {"-o", "json", "status"}}) {
    RunResult r = run(args, dir_.path());
    EXPECT_EQ(r.code, 1) << args[0];
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: not in a working copy (run `halvornctl spec pull` first)\n");
  }
  // A base record that does not read names the file.
  put(root() / ".halvorn" / "base.json", "{}");
  RunResult r = run({"status"}, root());
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "error: reading " + (root() / ".halvorn" / "base.json").string() + ": missing field `revision`\n");
}

TEST_F(WorkcopyE2e, UnreadableSpecFileFailsStatus) {
  hv::cmd::write_checkout(root(), {}, 1);
  put(root() / "layers" / "x.toml", std::string("\xff\xfe", 2));
  RunResult r = run({"status"}, root());
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: reading " + (root() / "layers" / "x.toml").string() +
                       ": stream did not contain valid UTF-8\n");
}

// ---- Command lines

TEST_F(WorkcopyE2e, CommandLines) {
  RunResult r = run({"spec"}, dir_.path());
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("pull"), std::string::npos) << r.err;
  EXPECT_EQ(run({"spec", "push"}, dir_.path()).code, 2);
  EXPECT_EQ(run({"log", "--limit", "ten"}, dir_.path()).code, 2);
  EXPECT_EQ(run({"restore", "a.toml"}, dir_.path()).code, 2);
  EXPECT_EQ(run({"restore", "--revision", "3"}, dir_.path()).code, 2);
  EXPECT_EQ(run({"diff", "--stats"}, dir_.path()).code, 2);
  r = run({"diff", "--help"}, dir_.path());
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("Summary per file; repeated replacements are grouped"), std::string::npos) << r.out;
}

}  // namespace
