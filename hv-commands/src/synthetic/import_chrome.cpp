// `test import-chrome`: a Chrome Recorder export written as a Test file, and with an
// interval a Monitor file, into the working copy (or the working directory outside one).
#include "hv/cmd/errors.hpp"
#include "hv/cmd/context.hpp"
#include "hv/cmd/input.hpp"
#include "hv/cmd/output/print.hpp"
#include "hv/cmd/spec_canonicalizer.hpp"
#include "hv/cmd/workcopy/lock.hpp"
#include "hv/cmd/workcopy/store.hpp"
#include "hv/core/error.hpp"
#include "hv/core/selector.hpp"
#include "hv/core/text.hpp"
#include "hv/runner/import.hpp"
#include "synthetic/internal.hpp"

namespace hv::cmd::test {

namespace fs = std::filesystem;
using hv::core::Json;

void import_chrome_cmd(const CommandContext& ctx, const ImportChrome& import) {
  const std::string text = read_text_file(ctx.cwd / import.file, kMaxInputFileBytes);
  Json recording;
  try {
    recording = hv::core::parse_json(text);
  } catch (const hv::core::JsonError& e) {
    throw error_with_path(import.file, e);
  }

  hv::runner::RecordingImportOptions options;
  options.name = import.name;
  options.owner = import.owner.value_or("unowned");
  options.interval = import.interval;
  if (import.selector) options.selector = hv::core::selector_to_json(parse_selector_option(*import.selector));
  // The importer refuses a name that is not an object name before any path is made of it.
  const hv::runner::RecordingImport result =
      hv::runner::import_recording(options, recording, spec_file_canonicalizer());

  std::vector<std::string> warnings;
  if (!import.owner) warnings.push_back("metadata.owner is " + hv::core::json_string_text(options.owner) +
                                        ": set the owning team");
  warnings.insert(warnings.end(), result.warnings.begin(), result.warnings.end());
  for (const auto& typed : result.typed_values) {
    warnings.push_back("line " + std::to_string(typed.line) + ": typed value (" + std::to_string(typed.length) +
                       " characters) for " + typed.selector + " is a literal in the spec");
  }

  const auto wc = find_working_copy(ctx.cwd);
  // Files written into a working copy are written under its lock.
  std::optional<WorkingCopyLock> lock;
  if (wc) lock.emplace(WorkingCopyLock::take(wc->root));
  const fs::path base = wc ? wc->root : ctx.cwd;
  std::vector<fs::path> written;
  write_file_creating_dirs(base, result.test.path, result.test.text);
  written.push_back(base / result.test.path);
  if (result.monitor) {
    write_file_creating_dirs(base, result.monitor->path, result.monitor->text);
    written.push_back(base / result.monitor->path);
  }

  if (ctx.json) {
    Json typed_values = Json::array();
    for (const auto& typed : result.typed_values) {
      typed_values.push_back({{"line", typed.line}, {"selector", typed.selector}, {"length", typed.length}});
    }
    Json monitor = nullptr;
    if (result.monitor) monitor = {{"file", hv::core::path_text(written[1])}, {"path", result.monitor->path}};
    ctx.print_json({{"dropped_passwords", result.dropped_passwords},
                    {"file", hv::core::path_text(written[0])},
                    {"monitor", std::move(monitor)},
                    {"path", result.test.path},
                    {"typed_values", std::move(typed_values)},
                    {"warnings", warnings}});
    return;
  }
  for (const auto& path : written) print_line(ctx, "wrote " + hv::core::path_text(path));
  if (result.dropped_passwords != 0) {
    ctx.println("dropped " + std::to_string(result.dropped_passwords) + " password value(s): use secret references");
  }
  for (const auto& warning : warnings) print_line(ctx, "warning: " + warning);
}

}  // namespace hv::cmd::test
