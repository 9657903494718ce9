/*
 * Saves a run's result files and words what happened to them. suite_run_download fetches the JUnit
 * file, the report and then the evidence, recording each path in a SuiteRunDownloads once its
 * write has returned. That record is the shared state: after an error, result_file_not_written
 * finds the failed download by what is missing from it, and with_download_members and wrote_lines
 * report from it. Both the download order and the moment of recording must therefore stay in step
 * with that function. check_result_targets is separate and meant to be called before the run.
 */
#include "suite/result_files.hpp"

#include "hv/cmd/api/client.hpp"
#include "hv/cmd/api/request.hpp"
#include "hv/cmd/output/error_report.hpp"
#include "hv/cmd/output/table.hpp"
#include "hv/core/io.hpp"
#include "hv/core/error.hpp"
#include "hv/core/private_file.hpp"
#include "hv/core/result_target.hpp"
#include "hv/core/text.hpp"
#include "output/values.hpp"
#include "synthetic/relative_path.hpp"
#include "suite/render.hpp"
#include "synthetic/test.hpp"

namespace hv::cmd::suite {

namespace fs = std::filesystem;
using namespace output_detail;

namespace {

// The id is encoded as one path segment, so `r/1` becomes `r%2F1` and cannot add a level to the
// path.
std::string run_path(const std::string& run_id) { return "/api/v1/suite-runs/" + encode_path_segment(run_id); }

}  // namespace

std::vector<EvidenceTarget> failed_try_evidence_targets(const Json& run) {
  std::vector<EvidenceTarget> out;
  const Json& cases = member(run, "cases");
  if (!cases.is_array()) return out;
  for (const Json& c : cases) {
    const Json& test = member(c, "test");
    std::vector<Json> attempts;
    if (const Json& tries = member(c, "tries"); tries.is_array()) attempts.assign(tries.begin(), tries.end());
    // The case's own fields describe its last try, so it joins the list after the earlier ones and
    // is judged by the same rule.
    attempts.push_back(c);
    const auto failed = failed_try_runs(attempts);
    for (const auto& [try_number, test_run] : failed) {
      EvidenceTarget t;
      t.test = test.is_string() ? test.get<std::string>() : std::string("case");
      // The count is of failed tries, not of tries made: a case that failed once and then passed
      // writes straight into the test's folder, while two failures give for example `try-1` and
      // `try-2`.
      if (failed.size() >= 2) t.try_dir = "try-" + std::to_string(try_number);
      t.test_run = test_run;
      t.label = suite_case_label(c);
      out.push_back(std::move(t));
    }
  }
  return out;
}

fs::path evidence_target_subdir(const EvidenceTarget& target) {
  // The platform chose this text, so it is checked before it becomes part of a path. An absolute
  // path, `../x`, `a//b` and an empty text are refused.
  const std::optional<fs::path> test = test::plain_relative_path(target.test);
  if (!test) {
    throw hv::Error("case " + answer_text_excerpt(target.label) + ": test " + answer_quoted(target.test) +
                    " is not a relative path of plain names");
  }
  fs::path out = *test;
  if (target.try_dir) out /= *target.try_dir;
  return out;
}

fs::path evidence_target_dir(const fs::path& dir, const EvidenceTarget& target) {
  return dir / evidence_target_subdir(target);
}

fs::path write_downloaded_file(const CommandContext& ctx, const fs::path& path, const std::string& api_path) {
  // Joining with an absolute `path` yields that path alone, so the working directory matters for
  // relative ones only.
  const fs::path target = ctx.cwd / path;
  hv::core::write_file(target, [&](hv::core::ByteSink& file) { api_get_to(client_of(ctx), api_path, file); });
  return target;
}

void check_result_targets(const CommandContext& ctx, const std::optional<fs::path>& junit,
                          const std::optional<fs::path>& report, const std::optional<fs::path>& evidence_dir,
                          const std::string& evidence_option) {
  using hv::core::ResultTarget;
  // Paths are passed as the user gave them, with the working directory beside them, so that the
  // message can repeat the option as typed.
  std::vector<ResultTarget> targets;
  if (junit) targets.push_back(ResultTarget::file("--junit", *junit));
  if (report) targets.push_back(ResultTarget::file("--report", *report));
  if (evidence_dir) targets.push_back(ResultTarget::folder(evidence_option, *evidence_dir));
  hv::core::check_result_targets(ctx.cwd, targets);
}

void suite_run_download(const std::optional<fs::path>& junit, const std::optional<fs::path>& report,
                        const std::optional<fs::path>& evidence_dir, const CommandContext& ctx,
                        const std::string& run_id, const Json& run, SuiteRunDownloads& written) {
  const ApiClient& client = client_of(ctx);
  // The assignment happens after the write has returned. If it throws, the member stays empty, and
  // that marks this file as the failed one.
  if (junit) written.junit_file = write_downloaded_file(ctx, *junit, run_path(run_id) + "/junit");
  if (report) written.report_file = write_downloaded_file(ctx, *report, run_path(run_id) + "/report");
  if (!evidence_dir) return;
  const std::vector<EvidenceTarget> targets = failed_try_evidence_targets(run);
  // Every folder is checked before the first download, so a bad test path writes nothing.
  // The test paths came from the platform: they are written beneath the evidence folder
  // through no link.
  const fs::path base = ctx.cwd / *evidence_dir;
  // `dirs` runs parallel to `targets`: the same index belongs to the same try in both.
  std::vector<fs::path> dirs;
  for (const EvidenceTarget& t : targets) dirs.push_back(evidence_target_subdir(t));
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const Json stored = api_get(client, "/api/v1/test-runs/" + encode_path_segment(targets[i].test_run));
    // The paths are added when a test run's evidence has been fetched as a whole. An error halfway
    // leaves the paths of earlier test runs in `written`, but none of this one.
    for (fs::path& p : test::download_run_evidence(client, targets[i].test_run, stored, base, dirs[i])) {
      written.evidence_files.push_back(std::move(p));
    }
  }
}

