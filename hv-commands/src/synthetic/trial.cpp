// `test try`: a Test file of the working copy (or any folder) run once on an exploration
// runner, with the test modules its script imports, an Environment and parameter values.
#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>

#include "hv/cmd/api/client.hpp"
#include "hv/cmd/context.hpp"
#include "hv/cmd/input.hpp"
#include "hv/cmd/output/print.hpp"
#include "hv/cmd/output/table.hpp"
#include "hv/cmd/workcopy/changes.hpp"
#include "hv/cmd/workcopy/working_copy.hpp"
#include "hv/core/error.hpp"
#include "hv/core/kinds.hpp"
#include "hv/core/result_target.hpp"
#include "hv/core/text.hpp"
#include "hv/runner/check.hpp"
#include "hv/spec/module_script.hpp"
#include "synthetic/internal.hpp"

namespace hv::cmd::test {

namespace fs = std::filesystem;
using hv::core::Json;
using hv::core::json_member;

namespace {

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// The "test-modules" folder the trial takes its modules from, if any.
std::optional<fs::path> modules_directory(const CommandContext& ctx, const std::string& file) {
  if (auto wc = find_working_copy(ctx.cwd)) {
    const fs::path dir = wc->root / "test-modules";
    return is_folder(dir) ? std::optional(dir) : std::nullopt;
  }
  fs::path dir = (ctx.cwd / file).parent_path();
  for (int i = 0; i < 4 && !dir.empty(); ++i) {
    if (is_folder(dir / "test-modules")) return dir / "test-modules";
    if (dir == dir.parent_path()) break;
    dir = dir.parent_path();
  }
  if (is_folder(ctx.cwd / "test-modules")) return ctx.cwd / "test-modules";
  return std::nullopt;
}

hv::Error system_error_at(const fs::path& path, int errnum) {
  return hv::Error(hv::core::path_text(path) + ": " + hv::IoError(errnum).message());
}

std::string rtrim(std::string_view text) {
  const std::size_t end = text.find_last_not_of(" \t\n\r\f\v");
  return std::string(end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1));
}

std::string two_digits(std::size_t n) { return n < 10 ? "0" + std::to_string(n) : std::to_string(n); }

std::string trial_text(const Json& answer) {
  const Json& runner = json_member(answer, "runner");
  std::string out;
  append_line(out, cell_from_item(answer, "test") + ": " + cell_from_item(answer, "result") + " in " +
                       std::to_string(hv::core::json_int64(json_member(answer, "duration_ms")).value_or(0)) + " ms on " +
                       cell_from_item(runner, "name"));
  const Json& steps = json_member(answer, "steps");
  if (steps.is_array()) {
    std::size_t number = 0;
    for (const Json& step : steps) {
      ++number;
      const Json& result = json_member(step, "result");
      const Json& name = json_member(step, "name");
      const Json& error = json_member(step, "error");
      std::string line = "  " + two_digits(number) + " " + (result.is_string() ? result.get<std::string>() : "-") +
                         " " + (name.is_string() ? name.get<std::string>() : "");
      if (auto at = hv::core::json_int64(json_member(step, "line"))) line += " (line " + std::to_string(*at) + ")";
      if (error.is_string()) line += ": " + error.get<std::string>();
      append_line(out, line);
    }
  }
  const Json& message = json_member(answer, "message");
  if (message.is_string()) append_line(out, message.get_ref<const std::string&>());
  // The test's own output is a block of lines as it printed them (controls escaped).
  const Json& output = json_member(answer, "output");
  if (output.is_string() && !output.get_ref<const std::string&>().empty()) {
    out += "--- output\n" + rtrim(output.get_ref<const std::string&>()) + "\n";
  }
  return out;
}

// The answer as JSON output shows it: the evidence without its data and texts, and the
// written files.
Json trial_json(const Json& answer, const std::vector<fs::path>& written) {
  Json copy = answer;
  if (!copy.is_object()) return copy;
  if (!copy.contains("evidence")) copy["evidence"] = nullptr;
  Json& evidence = copy["evidence"];
  if (evidence.is_array()) {
    for (Json& entry : evidence) {
      if (!entry.is_object()) continue;
      entry.erase("data");
      entry.erase("text");
    }
  }
  Json files = Json::array();
  for (const auto& path : written) files.push_back(hv::core::path_text(path));
  copy["files"] = std::move(files);
  return copy;
}

// Findings that only say the script is a module: a Test that imports modules and the module
// files themselves are modules by design, and the trial sends them as such.
bool is_module_syntax_finding(const std::string& message) {
  return message.ends_with("modules are not available in test scripts") ||
         message.find("may only appear at top level of a module") != std::string::npos;
}

bool starts_with_word(std::string_view text, std::string_view word) {
  if (!text.starts_with(word)) return false;
  if (text.size() == word.size()) return true;
  const char next = text[word.size()];
  return next == ' ' || next == '\t' || next == '{' || next == '*' || next == '"' || next == '\'';
}

// A module's text as a plain script for the checker, which compiles scripts, not modules: a
// line that starts an import, or an export list, is blanked; "export" and "export default"
// in front of a declaration are blanked. Lines and columns stay where they were.
std::string module_as_script(std::string_view script) {
  std::string out(script);
  std::size_t start = 0;
  while (start < out.size()) {
    std::size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    std::size_t i = out.find_first_not_of(" \t", start);
    if (i != std::string::npos && i < end) {
      const std::string_view line(out.data() + i, end - i);
      const auto blank = [&](std::size_t from, std::size_t to) {
        for (std::size_t k = from; k < to; ++k) out[k] = ' ';
      };
      if (starts_with_word(line, "import") && !line.starts_with("import(") && !line.starts_with("import.")) {
        blank(i, end);
      } else if (starts_with_word(line, "export")) {
        std::size_t word_end = i + 6;
        const std::size_t next = out.find_first_not_of(" \t", word_end);
        if (next < end && (out[next] == '{' || out[next] == '*')) {
          blank(i, end);
        } else {
          if (next < end && starts_with_word(std::string_view(out.data() + next, end - next), "default")) {
            word_end = next + 7;
          }
          blank(i, word_end);
        }
      }
    }
    start = end + 1;
  }
  return out;
}

}  // namespace


