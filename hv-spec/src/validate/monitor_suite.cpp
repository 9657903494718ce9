/*
 * Checks a monitor or a suite and appends what it finds to the caller's diagnostics, going on
 * after a problem so that one run reports as many as it can. Both entry points first hand the
 * environment and params to check_param_values, then wrap the same output vector in a Findings
 * that takes a rule id, a message and a field path. The suite entry point checks its plain fields
 * itself and passes that Findings on to the matrix, case, schedule and notify checks. Those
 * helpers share no other state, and bad durations and cron texts, which the parsers report by
 * throwing, become findings here.
 */
#include "hv/spec/validate/monitor_suite.hpp"

#include <limits>
#include <optional>
#include <set>
#include <string>

#include "hv/core/cron.hpp"
#include "hv/core/duration.hpp"
#include "hv/core/kinds.hpp"
#include "hv/core/text.hpp"
#include "hv/spec/checks/suite_matrix.hpp"
#include "hv/spec/checks/value_rules.hpp"
#include "hv/spec/validate/desktop_params.hpp"
#include "hv/spec/validate/findings.hpp"

namespace hv::spec {
namespace {

using namespace std::string_view_literals;
using core::quoted;

constexpr std::string_view kValueForms = "values must be strings, numbers, booleans or lists of them";
// Only printed in messages. The test itself is is_identifier, so a change to either one needs the
// same change in the other.
constexpr std::string_view kIdentifierForm = "([A-Za-z_$][A-Za-z0-9_$]*)";
constexpr std::string_view kTestPatternForm =
    " is not a test name (lowercase letters, digits, . and -, * for any run of them)";

// Turns the parser's DurationError into nullopt so that callers can choose the message and path.
// Another kind of exception would still pass through.
std::optional<core::Duration> try_duration(std::string_view text) {
  try {
    return core::parse_duration(text);
  } catch (const core::DurationError&) {
    return std::nullopt;
  }
}


// Not blank, at most 128 characters, and no control character.
bool is_printable_text(std::string_view text) {
  // White space is trimmed only for the blank test. The limit of 128 counts the text as given, so
  // leading and trailing spaces use it up too.
  return !core::trim_white_space(text).empty() && core::char_count(text) <= 128 &&
         !has_control_character(text);
}

// Works in three stages: the matrix itself, the exclusion entries, and last whether any
// combination survives. The first two each keep a flag, and the last stage runs only if both are
// still true, so the expansion never works on keys or values that were already reported.
void check_matrix(Findings& f, const Suite& suite) {
  // A suite without a matrix is fine, but exclusions then have nothing to refer to. One finding
  // covers them all and the entries are not looked at one by one.
  if (suite.matrix.empty()) {
    if (!suite.matrix_exclude.empty()) {
      f.add("suite.matrix_exclude", "matrixExclude requires matrix", "spec.matrixExclude");
    }
    return;
  }

  bool matrix_ok = true;
  for (const auto& [key, values] : suite.matrix) {
    const std::string path = "spec.matrix." + key;
    // A bad key does not end the round: its values are still checked, so one key can give a
    // finding for its name and more for its values.
    if (!is_identifier(key)) {
      f.add("suite.matrix",
            "matrix key " + quoted(key) + " must be an identifier " + std::string(kIdentifierForm),
            path);
      matrix_ok = false;
    }
    if (values.empty()) {
      f.add("suite.matrix", "matrix." + key + ": list of values cannot be empty", path);
      matrix_ok = false;
      continue;
    }
    for (const Json& value : values) {
      if (!is_scalar_or_list(value)) {
        f.add("suite.matrix", "matrix." + key + ": " + std::string(kValueForms), path);
        matrix_ok = false;
      }
    }
  }
  // Counted from the matrix alone, before exclusions. Two keys with 3 and 4 values count as 12
  // even if matrixExclude would remove some of them, so exclusions cannot bring an oversized
  // matrix under the limit.
  const std::uint64_t count = suite_matrix_combination_count(suite.matrix);
  if (count > kMaxSuiteMatrixCombinations) {
    f.add("suite.matrix",
          "matrix produces " + std::to_string(count) + " combinations; at most " +
              std::to_string(kMaxSuiteMatrixCombinations) + " are allowed",
          "spec.matrix");
    matrix_ok = false;
  }

  // With no exclusions nothing can be filtered away, so the expansion is skipped altogether.
  if (suite.matrix_exclude.empty()) return;
  bool exclude_ok = true;
  for (std::size_t i = 0; i < suite.matrix_exclude.size(); ++i) {
    const JsonMap& entry = suite.matrix_exclude[i];
    const std::string index = std::to_string(i);
    const std::string path = "spec.matrixExclude." + index;
    if (entry.empty()) {
      f.add("suite.matrix_exclude", "matrixExclude entry cannot be empty", path);
      exclude_ok = false;
      continue;
    }
    for (const auto& [key, value] : entry) {
      // A key gets at most one of the two key findings: one that is no identifier is not looked up
      // in the matrix as well. The value is tested separately, so a single pair can still give two
      // findings.
      if (!is_identifier(key)) {
        f.add("suite.matrix_exclude",
              "matrixExclude." + index + ": key " + quoted(key) + " must be an identifier " +
                  std::string(kIdentifierForm),
              path);
        exclude_ok = false;
      } else if (suite.matrix.count(key) == 0) {
        f.add("suite.matrix_exclude",
              "matrixExclude." + index + ": key " + quoted(key) + " is not in matrix", path);
        exclude_ok = false;
      }
      if (!is_scalar_or_list(value)) {
        f.add("suite.matrix_exclude",
              "matrixExclude." + index + "." + key + ": " + std::string(kValueForms), path);
        exclude_ok = false;
      }
    }
  }

  // Expanded only within the limit: the count above guards the product's size.
  if (matrix_ok && exclude_ok && expand_suite_matrix(suite.matrix, suite.matrix_exclude).empty()) {
    // The message blames the exclusions, which holds because an empty list of values has already
    // cleared matrix_ok.
    f.add("suite.matrix_exclude", "matrixExclude excludes every combination of matrix",
          "spec.matrixExclude");
  }
}

// Too many cases is one finding and does not stop the loop, so the rows past the limit are checked
// like the others.
void check_cases(Findings& f, const Suite& suite) {
  if (suite.cases.size() > kMaxSuiteCases) {
    f.add("suite.cases",
          "suite has " + std::to_string(suite.cases.size()) + " cases; at most " +
              std::to_string(kMaxSuiteCases) + " are allowed",
          "spec.cases");
  }
  // Holds the valid names seen so far. A name that fails the printable test never gets in, so two
  // blank names are reported as invalid and not as duplicates. With three rows of the same valid
  // name, the second and third are reported and the first is not.
  std::set<std::string> names;
  for (std::size_t i = 0; i < suite.cases.size(); ++i) {
    const SuiteCaseRow& row = suite.cases[i];
    const std::string index = std::to_string(i);
    const std::string path = "spec.cases." + index;
    if (!is_printable_text(row.name)) {
      f.add("suite.cases", "cases." + index + ".name must be 1 to 128 printable characters",
            path + ".name");
    } else if (!names.insert(row.name).second) {
      f.add("suite.cases", "case name " + quoted(row.name) + " appears twice", path + ".name");
    }
    // Key and value are judged separately, so one parameter can give two findings on the same
    // path.
    for (const auto& [key, value] : row.params) {
      const std::string param_path = path + ".params." + key;
      if (!is_identifier(key)) {
        f.add("suite.cases",
              "cases." + index + ".params." + key + ": key must be an identifier " +
                  std::string(kIdentifierForm),
              param_path);
      }
      if (!is_scalar_or_list(value)) {
        f.add("suite.cases", "cases." + index + ".params." + key + ": " + std::string(kValueForms),
              param_path);
      }
    }
  }
}

void check_schedule(Findings& f, const Suite& suite) {
  // The parsed schedule is thrown away; all that matters is whether parse_cron throws. Its own
  // message is added to the finding.
  if (suite.schedule) {
    try {
      (void)core::parse_cron(*suite.schedule);
    } catch (const core::CronError& e) {
      f.add("suite.schedule", "invalid schedule " + quoted(*suite.schedule) + ": " + e.message(),
            "spec.schedule");
    }
  } else if (suite.timezone) {
    f.add("suite.timezone", "timezone requires schedule", "spec.timezone");
  }
  // Runs whether or not there is a schedule, so an unknown zone in a suite without one gives two
  // findings: the missing schedule and the zone name.
  if (suite.timezone && !is_known_time_zone(*suite.timezone)) {
    f.add("suite.timezone",
          "timezone " + quoted(*suite.timezone) +
              " is not an IANA time zone such as UTC or Europe/Berlin",
          "spec.timezone");
  }
}

// owner/repo: one '/', neither first nor last, no white space and no control character.
bool is_github_repo(std::string_view repo) {
  // The test slash + 1 == size catches an empty second part: in "a/" the slash is at 1 and the
  // size is 2. "/b" fails because the slash is at 0, and "a/b/c" because a second slash is found.
  const std::size_t slash = repo.find('/');
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == repo.size() ||
      repo.find('/', slash + 1) != std::string_view::npos) {
    return false;
  }
  return !has_unicode_white_space(repo) && !has_control_character(repo);
}

// Looser than the GitHub form, as slashes are not looked at: "42" and "group/sub/project" both
// pass. A missing repo returns false, so the caller uses one message for missing and malformed.
bool is_gitlab_repo(const std::optional<std::string>& repo) {
  return repo && !core::trim_white_space(*repo).empty() && !has_unicode_white_space(*repo) &&
         !has_control_character(*repo);
}

// The index i goes into both the message and the path, so the first entry reports under
// "spec.notify.0.". The url, on, secretRef, repo and context checks do not depend on each other.
void check_notify(Findings& f, std::size_t i, const SuiteNotify& notify) {
  const std::string index = std::to_string(i);
  const std::string path = "spec.notify." + index + ".";

  const std::string_view url(notify.url);
  // The prefix alone is 8 characters, so more than 8 means that something follows it.
  if (url.size() > 8 && url.starts_with("https://"sv) && !has_control_character(url)) {
    // The host is what remains after the prefix, up to the first '/', '?' or '#', so a port stays
    // part of it. Repeated prefixes are all stripped: a URL made of nothing else ends with an
    // empty host, as does one with '/' right after the prefix.
    std::string_view host = url;
    while (host.starts_with("https://"sv)) host.remove_prefix(8);
    host = host.substr(0, host.find_first_of("/?#"));
    if (host.empty() || has_unicode_white_space(host)) {
      f.add("suite.notify_url", "notify." + index + ".url " + quoted(url) + " has no host",
            path + "url");
    }
  } else {
    f.add("suite.notify_url",
          "notify." + index + ".url " + quoted(url) + " must be an https:// URL", path + "url");
  }

  // The comparison is exact, so "Passed" is reported. An empty list gives no finding here.
  for (const std::string& on : notify.on) {
    if (on != "passed" && on != "failed" && on != "error" && on != "cancelled") {
      f.add("suite.notify_on",
            "notify." + index + ".on: " + quoted(on) +
                " is not \"passed\", \"failed\", \"error\" or \"cancelled\"",
            path + "on");
    }
  }

  if (notify.secret_ref && !core::is_identifier_word(*notify.secret_ref)) {
    f.add("suite.notify_secret",
          "notify." + index + ".secretRef " + quoted(*notify.secret_ref) + " is not a Secret name",
          path + "secretRef");
  }

  // Only the repo rule depends on the kind. A webhook needs no repo, and one that is set is not
  // reported.
  switch (notify.kind) {
    case SuiteNotifyKind::Webhook:
      break;
    case SuiteNotifyKind::Github:
      if (!notify.repo) {
        f.add("suite.notify_repo", "notify." + index + ": github requires repo (\"owner/repo\")",
              path + "repo");
      } else if (!is_github_repo(*notify.repo)) {
        f.add("suite.notify_repo",
              "notify." + index + ".repo " + quoted(*notify.repo) +
                  " must be \"owner/repo\" for github",
              path + "repo");
      }
      break;
    case SuiteNotifyKind::Gitlab:
      if (!is_gitlab_repo(notify.repo)) {
        f.add("suite.notify_repo",
              "notify." + index + ": gitlab requires repo (project id or path)", path + "repo");
      }
      break;
  }

  if (notify.context && !is_printable_text(*notify.context)) {
    f.add("suite.notify_context",
          "notify." + index + ".context must be 1 to 128 printable characters", path + "context");
  }
}

}  // namespace

