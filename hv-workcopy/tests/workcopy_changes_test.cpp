/*
 * Checks how a working copy's files are compared with the base they were checked out from, and how
 * paths and environments are looked up in it. The disk tests write a checkout into a temporary
 * folder, edit, remove or add files by hand, then compare the reported changes with exact expected
 * values. The others pass in-memory trees or path selections straight to the comparison functions,
 * with no folder involved. Specs that must count as merely reformatted are first turned into their
 * canonical text, which serves as the base side, while the untidy source serves as the working
 * side.
 */
#include "hv/cmd/workcopy/checkout.hpp"
#include "hv/cmd/workcopy/changes.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <functional>

#include "hv/core/error.hpp"
#include "hv/test/temp_tree.hpp"

#include "hv/spec/load.hpp"

namespace hv::cmd {
namespace {

namespace fs = std::filesystem;

using testing::put;
using testing::TempDir;

// A Layer as an editor leaves it: keys out of order, extra blanks.
const std::string kLayerSource =
    "kind   =  \"Layer\"\napiVersion = 'v1'\n[spec]\nprecedence = 10\nagentKind = \"telegraf\"\nselector = {}\n"
    "[metadata]\nowner = \"ops\"\nname = \"web\"\n";

// A spec that cannot be made canonical records a non-fatal failure and yields an empty string, so
// the caller goes on running. A test that would be meaningless without the text has to assert that
// it is not empty.
std::string canonical(const std::string& path, const std::string& text) {
  hv::spec::CanonicalizeResult r = hv::spec::canonicalize_spec_text(path, text);
  if (!r.canonical) {
    ADD_FAILURE() << path << ": " << (r.diagnostics.empty() ? "" : r.diagnostics.front().message);
    return {};
  }
  return *r.canonical;
}

// The same arguments give the same bytes, so a test can call this again to build the text it
// expects to read back.
std::string environment(const std::string& name, const std::string& region) {
  return "apiVersion = \"v1\"\nkind = \"Environment\"\n[metadata]\nname = \"" + name +
         "\"\nowner = \"qa\"\n[spec]\nvalues = { region = \"" + region + "\" }\n";
}

TEST(WorkingCopyChanges, AddedDeletedModifiedAndReformatted) {
  TempDir dir;
  const std::string layer = canonical("layers/web.toml", kLayerSource);
  ASSERT_FALSE(layer.empty());
  // Only web.toml holds a loadable spec. The short bodies of the other two are not valid TOML,
  // which shows that status still reports such files, with their raw text.
  const SpecTree base = {{"layers/web.toml", layer}, {"layers/gone.toml", "old"}, {"layers/edit.toml", "v1"}};
  const WorkingCopy wc = write_checkout(dir.path(), base, 8);
  // The same wc is passed again after the edits below, so the second result has to come from
  // reading the disk anew.
  EXPECT_TRUE(working_copy_status(wc).empty());

  // Reformatted only: its canonical text is the base text.
  put(dir.path() / "layers" / "web.toml", kLayerSource);
  put(dir.path() / "layers" / "edit.toml", "v2");
  fs::remove(dir.path() / "layers" / "gone.toml");
  put(dir.path() / "tests" / "new.toml", "new");
  // Not a spec path: never listed.
  put(dir.path() / "tests" / ".draft.toml", "draft");
  put(dir.path() / "tests" / "new.yaml", "yaml");

  // A path with nullopt is a file the base has and the working tree lacks; a path with text
  // carries the working side's content, be it modified or added.
  const FileChanges expected = {
      {"layers/edit.toml", "v2"}, {"layers/gone.toml", std::nullopt}, {"tests/new.toml", "new"}};
  EXPECT_EQ(working_copy_status(wc), expected);

  // The same reformatted file with a schema error means the same but counts as changed.
  const std::string broken = kLayerSource + "colour = \"blue\"\n";
  // The source ends inside [metadata], so the appended colour key lands in that table. The text is
  // still well-formed TOML, and only the schema rejects it.
  EXPECT_FALSE(content_unchanged("layers/web.toml", broken, layer));
  EXPECT_TRUE(content_unchanged("layers/web.toml", kLayerSource, layer));
  // Only the working side is made canonical.
  EXPECT_FALSE(content_unchanged("layers/web.toml", layer, kLayerSource));
  // Equal bytes are enough: neither the path nor the text here could be loaded as a spec.
  EXPECT_TRUE(content_unchanged("anything", "same bytes", "same bytes"));
}

TEST(WorkingCopyChanges, UnreadableWorkingFileFailsTheStatus) {
  TempDir dir;
  const WorkingCopy wc = write_checkout(dir.path(), {{"layers/a.toml", "a"}}, 1);
  // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is no continuation byte, so the text is
  // invalid. One unreadable file fails the whole status instead of being left out of the list.
  put(dir.path() / "layers" / "b.toml", std::string("\xc3\x28", 2));
  try {
    working_copy_status(wc);
    ADD_FAILURE() << "no error";
  } catch (const hv::Error& e) {
    EXPECT_EQ(e.full(), "reading " + (dir.path() / "layers" / "b.toml").string() +
                            ": stream did not contain valid UTF-8");
  }
}

TEST(WorkingCopyChanges, CompareTrees) {
  const SpecTree base = {{"a.toml", "1"}, {"b.toml", "2"}};
  const SpecTree working = {{"b.toml", "2"}, {"c.toml", "3"}};
  // b.toml has the same text on both sides and is left out; a.toml exists only in the base, c.toml
  // only in the working tree.
  EXPECT_EQ(compare_trees(base, working), (FileChanges{{"a.toml", std::nullopt}, {"c.toml", "3"}}));
  EXPECT_TRUE(compare_trees(base, base).empty());
}

TEST(PathSelection, Rules) {
  struct Case {
    PathSelection selection;
    std::string path;
    bool selected;
  };
  // A selected name matches the path itself or whatever lies below it as a folder, with trailing
  // slashes ignored. The match must end at a path separator: "layers" selects layers/web.toml but
  // neither layers.toml nor layers2/web.toml. An empty selection selects everything.
  const std::vector<Case> cases = {
      {{}, "anything.toml", true},
      {{"layers"}, "layers/web.toml", true},
      {{"layers/"}, "layers/web.toml", true},
      {{"layers//"}, "layers/team/web.toml", true},
      {{"layers"}, "layers.toml", false},
      {{"layers"}, "layers2/web.toml", false},
      {{"layers/web.toml"}, "layers/web.toml", true},
      {{"layers/web.toml"}, "layers/web2.toml", false},
      {{"tests"}, "tests", true},
      {{"routes", "tests"}, "tests/a.toml", true},
      // The root of the working copy (`diff .`) holds every path.
      {{""}, "layers/web.toml", true},
      {{"", "tests"}, "layers/web.toml", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(path_in_selection(c.path, c.selection), c.selected)
        << c.path << " in " << (c.selection.empty() ? "{}" : *c.selection.begin());
  }
}

TEST(FindLocalEnvironment, FirstFileInPathOrderWins) {
  TempDir dir;
  // A folder that holds no working copy gives nullopt, not an error.
  EXPECT_EQ(find_local_environment(dir.path(), "prod"), std::nullopt);
  const WorkingCopy wc = write_checkout(dir.path() / "wc", {}, 1);
  EXPECT_EQ(find_local_environment(wc.root, "prod"), std::nullopt);

  put(wc.root / "environments" / "b.toml", environment("prod", "b"));
  put(wc.root / "environments" / "a" / "x.toml", environment("prod", "a"));
  // This file sorts before the others and does not parse, so the search must pass over it and go
  // on. In path order it then meets 1.toml, which has another name, and a/x.toml, which matches
  // before b.toml is considered.
  put(wc.root / "environments" / "0.toml", "not toml [");
  put(wc.root / "environments" / "1.toml", environment("staging", "s"));
  // The search starts from a subfolder, yet the path found is relative to the root of the working
  // copy.
  const auto found = find_local_environment(wc.root / "environments", "prod");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->first, "environments/a/x.toml");
  EXPECT_EQ(found->second, environment("prod", "a"));
  // Names are compared with case.
  EXPECT_EQ(find_local_environment(wc.root, "Prod"), std::nullopt);
}

// After an interrupted pull, a file counts as the user's change only when none of the three
// trees accounts for it: not its base text, nor the interrupted revision's, nor the new one's;
// a missing file never does.
TEST(ChangedSinceInterruptedPull, OnlyWhatNoTreeAccountsFor) {
  using Text = std::optional<std::string>;
  const std::string layer = canonical("layers/web.toml", kLayerSource);
  struct Case {
    const char* what;
    Text base, interrupted, target, working;
    bool changed;
  };
  // Where b, n and t all appear they differ, so a working text equal to one of them is accounted
  // for by that tree alone. "e" equals none and counts as changed.
  const std::vector<Case> cases = {
      {"not written yet", "b", "n", "t", "b", false},
      {"written by the pull", "b", "n", "t", "n", false},
      {"already the new text", "b", "n", "t", "t", false},
      {"edited", "b", "n", "t", "e", true},
      {"only reformatted", layer, "n", "t", kLayerSource, false},
      {"an edit that does not load", "b", "n", "t", "x = [", true},
      {"new with the pull", std::nullopt, "n", "n", "n", false},
      {"added by the user", std::nullopt, std::nullopt, std::nullopt, "mine", true},
      {"added where the new tree has a file", std::nullopt, std::nullopt, "t", "mine", true},
      {"removed by the pull", "b", std::nullopt, std::nullopt, std::nullopt, false},
      {"not in the new tree", "b", "n", std::nullopt, std::nullopt, false},
      // A file missing while the pull was under way is the pull's to write.
      {"missing where every tree has it", "b", "n", "t", std::nullopt, false},
      {"missing from a first pull", std::nullopt, "n", "n", std::nullopt, false},
  };
  for (const Case& c : cases) {
    // An absent text becomes an empty tree, not a file with empty content, so a missing file stays
    // distinct from an emptied one.
    auto tree = [](const Text& text) { return text ? SpecTree{{"layers/web.toml", *text}} : SpecTree{}; };
    const std::vector<std::string> changed =
        changed_since_interrupted_pull(tree(c.base), tree(c.interrupted), tree(c.target), tree(c.working));
    EXPECT_EQ(changed, c.changed ? std::vector<std::string>{"layers/web.toml"} : std::vector<std::string>{}) << c.what;
  }
}

}  // namespace
}  // namespace hv::cmd
