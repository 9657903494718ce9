#include "hv/cmd/errors.hpp"

namespace hv::cmd {

namespace {
std::string cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto p : parts) out += p;
  return out;
}
}  // namespace

hv::Error error_with_path(const std::filesystem::path& path, const hv::Error& io_error) {
  return hv::Error(cat({path.string(), ": ", io_error.full()}));
}

hv::Error http_status_error(std::uint16_t status) {
  return hv::Error("HTTP " + std::to_string(status));
}

hv::Error cloud_discovery_stdin_error() { return hv::Error("expected Cloud discovery JSON on stdin"); }

hv::UsageError label_expected_key_value(std::string_view value) {
  return hv::UsageError(cat({"--label ", value, ": expected KEY=VALUE"}));
}

hv::Error environment_load_error(std::string_view path, const std::vector<std::string>& messages) {
  std::string joined;
  for (const auto& m : messages) {
    if (!joined.empty()) joined += "; ";
    joined += m;
  }
  return hv::Error(cat({path, ": ", joined}));
}

hv::UsageError environment_not_found(std::string_view name) {
  return hv::UsageError(
      cat({"--env ", name, ": no Environment of that name in the working copy or the head revision"}));
}

hv::Error recording_not_json(std::string_view file, std::string_view message) {
  return hv::Error(cat({file, ": ", message}));
}

hv::UsageError agent_url_missing() { return hv::UsageError("no agent URL: give --agent-url or log in"); }

hv::UsageError table_expected_name_file(std::string_view value) {
  return hv::UsageError(cat({"--table ", value, ": expected NAME=FILE"}));
}

hv::UsageError table_unreadable(std::string_view value, std::string_view message) {
  return hv::UsageError(cat({"--table ", value, ": ", message}));
}

hv::UsageError events_line_error(std::string_view path, std::size_t line, std::string_view message) {
  return hv::UsageError(cat({path, ":", std::to_string(line), ": ", message}));
}

hv::UsageError fact_expected_var_label(std::string_view value) {
  return hv::UsageError(cat({"--fact ", value, ": expected VAR=LABEL"}));
}

hv::UsageError no_agents_for_version(std::string_view kind) {
  return hv::UsageError(cat({"no ", kind, " agents to take the version from; give --version"}));
}

hv::UsageError plugin_expected_section() {
  return hv::UsageError("expected SECTION.PLUGIN, e.g. inputs.cpu");
}

hv::UsageError group_not_label_key(std::string_view key) {
  return hv::UsageError(cat({"--group ", key, ": not a label key"}));
}

hv::UsageError no_connector(std::string_view argument) {
  return hv::UsageError(cat({"no connector ", argument}));
}

}  // namespace hv::cmd
