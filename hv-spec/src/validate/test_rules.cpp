/*
 * Checks a browser or desktop test, and the script size of a test module, adding each problem to
 * the caller's diagnostics. validate_test checks the plain fields itself, hands the browser or
 * desktop options to their own checker, and leaves timeout, secrets, params and files to the
 * helpers above it. The helpers read the same test and write through one Findings, and a problem
 * in one does not keep the next from running. Parsing and decoding errors are caught and turned
 * into findings.
 */
#include "hv/spec/validate/test_rules.hpp"

#include <cstdint>
#include <string>

#include "hv/core/duration.hpp"
#include "hv/core/kinds.hpp"
#include "hv/core/text.hpp"
#include "hv/spec/checks/value_rules.hpp"
#include "hv/spec/param_values.hpp"
#include "hv/spec/validate/browser_options.hpp"
#include "hv/spec/validate/desktop_params.hpp"
#include "hv/spec/validate/findings.hpp"

namespace hv::spec {
namespace {

using core::quoted;

// The messages spell out the timeout and size limits by hand as 10m, 256 KiB and 768 KiB, so a
// changed constant needs a changed text. The file count is the exception, as its message is built
// from kMaxFiles.
constexpr std::uint64_t kMaxTimeoutSeconds = 600;
constexpr std::size_t kMaxScriptBytes = 262'144;
constexpr std::size_t kMaxFiles = 32;
constexpr std::uint64_t kMaxFileBytes = 786'432;

void check_timeout(Findings& f, const std::string& timeout) {
  core::Duration duration;
  try {
    duration = core::parse_duration(timeout);
  } catch (const Error&) {
    f.add("spec.invalid_duration", "invalid duration " + quoted(timeout), "spec.timeout");
    // There is no usable duration to compare after a failed parse.
    return;
  }
  // Exactly 600 seconds passes; 600 seconds and one nanosecond does not.
  if (duration.seconds > kMaxTimeoutSeconds ||
      (duration.seconds == kMaxTimeoutSeconds && duration.nanos > 0)) {
    f.add("test.timeout", "timeout is at most 10m", "spec.timeout");
  }
}

void check_secrets(Findings& f, const Test& test) {
  for (const auto& [name, secret] : test.secrets) {
    const std::string path = "spec.secrets." + name;
    if (!core::is_identifier_word(name)) {
      f.add("test.secret_name", "secret name " + quoted(name) + " must match [A-Za-z0-9_]+", path);
    }
    // The reference is optional, and a secret without one gives no finding.
    if (secret.secret_ref && !core::is_identifier_word(*secret.secret_ref)) {
      f.add("test.secret_name", "secretRef " + quoted(*secret.secret_ref) + " is not a Secret name",
            path);
    }
  }
}

// The tests are independent, so one parameter can collect several findings, all under its own
// path.
void check_params(Findings& f, const Test& test) {
  for (const auto& [name, param] : test.params) {
    const std::string path = "spec.params." + name;
    if (!is_identifier(name)) {
      f.add("test.param_name",
            "parameter name " + quoted(name) + " must be an identifier ([A-Za-z_$][A-Za-z0-9_$]*)",
            path);
    }
    // Parameters and secrets are kept in separate maps, so neither map can rule out a name that is
    // used in both.
    if (test.secrets.count(name) != 0) {
      f.add("test.param_name", name + " is both a parameter and a secret", path);
    }
    if (param.type == ParamType::Duration || param.type == ParamType::Table ||
        param.type == ParamType::Secret) {
      f.add("test.param_type",
            "parameter " + name +
                ": a test parameter is a string, integer, number, boolean or list, not a " +
                std::string(param_type_name(param.type)),
            path);
    }
    if (param.alert) {
      f.add("test.param_type", "parameter " + name + ": alert is for template parameters", path);
    }
    // The two contradict each other, since a default makes a missing value acceptable. The default
    // is still checked below.
    if (param.required && param.default_value) {
      f.add("test.param_default", "parameter " + name + " is required and has a default", path);
    }
    if (param.default_value) {
      // An empty result means that the default fits the parameter; otherwise it holds the message.
      if (auto problem = check_param_default(param, *param.default_value)) {
        f.add("test.param_default", "default of " + name + ": " + *problem, path);
      }
    }
    if (!param.values.empty() && param.type != ParamType::String && param.type != ParamType::List) {
      f.add("test.param_values", "values are for string or list parameters (" + name + ")", path);
    }
  }
}

void check_files(Findings& f, const Test& test) {
  if (test.files.empty()) return;
  if (test.desktop) {
    f.add("test.files", "files are for browser tests (app.upload)", "spec.files");
    // The count and the size no longer matter when a desktop test may not have files at all.
    return;
  }
  if (test.files.size() > kMaxFiles) {
    f.add("test.files",
          std::to_string(test.files.size()) + " files; a test has at most " +
              std::to_string(kMaxFiles),
          "spec.files");
  }
  // Sums decoded sizes, not the sizes as written in the spec. Two files of 400,000 bytes make
  // 800,000 and are over the limit together, though neither is alone.
  std::uint64_t total = 0;
  for (const auto& [name, file] : test.files) {
    const std::string path = "spec.files." + name;
    if (auto problem = check_file_name(name)) f.add("test.files", *problem, path);
    // Caught for each file, so one that cannot be decoded adds nothing to the total and the rest
    // are still counted.
    try {
      total += decode_test_file(file).size();
    } catch (const Error& e) {
      f.add("test.files", name + ": " + e.message(), path);
    }
  }
  if (total > kMaxFileBytes) {
    f.add("test.files",
          "the files are " + std::to_string(total) +
              " bytes; a test's files are at most 768 KiB in all",
          "spec.files");
  }
}

}  // namespace

void validate_test(std::string_view file, const Test& test, std::vector<core::Diagnostic>& out) {
  Findings f(file, out);

  check_timeout(f, test.timeout);

  if (test.script.size() > kMaxScriptBytes) {
    f.add("test.script_size", "script is larger than 256 KiB", "spec.script");
  }

  for (const std::string& name : test.imports) {
    if (!core::is_valid_object_name(core::SpecKind::TestModule, name)) {
      f.add("test.imports", "invalid TestModule name " + quoted(name), "spec.imports");
    }
  }

  // Exactly one of the two must be set. With both or neither, no option checker runs and the
  // single finding in the last branch stands for them.
  if (test.browser && !test.desktop) {
    check_browser_test(file, test, *test.browser, out);
  } else if (test.desktop && !test.browser) {
    check_desktop_test(file, test, *test.desktop, out);
  } else {
    f.add("test.target", "a test has either browser or desktop", "spec");
  }

  check_secrets(f, test);
  check_params(f, test);
  check_files(f, test);

  // An empty list gives no finding, and entries may be patterns with *.
  for (const std::string& entry : test.environments) {
    if (!is_name_pattern(entry)) {
      f.add("test.environments",
            quoted(entry) +
                " is not an environment name (lowercase letters, digits, . and -, * for any run "
                "of them)",
            "spec.environments");
    }
  }
}

// The script size is the one rule for a module here; its content is not examined.
void validate_test_module(std::string_view file, const TestModule& module,
                          std::vector<core::Diagnostic>& out) {
  if (module.script.size() > kMaxScriptBytes) {
    Findings(file, out).add("test_module.script_size", "script is larger than 256 KiB",
                            "spec.script");
  }
}

}  // namespace hv::spec