std::vector<hv::core::Diagnostic> trial_script_findings(const hv::spec::Test& test, const std::string& spec_path,
                                                        const std::vector<ModuleFile>& modules, bool uses_modules) {
  hv::runner::ScriptCheckOptions options;
  for (const auto& [name, param] : test.params) options.params.push_back(name);
  for (const auto& [name, file] : test.files) options.files.push_back(name);
  if (test.desktop && !test.browser) options.platform = hv::runner::ScriptPlatform::Desktop;
  if (test.browser && !test.desktop) options.platform = hv::runner::ScriptPlatform::Browser;

  std::vector<hv::core::Diagnostic> out;
  const auto check = [&](const std::string& script, const std::string& file, bool is_module) {
    const std::string checked = is_module ? module_as_script(script) : script;
    for (hv::runner::ScriptDiagnostic& finding : hv::runner::check_test_script(checked, options)) {
      if (is_module && is_module_syntax_finding(finding.message)) continue;
      hv::core::Diagnostic d;
      d.level = hv::core::Level::Spec;
      // The engine reads a module as a script: what it cannot parse there may still be a sound
      // module, so in a module a syntax error is only a warning.
      const bool module_syntax = is_module && finding.message.find("syntax error: ") != std::string::npos;
      d.severity = finding.code == "test.desktop_shell_key" || module_syntax ? hv::core::Severity::Warning
                                                                             : hv::core::Severity::Error;
      d.code = std::move(finding.code);
      d.message = std::move(finding.message);
      d.file = file;
      d.path = "spec.script";
      out.push_back(std::move(d));
    }
  };
  check(test.script, spec_path, uses_modules);
  for (const ModuleFile& m : modules) {
    // A file that does not load as a module has no script to check; the platform reports it.
    const hv::spec::LoadSpecResult result = hv::spec::load_spec_file(m.path, m.content);
    if (!result.loaded) continue;
    if (const auto* module = result.loaded->document.spec.get_if<hv::spec::TestModule>()) {
      check(module->script, m.path, true);
    }
  }
  return out;
}


std::vector<ModuleFile> find_test_modules(const CommandContext& ctx, const std::string& file) {
  std::vector<ModuleFile> out;
  if (auto dir = modules_directory(ctx, file)) collect_module_files(*dir, *dir, out);
  return out;
}

