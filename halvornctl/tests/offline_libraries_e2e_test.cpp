// Offline commands run on the C library and the program's own libraries: a working copy is
// pulled and read with `status` and `diff` where libdeflate cannot be loaded (a minimal
// container), and `status` and `diff` load no library beyond those `--version` loads.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>
#include <sys/mount.h>

#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "hv/test/private_mounts.hpp"
#include "platform_e2e.hpp"

namespace {

namespace fs = std::filesystem;
using hv::test::put;
using hv::test::RunResult;

constexpr const char* kLayer =
    "apiVersion = \"v1\"\nkind = \"Layer\"\n\n[metadata]\nname = \"web\"\nowner = \"ops\"\n\n"
    "[spec]\nprecedence = 10\nagentKind = \"telegraf\"\nselector = {}\n";

// The layer with its precedence changed, and the diff of that change.
std::string edited_layer() {
  std::string text = kLayer;
  return text.replace(text.find("precedence = 10"), 15, "precedence = 20");
}
constexpr const char* kDiff =
    "--- a/layers/web.toml\n+++ b/layers/web.toml\n@@ -6,6 +6,6 @@\n owner = \"ops\"\n \n [spec]\n"
    "-precedence = 10\n+precedence = 20\n agentKind = \"telegraf\"\n selector = {}\n";

class OfflineLibrariesE2e : public hv::test::PlatformE2e {
 protected:
  // Pulls r1 (one layer) into the working copy, shows it clean, edits the layer and shows the
  // edit, with `env` added to each run.
  void pull_edit_and_look(const std::map<std::string, std::string>& env = {}) {
    serve_revision(1, {{"layers/web.toml", kLayer}});
    fs::create_directories(root());
    hv::test::RunOptions opt = options(root());
    for (const auto& [k, v] : env) opt.env[k] = v;
    RunResult r = hv::test::run_program({"spec", "pull"}, opt);
    ASSERT_EQ(r.code, 0) << r.err;
    r = hv::test::run_program({"status"}, opt);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "base r1\nno changes\n");
    put(root() / "layers" / "web.toml", edited_layer());
    r = hv::test::run_program({"status"}, opt);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "base r1\nM layers/web.toml\n");
    r = hv::test::run_program({"diff"}, opt);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, kDiff);
  }
};

// The path libdeflate is loaded from here, or empty where it is not installed.
std::string libdeflate_path() {
  void* handle = ::dlopen("libdeflate.so.0", RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr) return {};
  struct link_map* map = nullptr;
  std::string path;
  if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr) path = map->l_name;
  ::dlclose(handle);
  return path;
}

// With libdeflate made unloadable (an empty file mounted over it, in a mount namespace of the
// programs' own) a first pull, `status` and `diff` work as anywhere.
TEST_F(OfflineLibrariesE2e, APulledWorkingCopyIsReadWithoutLibdeflate) {
  const std::string library = libdeflate_path();
  std::string why;
  // (The mounts stay with the thread that makes them, and the programs it starts.)
  std::thread([&] {
    if (!library.empty()) {
      why = hv::test::enter_private_mounts();
      if (!why.empty()) return;
      const fs::path empty = dir_.path() / "empty.so";
      put(empty, "");
      if (::mount(empty.c_str(), library.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        why = "mount --bind over " + library + ": " + std::strerror(errno);
        return;
      }
    }
    pull_edit_and_look();
    if (!library.empty()) ::umount2(library.c_str(), MNT_DETACH);
  }).join();
  if (!why.empty()) GTEST_SKIP() << why;
}

// The libraries the loader brings in for a run (LD_DEBUG=files), each by the name it was asked
// for; none where the loader does not say (another C library).
std::set<std::string> loaded(const fs::path& log_prefix) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(log_prefix.parent_path())) {
    if (e.path().filename().string().rfind(log_prefix.filename().string() + ".", 0) != 0) continue;
    std::ifstream in(e.path());
    for (std::string line; std::getline(in, line);) {
      const auto at = line.find("file=");
      if (at == std::string::npos || line.find("generating link map") == std::string::npos) continue;
      out.insert(line.substr(at + 5, line.find(' ', at) - at - 5));
    }
    fs::remove(e.path());
  }
  return out;
}

// `status` and `diff` in a pulled working copy load what `--version` loads and nothing else.
TEST_F(OfflineLibrariesE2e, StatusAndDiffLoadWhatTheProgramStartsWith) {
  pull_edit_and_look();
  const fs::path logs = dir_.path() / "ld";
  fs::create_directories(logs);
  const auto libraries_of = [&](const std::vector<std::string>& args) {
    hv::test::RunOptions opt = options(root());
    opt.env["LD_DEBUG"] = "files";
    opt.env["LD_DEBUG_OUTPUT"] = (logs / "run").string();
    const RunResult r = hv::test::run_program(args, opt);
    EXPECT_LE(r.code, 1) << r.err;
    return loaded(logs / "run");
  };
  const std::set<std::string> at_start = libraries_of({"--version"});
  if (at_start.empty()) GTEST_SKIP() << "the loader does not report what it loads";
  EXPECT_EQ(libraries_of({"status"}), at_start);
  EXPECT_EQ(libraries_of({"diff"}), at_start);
}

}  // namespace
