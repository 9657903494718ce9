// `test import-chrome`: a Chrome Recorder export written as a Test file, and with an
// interval a Monitor file, into the working copy (or the working directory outside one).
#include "hv/cmd/errors.hpp"
#include "hv/cmd/context.hpp"
#include "hv/cmd/input.hpp"
#include "hv/cmd/output/print.hpp"
#include "hv/cmd/spec_canonicalizer.hpp"
#include "hv/cmd/workcopy/in_the_way.hpp"
#include "hv/cmd/workcopy/lock.hpp"
#include "hv/cmd/workcopy/tree_writer.hpp"
#include "hv/core/error.hpp"
#include "hv/core/private_file.hpp"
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

  // Into a working copy as every writer of one writes: under its lock, taken before its records
  // are read, and refused while a stopped pull or rebase is recorded. Elsewhere into the
  // working directory.
  const std::optional<LockedWorkingCopy> locked = lock_working_copy_if_any(ctx.cwd);
  const fs::path base = locked ? locked->wc.root : ctx.cwd;
  std::optional<TreeWriter> into_copy;
  std::optional<hv::core::FilesBeneath> into_folder;
  if (locked) {
    into_copy.emplace(locked->permit());
  } else {
    into_folder.emplace(ctx.cwd, hv::core::WriteOptions::user_file());
  }
  std::vector<fs::path> written;
  const auto write = [&](const std::string& path, const std::string& text) {
    if (into_copy) {
      try {
        into_copy->write(path, text);
      } catch (const InTheWayError& e) {
        throw in_the_way_failure(e, "`halvornctl test import-chrome`");
      }
    } else {
      try {
        into_folder->write(path, text);
      } catch (const hv::Error& e) {
        hv::rethrow_prefixed("writing ", e);
      }
    }
    written.push_back(base / path);
  };
  write(result.test.path, result.test.text);
  if (result.monitor) write(result.monitor->path, result.monitor->text);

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
