/*
 * Checks the fields of a desktop test, and separately the environment and params of a spec,
 * appending problems to the caller's diagnostics vector. Both functions wrap that vector in a
 * Findings, which puts the file name on what it adds. The parameter reference checks get the same
 * vector directly, so their findings mix with the local ones in the order the fields are walked. A
 * bad value does not stop the walk, so one call can report several problems.
 */
#include "hv/spec/validate/desktop_params.hpp"

#include <string>

#include "hv/core/kinds.hpp"
#include "hv/core/text.hpp"
#include "hv/spec/checks/value_rules.hpp"
#include "hv/spec/validate/findings.hpp"

namespace hv::spec {
void check_desktop_test(std::string_view file, const Test& test, const TestDesktop& desktop,
                        std::vector<core::Diagnostic>& out) {
  Findings f(file, out);
  const TestCheckContext context{test, std::string(file)};

  constexpr std::string_view app_path = "spec.desktop.app";
  if (const std::string* app = desktop.app.text()) {
    // The explicit length 3 keeps the null byte in the search set; built from the bare literal,
    // the view would end at that first byte and be empty.
    if (core::trim_white_space(*app).empty() ||
        app->find_first_of(std::string_view("\0\n\r", 3)) != std::string::npos) {
      f.add("test.app", "desktop.app names the app to start", app_path);
    }
  } else if (const ParamRef* ref = desktop.app.ref()) {
    check_test_param_ref(context, ref->param, app_path, out);
    // Runs in addition to the reference check above, so one reference can give two findings.
    if (format_lacks_slot(*ref)) f.add("test.app", "desktop.app's format places the value at {}", app_path);
  }

  for (std::size_t i = 0; i < desktop.args.size(); ++i) {
    const std::string index = std::to_string(i);
    const std::string path = "spec.desktop.args." + index;
    if (const std::string* arg = desktop.args[i].text()) {
      // Arguments are passed to programs as null-terminated strings, so an embedded null would cut
      // one short. An empty argument is accepted.
      if (arg->find('\0') != std::string::npos) {
        f.add("test.desktop", "desktop.args cannot contain null bytes", path);
      }
    } else if (const ParamRef* ref = desktop.args[i].ref()) {
      check_test_param_ref(context, ref->param, path, out);
      if (format_lacks_slot(*ref)) {
        f.add("test.desktop", "desktop.args." + index + "'s format places the value at {}", path);
      }
    }
  }

  for (std::size_t i = 0; i < desktop.allow_hosts.size(); ++i) {
    const ParamRef* ref = desktop.allow_hosts[i].ref();
    // Literal hosts are not examined here, but i still counts them, so the reported index is the
    // entry's zero-based position in the list.
    if (ref == nullptr) continue;
    const std::string path = "spec.desktop.allowHosts." + std::to_string(i);
    check_test_param_ref(context, ref->param, path, out);
    // Stricter than for app and args: a format is refused even when it has a slot for the value.
    if (ref->format) {
      f.add("test.allow_hosts",
            "an allowHosts entry is a host or { param = \"<name>\" }, without format", path);
    }
  }
}

void check_param_values(std::string_view kind_word, std::string_view file,
                        const std::optional<std::string>& environment, const JsonMap& params,
                        std::vector<core::Diagnostic>& out) {
  Findings f(file, out);
  const std::string kind(kind_word);
  // An absent environment is accepted; a present one must pass the object name rule.
  if (environment && !core::is_valid_object_name(core::SpecKind::Environment, *environment)) {
    f.add(kind + ".environment", core::quoted(*environment) + " is not an environment name",
          "spec.environment");
  }
  for (const auto& [name, value] : params) {
    if (!is_scalar_or_list(value)) {
      f.add(kind + ".params",
            "params." + name + ": a value is a string, number, boolean or list of them",
            "spec.params." + name);
    }
  }
}

}  // namespace hv::spec
