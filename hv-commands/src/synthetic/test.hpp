// `test`: tests with their monitors, runs and history, trial runs of a Test file with its
// evidence, and the import of a Chrome Recorder export. `test explore` is its own family
// (explore/explore.hpp); this one hands it the parse result.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "explore/explore.hpp"
#include "hv/cmd/family.hpp"
#include "hv/cmd/output/list_source.hpp"
#include "hv/cmd/test_file.hpp"
#include "hv/core/json.hpp"
#include "hv/spec/load.hpp"

namespace hv::cmd {
class ApiClient;
}

namespace hv::cmd::test {

struct List {};
struct Show {
  std::string name;
};
struct Runs {
  std::string name;
  bool all = false;
};
struct RunShow {
  std::string run;
  std::optional<std::string> evidence;
};
struct History {
  std::string name;
  std::optional<std::string> environment;
  std::optional<std::uint16_t> days;
};
struct Try {
  std::string file;
  std::optional<std::string> out;
  std::optional<std::string> runner;
  std::optional<std::string> environment;
  std::vector<std::string> params;
};
struct ImportChrome {
  std::string name;
  std::string file;
  std::optional<std::string> owner;
  std::optional<std::string> selector;
  std::optional<std::string> interval;
};
// `explore`: its own subcommands come from the exploration family.
struct Explore {
  explore::ExploreCommand command;
};
using TestCommand = std::variant<List, Show, Runs, RunShow, History, Try, ImportChrome, Explore>;

// The subcommands of `test`, `explore` among them.
cli::Command& define_test(cli::Command& cmd);
// The record of the chosen subcommand. Throws the command-line errors of a missing or unknown
// subcommand and of a missing required argument.
TestCommand read_test(const cli::ParseResult& r);
FamilyHandler bind_test(const cli::ParseResult& r);
std::uint8_t test_cmd(const CommandContext& ctx, const TestCommand& command);

// ---- Text of the read commands

// A stored run: key/value lines, then its steps and its evidence parts when it has any.
std::string render_test_run(const hv::core::Json& run);
// The history of a test per environment over `days` days.
std::string render_test_history(const std::string& name, const hv::core::Json& answer, std::uint16_t days);

// ---- Printers (JSON mode: the answer unchanged)

void print_test_list(const CommandContext& ctx, const ListSource& list);
void print_test_detail(const CommandContext& ctx, const hv::core::Json& answer);
void print_test_runs(const CommandContext& ctx, const ListSource& list);
void print_test_history(const CommandContext& ctx, const hv::core::Json& answer, const std::string& name,
                        std::uint16_t days);

// ---- Trial runs

// One module file sent with a trial run.
struct ModuleFile {
  std::string path;  // "test-modules/" and the path below the modules directory
  std::string content;
};

// How deep module folders may nest below the modules directory.
inline constexpr std::size_t kMaxModuleDepth = 32;
// How many module files a trial run sends at most.
inline constexpr std::size_t kMaxModuleFiles = 1000;

// The module files of the working copy's "test-modules" (or, outside one, of the nearest of
// the file's folder and three of its parents that holds one, else of the working directory).
std::vector<ModuleFile> find_test_modules(const CommandContext& ctx, const std::string& file);
// Appends the ".toml" files below `dir`, depth first in byte order of the names. Links to
// folders are not followed; a folder nested deeper than kMaxModuleDepth, or more than
// kMaxModuleFiles files, is an error.
void collect_module_files(const std::filesystem::path& modules_dir, const std::filesystem::path& dir,
                          std::vector<ModuleFile>& out, std::size_t depth = 0);

// The script check of a trial, before anything is sent: the Test's script and the scripts of
// its module files (a file that does not load as a TestModule is not checked). Findings
// of the shell-key rule are warnings, the others errors; that a script is a module is no
// finding when the Test uses modules. `test try` shows them all as warnings and sends the
// file: the platform's run decides.
std::vector<hv::core::Diagnostic> trial_script_findings(const hv::spec::Test& test, const std::string& spec_path,
                                                        const std::vector<ModuleFile>& modules, bool uses_modules);

// ---- Evidence

// Writes a trial answer's evidence entries and "result.json" into `dir` (each name through no
// link), keeping each path in `written` once it is written, "result.json" (written last) put
// first. The first failure ends it; what was written stays, and stays in `written`.
void write_evidence_files(const std::filesystem::path& dir, const hv::core::Json& answer,
                          std::vector<std::filesystem::path>& written);
// Downloads the evidence parts of a stored run into dir/below, one at a time; returns the
// written paths in download order. `dir` is the user's; `below` (a test's folder) and the
// file names came from the platform and are written beneath `dir` through no link.
std::vector<std::filesystem::path> download_run_evidence(const ApiClient& client, const std::string& run_id,
                                                         const hv::core::Json& run,
                                                         const std::filesystem::path& dir,
                                                         const std::filesystem::path& below = {});
// The file name of a stored part below the evidence folder: "trace.bin", "frames/0007.png",
// "8-screenshot.png". Throws hv::Error for a kind that could name a path outside the folder
// (a separator, NUL, "." or "..").
std::string evidence_file_name(const hv::core::Json& part);

}  // namespace hv::cmd::test
