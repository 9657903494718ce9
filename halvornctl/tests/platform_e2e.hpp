// The fixture of the end-to-end command tests: the built program run with a private home and
// configuration, its server and token pointing at a platform double on 127.0.0.1.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "hv/test/platform_double.hpp"
#include "hv/test/revision_archive.hpp"
#include "hv/test/temp_dir.hpp"
#include "process_helper.hpp"

namespace hv::test {

class PlatformE2e : public ::testing::Test {
 protected:
  // Runs the program in `cwd` and returns its exit code and both outputs.
  RunResult run(const std::vector<std::string>& args, const std::filesystem::path& cwd) {
    return run_program(args, options(cwd));
  }
  // How run() starts the program.
  RunOptions options(const std::filesystem::path& cwd) const {
    RunOptions opt;
    opt.env = {{"HOME", dir_.path().string()},
               {"HALVORNCTL_CONFIG", (dir_.path() / "config.toml").string()},
               {"HALVORNCTL_SERVER", platform_.http_url()},
               {"HALVORNCTL_TOKEN", "hvt_test"},
               // No process of the program outlives a test.
               {"HALVORNCTL_NO_BACKGROUND_COMPILE", "1"}};
    opt.cwd = cwd;
    return opt;
  }
  // Runs the program in the test's own folder.
  RunResult run(const std::vector<std::string>& args) { return run(args, dir_.path()); }
  // The JSON body of the one request `method target` (a test failure when there is not
  // exactly one).
  Json body(std::string_view method, std::string_view target) const {
    const auto found = platform_.requests(method, target);
    if (found.size() != 1) {
      ADD_FAILURE() << found.size() << " requests " << method << " " << target;
      return nullptr;
    }
    return found[0].json();
  }
  // "METHOD target" of every logged request, in order.
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& r : platform_.requests()) out.push_back(r.method + " " + r.target);
    return out;
  }
  // Serves `files` as revision `revision` of the spec (its archive), and, with `latest`, that
  // revision as the latest.
  void serve_revision(std::int64_t revision, const std::map<std::string, std::string>& files, bool latest = true) {
    if (latest) platform_.on("GET", "/api/v1/spec/revisions/latest", Answer::json({{"revision", revision}}));
    platform_.on("GET", "/api/v1/spec/revisions/" + std::to_string(revision) + "/archive",
                 Answer::text(revision_archive(files), 200, "application/gzip"));
  }
  // Where the tests put their working copy.
  std::filesystem::path root() const { return dir_.path() / "wc"; }

  TempDir dir_;
  PlatformDouble platform_;
};

}  // namespace hv::test
