// The program installed with `cmake --install` into a folder of its own runs from anywhere: a
// YAML import and a tool run open the libraries installed with it. Copied alone, it says which
// library it misses, where it looked, and that it must be installed with its libraries.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "hv/cmd/workcopy/checkout.hpp"
#include "hv/core/shared_library.hpp"
#include "hv/test/temp_dir.hpp"
#include "platform_e2e.hpp"

namespace {

namespace fs = std::filesystem;
using hv::test::put;
using hv::test::RunResult;

std::string installed_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class InstallE2e : public hv::test::PlatformE2e {
 protected:
  // Installs this build under `prefix`.
  static void install(const fs::path& prefix) {
    hv::test::RunOptions opt;
    opt.program = HV_CMAKE_COMMAND;
    opt.env = {{"PATH", "/usr/bin:/bin"}};
    const RunResult r = hv::test::run_program({"--install", HV_BINARY_DIR, "--prefix", prefix.string()}, opt);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
  }

  // The platform serves the tool module; the run's samples are in the test's folder.
  void serve_tool_module() {
    platform_.on("GET", "/api/v1/catalog/telegraf/1.9.0/wasm/parsers",
                 hv::test::Answer::text(installed_file(fs::path(HV_WASM_TEST_MODULES) / "tool_echo.wasm"), 200,
                                        "application/wasm"));
    put(dir_.path() / "cfg.toml", R"({"abi":1,"telegraf_version":"1.30.0","results":[]})");
    put(dir_.path() / "a.json", "{}");
  }
  const std::vector<std::string> tool_run_ = {"telegraf-parse", "--version", "1.9.0", "--parser", "json",
                                              "--config", "../cfg.toml", "../a.json"};

  RunResult run_installed(const fs::path& program, const std::vector<std::string>& args, const fs::path& cwd) {
    hv::test::RunOptions opt;
    opt.program = program.string();
    opt.env = {{"HOME", dir_.path().string()},
               {"HALVORNCTL_CONFIG", (dir_.path() / "config.toml").string()},
               {"HALVORNCTL_SERVER", platform_.http_url()},
               {"HALVORNCTL_TOKEN", "hvt_test"},
               {"HALVORNCTL_NO_BACKGROUND_COMPILE", "1"}};
    opt.cwd = cwd;
    return hv::test::run_program(args, opt);
  }
};

TEST_F(InstallE2e, TheInstalledProgramFindsItsLibrariesFromAnyFolder) {
  const fs::path prefix = dir_.path() / "opt" / "hv";
  install(prefix);
  const fs::path program = prefix / "bin" / "halvornctl";
  ASSERT_TRUE(fs::exists(program));
  EXPECT_TRUE(fs::exists(prefix / "lib" / "halvornctl" / "libhv-mozjs.so"));

  // A YAML import (the Vector importer reads YAML), run from inside a working copy far from
  // the installation.
  hv::cmd::write_checkout(root(), {}, 1);
  put(dir_.path() / "conf" / "vector.yaml", "sources: {in: {type: stdin}}\n");
  RunResult r = run_installed(program, {"import", "vector", "../conf/vector.yaml"}, root());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "vector.yaml \u2192 layers/imported/vector.toml (1 instance(s))");

  // A tool run: the module comes from the platform and runs in the installed engine library.
  serve_tool_module();
  r = run_installed(program, tool_run_, root());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

TEST_F(InstallE2e, AProgramCopiedAloneNamesTheLibraryItMisses) {
  const fs::path bin = dir_.path() / "alone" / "bin";
  fs::create_directories(bin);
  fs::copy_file(HALVORNCTL_BIN, bin / "halvornctl");
  fs::create_directories(root());
  serve_tool_module();
  const RunResult r = run_installed(bin / "halvornctl", tool_run_, root());
  EXPECT_EQ(r.code, 1);
  const std::string alone = (dir_.path() / "alone").string();
  EXPECT_NE(r.err.find("cannot find libhv-mozjs.so (looked in " + alone + "/lib/halvornctl and " + alone +
                       "/bin): halvornctl must be installed with its libraries (cmake --install)\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
}

// A library of another build beside the program (left from an earlier installation, say) is
// refused by its build id before any of its functions runs: one line naming both builds.
TEST_F(InstallE2e, ALibraryOfAnotherBuildIsRefusedByName) {
  const fs::path bin = dir_.path() / "mixed" / "bin";
  fs::create_directories(bin);
  fs::copy_file(HALVORNCTL_BIN, bin / "halvornctl");
  fs::create_directories(root());
  hv::cmd::write_checkout(root(), {}, 1);
  put(dir_.path() / "conf" / "vector.yaml", "sources: {in: {type: stdin}}\n");
  serve_tool_module();
  struct Case {
    const char* library;
    std::vector<std::string> args;
    std::string doing;  // what the command says it was doing
  };
  for (const Case& c : {Case{"libhv-yaml.so", {"import", "vector", "../conf/vector.yaml"}, ""},
                        Case{"libhv-mozjs.so", tool_run_, "compiling the module: "}}) {
    fs::copy_file(HV_OTHER_BUILD_LIBRARY, bin / c.library);
    const RunResult r = run_installed(bin / "halvornctl", c.args, root());
    EXPECT_EQ(r.code, 1) << c.library;
    EXPECT_EQ(r.out, "") << c.library;
    EXPECT_EQ(r.err, "error: " + c.doing + (bin / c.library).string() +
                         " comes from another build (0123456789ab-feedf00d) than this program (" +
                         hv::core::program_build_id() + "): install halvornctl with its libraries (cmake --install)\n")
        << c.library;
  }
}

}  // namespace