ErrorWithHint result_file_not_written(const CommandContext& ctx, const std::optional<fs::path>& junit,
                                      const std::optional<fs::path>& report,
                                      const std::optional<fs::path>& evidence_dir, const SuiteRunDownloads& written,
                                      const std::string& run_id, const hv::Error& why) {
  // The downloads go in this order: the first asked for and not written is the one that failed.
  const std::string id = answer_text_excerpt(run_id);
  std::string what;
  std::string option;
  if (junit && !written.junit_file) {
    what = "the JUnit file " + hv::core::path_text(ctx.cwd / *junit) + " of suite run " + id + " was not written";
    option = "--junit FILE";
  } else if (report && !written.report_file) {
    what = "the report " + hv::core::path_text(ctx.cwd / *report) + " of suite run " + id + " was not written";
    option = "--report FILE";
  } else {
    // Evidence is what remains once the two files are ruled out, so this relies on being called
    // after a failed download with the same arguments.
    what = "the evidence of suite run " + id + " was not all written into " +
           hv::core::path_text(ctx.cwd / evidence_dir.value_or(fs::path()));
    option = "--evidence DIR";
  }
  return ErrorWithHint(what + ": " + why.full(),
                       "get it again with `halvornctl suite run-show " + id + " " + option + "`");
}

Json with_download_members(Json run, const SuiteRunDownloads& downloads) {
  // Members can be set on an object alone; another kind of answer is handed back unchanged.
  if (!run.is_object()) return run;
  if (downloads.junit_file) run["junit_file"] = downloads.junit_file->string();
  if (downloads.report_file) run["report_file"] = downloads.report_file->string();
  // Without evidence files the member is left out instead of being an empty list.
  if (!downloads.evidence_files.empty()) {
    Json files = Json::array();
    for (const fs::path& p : downloads.evidence_files) files.push_back(p.string());
    run["evidence_files"] = std::move(files);
  }
  return run;
}

std::string wrote_lines(const SuiteRunDownloads& downloads) {
  std::string out;
  // One line per file: a name the platform chose cannot add one.
  auto wrote = [&](const fs::path& p) { out += "wrote " + display_text(hv::core::path_text(p)) + "\n"; };
  if (downloads.junit_file) wrote(*downloads.junit_file);
  if (downloads.report_file) wrote(*downloads.report_file);
  for (const fs::path& p : downloads.evidence_files) wrote(p);
  return out;
}

}  // namespace hv::cmd::suite
