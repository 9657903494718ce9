/*
 * Loads a test file named on the command line, parses it as a spec and refuses any kind but Test.
 * The spec's path is taken relative to the working copy when the file lies inside one, and is
 * otherwise made up under "tests/". Diagnostics of a failed load are joined into one error.
 */
#include "hv/cmd/test_file.hpp"

#include <filesystem>
#include <optional>

#include "hv/cmd/input.hpp"
#include "hv/cmd/workcopy/changes.hpp"
#include "hv/cmd/workcopy/working_copy.hpp"
#include "hv/core/error.hpp"
#include "hv/core/join.hpp"
#include "hv/core/kinds.hpp"

namespace hv::cmd::test {

namespace fs = std::filesystem;
using hv::core::join;

namespace {

// The path below `root` with "/" between components, when `full` lies inside it.
std::optional<std::string> path_below(const fs::path& root, const fs::path& full) {
  fs::path r = root.lexically_normal();
  // The empty last component of "/work/" would match nothing in "/work/tests/a", so it is dropped
  // first.
  if (r.has_relative_path() && r.filename().empty()) r = r.parent_path();  // a final "/"
  const fs::path f = full.lexically_normal();
  auto fi = f.begin();
  for (auto ri = r.begin(); ri != r.end(); ++ri, ++fi) {
    // Whole components are compared, so "/work2/a" does not count as below "/work".
    if (fi == f.end() || *ri != *fi) return std::nullopt;
  }
  std::vector<std::string> parts;
  for (; fi != f.end(); ++fi) parts.push_back(fi->string());
  // `full` is the root itself, which leaves no path to name.
  if (parts.empty()) return std::nullopt;
  return join(parts, "/");
}

}  // namespace

std::string diagnostic_messages(const std::vector<hv::core::Diagnostic>& diagnostics) {
  std::vector<std::string> messages;
  for (const auto& d : diagnostics) messages.push_back(d.message);
  return join(messages, "; ");
}

LoadedTestFile load_test_file(const CommandContext& ctx, const std::string& file) {
  const fs::path full = ctx.cwd / file;
  std::string content = read_text_file(full, kMaxInputFileBytes);
  const auto wc = find_working_copy(ctx.cwd);
  std::optional<std::string> spec_path;
  if (wc) spec_path = path_below(wc->root, full);
  // Only the file name is kept: "../x/login.yaml" becomes "tests/login.yaml".
  if (!spec_path) spec_path = "tests/" + fs::path(file).filename().string();
  hv::spec::LoadSpecResult result = hv::spec::load_spec_file(*spec_path, content);
  if (!result.loaded) throw hv::Error(file + ": " + diagnostic_messages(result.diagnostics));
  const hv::core::SpecKind kind = result.loaded->document.kind;
  if (kind != hv::core::SpecKind::Test) {
    throw hv::Error(file + " is a " + std::string(hv::core::spec_kind_text(kind)) + ", not a Test");
  }
  return LoadedTestFile{*spec_path, std::move(content), std::move(*result.loaded)};
}

}  // namespace hv::cmd::test