// Each rule adds its own finding and none ends the function early. The interval only has to parse;
// no lower or upper bound is applied to it here.
void validate_monitor(std::string_view file, const Monitor& monitor,
                      std::vector<core::Diagnostic>& out) {
  check_param_values("monitor", file, monitor.environment, monitor.params, out);
  Findings f(file, out);
  if (!try_duration(monitor.interval)) {
    f.add("spec.invalid_duration", "invalid duration " + quoted(monitor.interval), "spec.interval");
  }
  if (monitor.timeout) {
    // Seconds and nanoseconds are compared separately so that the limit is exact: 60s passes, 60s
    // plus one nanosecond does not. A text that does not parse gets the duration finding and skips
    // the limit.
    const auto timeout = try_duration(*monitor.timeout);
    if (!timeout) {
      f.add("spec.invalid_duration", "invalid duration " + quoted(*monitor.timeout),
            "spec.timeout");
    } else if (timeout->seconds > 60 || (timeout->seconds == 60 && timeout->nanos > 0)) {
      f.add("monitor.timeout", "timeout is at most 60s", "spec.timeout");
    }
  }
  if (monitor.test.empty()) {
    f.add("monitor.test", "test names the Test to run", "spec.test");
  }
}

// The order of the steps fixes only the order of the findings; no step relies on an earlier one
// having passed.
void validate_suite(std::string_view file, const Suite& suite, std::vector<core::Diagnostic>& out) {
  check_param_values("suite", file, suite.environment, suite.params, out);
  Findings f(file, out);
  if (suite.retries > 2) f.add("suite.retries", "retries is 0 to 2", "spec.retries");
  // Leaving maxParallel out is allowed; only an explicit 0 is reported.
  if (suite.max_parallel && *suite.max_parallel == 0) {
    f.add("suite.max_parallel", "maxParallel is at least 1", "spec.maxParallel");
  }
  // Either one is enough, and giving both is accepted.
  if (suite.tests.empty() && !suite.test_selector) {
    f.add("suite.tests", "a suite names at least one test or sets testSelector", "spec.tests");
  }
  for (const std::string& test : suite.tests) {
    if (!is_name_pattern(test)) {
      f.add("suite.test_name", quoted(test) + std::string(kTestPatternForm), "spec.tests");
    }
  }
  // Setup and teardown each name a single test, so they need a full object name. The entries of
  // tests and quarantine may be patterns with *.
  if (suite.setup && !core::is_valid_object_name(core::SpecKind::Test, *suite.setup)) {
    f.add("suite.setup", "invalid setup test name " + quoted(*suite.setup), "spec.setup");
  }
  if (suite.teardown && !core::is_valid_object_name(core::SpecKind::Test, *suite.teardown)) {
    f.add("suite.teardown", "invalid teardown test name " + quoted(*suite.teardown),
          "spec.teardown");
  }
  // Only the form is checked. An entry is not compared with the suite's tests, so one that matches
  // none of them gives no finding.
  for (const std::string& test : suite.quarantine) {
    if (!is_name_pattern(test)) {
      f.add("suite.quarantine", quoted(test) + std::string(kTestPatternForm), "spec.quarantine");
    }
  }
  check_matrix(f, suite);
  check_cases(f, suite);
  check_schedule(f, suite);
  for (std::size_t i = 0; i < suite.notify.size(); ++i) check_notify(f, i, suite.notify[i]);
}

}  // namespace hv::spec