void collect_module_files(const fs::path& modules_dir, const fs::path& dir, std::vector<ModuleFile>& out,
                          std::size_t depth) {
  std::vector<fs::directory_entry> entries;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) throw system_error_at(dir, ec.value());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    entries.push_back(*it);
  }
  if (ec) throw system_error_at(dir, ec.value());
  std::sort(entries.begin(), entries.end(), [](const fs::directory_entry& a, const fs::directory_entry& b) {
    return a.path().filename().native() < b.path().filename().native();
  });
  for (const fs::directory_entry& entry : entries) {
    const fs::path& path = entry.path();
    const fs::file_status own = fs::symlink_status(path, ec);
    if (ec) throw system_error_at(path, ec.value());
    fs::file_status target = own;
    if (fs::is_symlink(own)) {
      // A link is read when it names a file; a folder behind a link is never walked into,
      // so a link loop cannot recurse.
      target = fs::status(path, ec);
      if (ec == std::errc::too_many_symbolic_link_levels) throw system_error_at(path, ELOOP);
      if (fs::is_directory(target)) {
        throw hv::Error(hv::core::path_text(path) + ": a link to a folder is not followed among the test modules");
      }
      ec.clear();
    }
    if (fs::is_directory(target)) {
      if (depth + 1 > kMaxModuleDepth) {
        throw hv::Error(hv::core::path_text(path) + ": test-module folders nest deeper than " +
                        std::to_string(kMaxModuleDepth) + " levels");
      }
      collect_module_files(modules_dir, path, out, depth + 1);
    } else if (fs::is_regular_file(target) && path.extension() == ".toml") {
      if (out.size() >= kMaxModuleFiles) {
        throw hv::Error(hv::core::path_text(modules_dir) + ": more than " + std::to_string(kMaxModuleFiles) +
                        " test-module files");
      }
      std::string relative = path.lexically_relative(modules_dir).generic_string();
      std::replace(relative.begin(), relative.end(), '\\', '/');
      out.push_back(ModuleFile{"test-modules/" + relative, read_text_file(path, hv::spec::kSpecFileMaxBytes)});
    }
  }
}

namespace {

// Writes the trial's evidence, prints its outcome and gives its exit code. Evidence that fails
// once the trial has run (a folder made read-only meanwhile, a name the platform chose standing
// in the way) does not take the outcome with it: the outcome is printed with the files that
// were written, then the error names the folder and what failed.
std::uint8_t finish_trial(const CommandContext& ctx, const Try& trial, const Json& answer) {
  std::vector<fs::path> written;
  std::optional<hv::Error> not_written;
  if (trial.out) {
    const fs::path dir = ctx.cwd / *trial.out;
    try {
      write_evidence_files(dir, answer, written);
    } catch (const hv::Error& e) {
      not_written = hv::Error("the evidence of the trial was not all written into " + hv::core::path_text(dir) +
                              ": " + e.full());
    }
  }
  if (ctx.json) {
    ctx.print_json(trial_json(answer, written));
  } else {
    ctx.print(trial_text(answer));
    for (const auto& path : written) print_line(ctx, "wrote " + hv::core::path_text(path));
  }
  if (not_written) throw *not_written;
  return static_cast<std::uint8_t>(run_result_exit_code(answer));
}

}  // namespace

std::uint8_t try_cmd(const CommandContext& ctx, const Try& trial) {
  // A malformed parameter is a command-line mistake, refused before anything else.
  Json params = Json::object();
  for (const auto& [name, value] : parse_key_values(trial.params)) params[name] = value;
  const LoadedTestFile loaded = load_test_file(ctx, trial.file);
  Json body{{"path", loaded.spec_path}, {"content", loaded.content}};
  const auto* test = loaded.document.document.spec.get_if<hv::spec::Test>();
  const bool uses_modules = test != nullptr && hv::spec::is_module_script(*test);
  std::vector<ModuleFile> modules;
  if (uses_modules) modules = find_test_modules(ctx, trial.file);
  if (test != nullptr) {
    // The script and its modules are checked here first, and what the check finds is shown
    // as warnings: the file is sent all the same, and the platform's run decides the outcome.
    for (hv::core::Diagnostic d : trial_script_findings(*test, loaded.spec_path, modules, uses_modules)) {
      d.severity = hv::core::Severity::Warning;
      ctx.eprintln(display_diagnostic_line(d));
    }
  }
  if (uses_modules) {
    if (!modules.empty()) {
      Json files = Json::array();
      for (const ModuleFile& m : modules) files.push_back({{"path", m.path}, {"content", m.content}});
      body["module_files"] = std::move(files);
    }
  }
  if (trial.runner) body["runner"] = *trial.runner;
  if (trial.environment) {
    body["environment"] = *trial.environment;
    if (auto local = find_local_environment(ctx.cwd, *trial.environment)) {
      body["environment_file"] = {{"path", local->first}, {"content", local->second}};
    }
  }
  if (!params.empty()) body["params"] = std::move(params);
  // The folder the evidence is to go into is checked before the trial is sent.
  if (trial.out) {
    hv::core::check_result_targets(ctx.cwd, {hv::core::ResultTarget::folder("--out", *trial.out, {"result.json"})});
  }
  return finish_trial(ctx, trial, api_post_json(client_of(ctx), "/api/v1/tools/tests/try", std::move(body)));
}

}  // namespace hv::cmd::test
