/*
 * Checks how Test files and the modules beside them are found, loaded and checked, against real
 * files in a temporary folder for each test that touches the disk. The module tests walk a folder
 * tree for order, links and depth, then look at which test-modules folder is chosen for a given
 * file. The load tests cover the path a Test is known by and the exact wording of failures. The
 * last test feeds in-memory Tests and modules to the script checks and compares a short form of
 * each finding. Within a test the steps build on each other, since files and the working directory
 * set earlier stay in force for later expectations.
 */
#include <gtest/gtest.h>

#include "hv/test/error_text.hpp"
#include "hv/cmd/context.hpp"
#include "hv/cmd/workcopy/checkout.hpp"
#include "hv/cmd/workcopy/working_copy.hpp"
#include "hv/test/temp_tree.hpp"
#include "synthetic/internal.hpp"

namespace hv::cmd::test {
namespace {

namespace fs = std::filesystem;
using hv::cmd::testing::error_text;
using hv::cmd::testing::get;
using hv::cmd::testing::put;
using hv::cmd::testing::TempDir;

// A complete browser Test that loads without errors. LoadTestFile compares the loaded content with
// this whole string, so the text must come back unchanged.
const std::string kTest =
    "apiVersion = \"v1\"\nkind = \"Test\"\n[metadata]\nname = \"login\"\nowner = \"web\"\n[spec]\n"
    "timeout = \"30s\"\nscript = 'app.step(\"Sign in\");'\n[spec.browser]\nstartUrl = \"https://shop.example.com\"\n";

// Walks dir from its own root and keeps only the paths, in the order they were collected. Errors
// pass through, which lets the failure tests read their text with error_text.
std::vector<std::string> module_paths(const fs::path& dir) {
  std::vector<ModuleFile> out;
  collect_module_files(dir, dir, out);
  std::vector<std::string> paths;
  for (const auto& m : out) paths.push_back(m.path);
  return paths;
}

// The order comes from comparing names one folder at a time, not whole paths. As whole paths
// "a.toml" would precede "a/z.toml", because '.' sorts before '/', but the folder name "a" is a
// prefix of "a.toml" and so comes first. "B" sorts before "a" by byte value, and X.TOML is left
// out because the extension is matched with its case.
TEST(ModuleFiles, DepthFirstInByteOrderOnlyTomlFiles) {
  TempDir dir;
  const fs::path m = dir.path() / "test-modules";
  put(m / "b.toml", "b");
  put(m / "a" / "z.toml", "z");
  put(m / "a.toml", "a");
  put(m / "notes.txt", "n");
  put(m / "X.TOML", "x");
  put(m / "B.toml", "B");
  EXPECT_EQ(module_paths(m), (std::vector<std::string>{"test-modules/B.toml", "test-modules/a/z.toml",
                                                       "test-modules/a.toml", "test-modules/b.toml"}));
  std::vector<ModuleFile> out;
  collect_module_files(m, m, out);
  // Index 1 is a/z.toml, the nested file, so this also shows that content stays paired with its
  // path.
  EXPECT_EQ(out[1].content, "z");
}

TEST(ModuleFiles, LinkedFoldersAreRefusedAndLoopsEndAsErrors) {
  TempDir dir;
  const fs::path m = dir.path() / "test-modules";
  put(m / "a.toml", "a");
  fs::create_directories(m / "sub");
  // The link points back to the folder that holds it, so a walk that followed it would never reach
  // an end.
  fs::create_directory_symlink(m, m / "sub" / "loop");
  EXPECT_NE(error_text([&] { module_paths(m); }).find("a link to a folder is not followed"), std::string::npos);

  // Removes the link itself, not the folder it points to. It has to go first, or its error would
  // hide the one expected from the next link.
  fs::remove(m / "sub" / "loop");
  // A link whose target is itself cannot be resolved. The system reports that as error 40 on
  // Linux, too many levels of symbolic links.
  fs::create_symlink(m / "sub" / "self", m / "sub" / "self");
  EXPECT_NE(error_text([&] { module_paths(m); }).find("(os error 40)"), std::string::npos);

  // A link to a file is read; a dangling one is passed over.
  fs::remove(m / "sub" / "self");
  // The shared file lies outside the module folder, yet the result names it by the link's place,
  // sub/s.toml.
  put(dir.path() / "shared.toml", "s");
  fs::create_symlink(dir.path() / "shared.toml", m / "sub" / "s.toml");
  fs::create_symlink(dir.path() / "gone.toml", m / "sub" / "t.toml");
  EXPECT_EQ(module_paths(m), (std::vector<std::string>{"test-modules/a.toml", "test-modules/sub/s.toml"}));
}

TEST(ModuleFiles, DeepNestingIsAnError) {
  TempDir dir;
  const fs::path m = dir.path() / "test-modules";
  fs::path deep = m;
  // The bound is inclusive, so the tree gets one folder more than the limit: with 32 levels, i
  // runs from 0 to 32 and makes 33 folders.
  for (std::size_t i = 0; i <= kMaxModuleDepth; ++i) deep /= "d";
  put(deep / "x.toml", "x");
  EXPECT_NE(error_text([&] { module_paths(m); }).find("nest deeper than 32 levels"), std::string::npos);
}

TEST(FindTestModules, OutsideAWorkingCopyTheFileFolderAndThreeParents) {
  TempDir dir;
  CommandContext ctx;
  ctx.cwd = dir.path() / "cwd";
  fs::create_directories(ctx.cwd);
  const fs::path file = dir.path() / "l1" / "l2" / "l3" / "l4" / "t.toml";
  put(file, kTest);
  // Searches afresh on each call, so each expectation sees the files put down so far. Joining path
  // and content shows which folder was used, not just that a file was found.
  auto found = [&] {
    std::vector<std::string> paths;
    for (const auto& m : find_test_modules(ctx, file.string())) paths.push_back(m.path + "=" + m.content);
    return paths;
  };
  EXPECT_TRUE(found().empty());
  // Four levels above the file's folder: too far.
  put(dir.path() / "test-modules" / "far.toml", "far");
  // This folder is also the parent of the working directory, so the empty result shows that the
  // search from there does not climb either.
  EXPECT_TRUE(found().empty());
  // The working directory's own folder is the last resort.
  put(ctx.cwd / "test-modules" / "cwd.toml", "cwd");
  EXPECT_EQ(found(), (std::vector<std::string>{"test-modules/cwd.toml=cwd"}));
  // Three levels above the file's folder: found before the working directory's.
  put(dir.path() / "l1" / "test-modules" / "near.toml", "near");
  // The working directory's module is no longer listed: the first folder found is used alone, and
  // folders are not merged. The file's own folder then wins over this one in the same way.
  EXPECT_EQ(found(), (std::vector<std::string>{"test-modules/near.toml=near"}));
  put(dir.path() / "l1" / "l2" / "l3" / "l4" / "test-modules" / "own.toml", "own");
  EXPECT_EQ(found(), (std::vector<std::string>{"test-modules/own.toml=own"}));

  // In a working copy only its root's folder counts.
  const WorkingCopy wc = write_checkout(dir.path() / "wc", {}, 1);
  // Outside a working copy this would be the file's own folder and would be found first. Here it
  // is ignored because it lies under tests/ and not directly under the root.
  put(wc.root / "tests" / "test-modules" / "x.toml", "x");
  ctx.cwd = wc.root / "tests";
  EXPECT_TRUE(find_test_modules(ctx, "t.toml").empty());
}

TEST(LoadTestFile, SpecPathInsideAndOutsideAWorkingCopy) {
  TempDir dir;
  CommandContext ctx;
  // Outside a working copy: "tests/" and the file name, for a relative and an absolute FILE.
  put(dir.path() / "elsewhere" / "checkout.toml", kTest);
  // The folder name "elsewhere" does not show up in the spec path; only the file name is kept.
  ctx.cwd = dir.path() / "elsewhere";
  EXPECT_EQ(load_test_file(ctx, "./checkout.toml").spec_path, "tests/checkout.toml");
  EXPECT_EQ(load_test_file(ctx, (dir.path() / "elsewhere" / "checkout.toml").string()).spec_path,
            "tests/checkout.toml");

  // Inside: the path below the root.
  const WorkingCopy wc = write_checkout(dir.path() / "wc", {}, 1);
  put(wc.root / "tests" / "web" / "login.toml", kTest);
  ctx.cwd = wc.root / "tests" / "web";
  const LoadedTestFile loaded = load_test_file(ctx, "login.toml");
  EXPECT_EQ(loaded.spec_path, "tests/web/login.toml");
  EXPECT_EQ(loaded.content, kTest);
  // Appending an empty part leaves a trailing separator on the working directory. Together with
  // the ".." in the argument it checks that the path is normalised before the root is cut off.
  ctx.cwd = wc.root / "tests" / "web" / "";
  EXPECT_EQ(load_test_file(ctx, "../web/login.toml").spec_path, "tests/web/login.toml");
}

TEST(LoadTestFile, Failures) {
  TempDir dir;
  CommandContext ctx;
  ctx.cwd = dir.path();
  EXPECT_EQ(error_text([&] { load_test_file(ctx, "missing.toml"); }),
            (dir.path() / "missing.toml").string() + ": No such file or directory (os error 2)");
  // A valid Monitor, so the refusal comes from where the file lies and not from its content.
  put(dir.path() / "x.toml",
      "apiVersion = \"v1\"\nkind = \"Monitor\"\n[metadata]\nname = \"x\"\nowner = \"web\"\n[spec]\n"
      "test = \"login\"\ninterval = \"5m\"\nselector = { matchLabels = { role = \"runner\" } }\n");
  EXPECT_EQ(error_text([&] { load_test_file(ctx, "x.toml"); }), "x.toml: a Monitor must live under monitors/");
  // In a working copy the Monitor loads from its own folder, and is no Test.
  const WorkingCopy wc = write_checkout(dir.path() / "wc", {}, 1);
  // The same text in the folder it belongs to passes the location rule and reaches the check on
  // its kind.
  put(wc.root / "monitors" / "x.toml", get(dir.path() / "x.toml"));
  ctx.cwd = wc.root;
  EXPECT_EQ(error_text([&] { load_test_file(ctx, "monitors/x.toml"); }), "monitors/x.toml is a Monitor, not a Test");
  ctx.cwd = dir.path();
  put(dir.path() / "tests" / "x.toml", "not toml [");
  // Only the 14 characters of "tests/x.toml: " are compared, which leaves the parser's own wording
  // free to change.
  EXPECT_EQ(error_text([&] { load_test_file(ctx, "tests/x.toml"); }).substr(0, 14), "tests/x.toml: ");
}

}  // namespace
}  // namespace hv::cmd::test

