// The result files of a suite run: its JUnit XML and HTML report as the platform serves them,
// and the evidence of the tries that failed, each test under a folder of its own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hv/cmd/context.hpp"
#include "hv/cmd/output/error_report.hpp"
#include "hv/core/json.hpp"

namespace hv::cmd {
class ApiClient;
}

namespace hv::cmd::suite {

using hv::core::Json;

struct SuiteRunDownloads {
  std::optional<std::filesystem::path> junit_file;
  std::optional<std::filesystem::path> report_file;
  std::vector<std::filesystem::path> evidence_files;
};

// One failed try whose evidence is downloaded.
struct EvidenceTarget {
  std::string test;                    // the case's `test`, else "case"
  std::optional<std::string> try_dir;  // "try-{n}" when the case has several failed tries
  std::string test_run;
  std::string label;                   // the case as the cases table names it, for messages

  bool operator==(const EvidenceTarget&) const = default;
};

// Every failed try of every case (its earlier tries, then the case itself as its last try)
// that names its test run, in order.
std::vector<EvidenceTarget> failed_try_evidence_targets(const Json& run);

// The folder of a target below `dir`: dir/<test>[/try-<n>]. The test path must be relative
// and of plain names; otherwise the error "case {label}: test {quoted} is not a relative path
// of plain names" is thrown, so nothing is written outside `dir`.
std::filesystem::path evidence_target_dir(const std::filesystem::path& dir, const EvidenceTarget& target);
// The same folder relative to `dir`: <test>[/try-<n>].
std::filesystem::path evidence_target_subdir(const EvidenceTarget& target);

// Downloads `api_path` to the working directory joined with `path` through hv-core's writer: the
// bytes go to a temporary file beside it as they arrive (never held in memory, within
// kMaxDownloadBytes), which replaces an existing file as a whole once it is complete (its
// missing folders created, a link at the path refused); a failed download leaves the path as it
// was. Returns that path. Throws the download's error, or "{path}: {error}".
std::filesystem::path write_downloaded_file(const CommandContext& ctx, const std::filesystem::path& path,
                                            const std::string& api_path);

// Refuses, before a run is started or its files are asked for, result files that could not be
// written where they are asked for (hv-core's check_result_targets), so that no run's outcome
// waits on a file that cannot take it: the JUnit file, the report and the evidence folder (given
// with `evidence_option`). Throws the usage error "{option} {path} cannot be written: {why}".
void check_result_targets(const CommandContext& ctx, const std::optional<std::filesystem::path>& junit,
                          const std::optional<std::filesystem::path>& report,
                          const std::optional<std::filesystem::path>& evidence_dir,
                          const std::string& evidence_option = "--out");

// The JUnit file, the report and the evidence of failed tries of the run `run_id` (as the
// platform gave it), each only when asked for, in this order, each kept in `written` once it
// is; the first error ends it (files written before stay, and stay in `written`).
void suite_run_download(const std::optional<std::filesystem::path>& junit,
                        const std::optional<std::filesystem::path>& report,
                        const std::optional<std::filesystem::path>& evidence_dir, const CommandContext& ctx,
                        const std::string& run_id, const Json& run, SuiteRunDownloads& written);

// The error of a suite_run_download that failed with `why` once its run had ended: it names the
// file (the first asked for and not in `written`): "the JUnit file {path} of suite run {id} was
// not written: {why}", "the report {path} ...", "the evidence of suite run {id} was not all
// written into {folder}: {why}", with how to get it again as its hint. It keeps no cause: a
// refused download is this error, not an answer of the platform reported alone.
ErrorWithHint result_file_not_written(const CommandContext& ctx, const std::optional<std::filesystem::path>& junit,
                                      const std::optional<std::filesystem::path>& report,
                                      const std::optional<std::filesystem::path>& evidence_dir,
                                      const SuiteRunDownloads& written, const std::string& run_id,
                                      const hv::Error& why);

// The run with "junit_file", "report_file" and "evidence_files" as written.
Json with_download_members(Json run, const SuiteRunDownloads& downloads);
// "wrote {}\n" for the JUnit file, the report and each evidence file.
std::string wrote_lines(const SuiteRunDownloads& downloads);

}  // namespace hv::cmd::suite