namespace hv::cmd::test {
namespace {

std::string module_file(const std::string& script) {
  return "apiVersion = \"v1\"\nkind = \"TestModule\"\n[metadata]\nname = \"shop\"\nowner = \"web\"\n[spec]\n"
         "script = '''\n" + script + "'''\n";
}

// Severity, file and message start of each finding.
std::vector<std::string> finding_lines(const std::vector<hv::core::Diagnostic>& findings) {
  std::vector<std::string> out;
  for (const auto& d : findings) {
    out.push_back(std::string(hv::core::severity_name(d.severity)) + " " + d.file.value_or("-") + " " + d.code + " " +
                  d.message.substr(0, d.message.find(':', 5)));
  }
  return out;
}

TEST(TrialScriptFindings, ErrorsWarningsAndModules) {
  hv::spec::Test browser;
  browser.browser.emplace();
  browser.script = "app.step(\"a\");\nsetTimeout(() => {}, 1);\n";
  EXPECT_EQ(finding_lines(trial_script_findings(browser, "tests/t.toml", {}, false)),
            (std::vector<std::string>{"error tests/t.toml test.script line 2"}));

  hv::spec::Test desktop;
  desktop.desktop.emplace();
  desktop.script = "app.press(\"Win+R\");\n";
  EXPECT_EQ(finding_lines(trial_script_findings(desktop, "tests/d.toml", {}, false)),
            (std::vector<std::string>{"warning tests/d.toml test.desktop_shell_key line 1"}));

  // A Test that imports modules, and its modules: import and export are no findings, what the
  // module does is checked with the Test's parameters; a file that is no module is not read.
  hv::spec::Test uses;
  uses.browser.emplace();
  uses.params.emplace("user", hv::spec::Param{});
  uses.script = "import { login } from \"shop\";\nlogin();\n";
  const std::vector<ModuleFile> modules = {
      {"test-modules/shop.toml", module_file("export function login() {\n  app.step(params.user);\n}\n"
                                             "export default function other() {}\nexport { login as l };\n")},
      {"test-modules/bad.toml", module_file("import * as x from \"y\";\nexport const f = () => fetch(\"/\");\n")},
      {"test-modules/notes.toml", "not a module"},
  };
  EXPECT_EQ(finding_lines(trial_script_findings(uses, "tests/u.toml", modules, true)),
            (std::vector<std::string>{"error test-modules/bad.toml test.script line 2"}));
  // The same import in a Test that is not read as using modules is refused.
  EXPECT_EQ(finding_lines(trial_script_findings(uses, "tests/u.toml", {}, false)).size(), 1u);
}

}  // namespace
}  // namespace hv::cmd::test
