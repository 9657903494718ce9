/*
 * Builds errors with fixed wording for the commands; each function returns its error and leaves
 * the throw to the caller. Mistakes in the arguments become hv::UsageError, other failures
 * hv::Error.
 */
#include "hv/cmd/errors.hpp"

#include <string>

namespace hv::cmd {

hv::Error error_with_path(const std::filesystem::path& path, const hv::Error& io_error) {
  return hv::Error(path.string(), io_error);
}

hv::Error http_status_error(std::uint16_t status) { return hv::Error("HTTP " + std::to_string(status)); }

hv::Error cloud_discovery_stdin_error() { return hv::Error("expected Cloud discovery JSON on stdin"); }

// The rejected text is quoted as given: "env" yields "--label env: expected KEY=VALUE".
hv::UsageError label_expected_key_value(std::string_view value) {
  return hv::UsageError("--label " + std::string(value) + ": expected KEY=VALUE");
}

hv::UsageError plugin_expected_section() { return hv::UsageError("expected SECTION.PLUGIN, e.g. inputs.cpu"); }

hv::UsageError no_connector(std::string_view argument) { return hv::UsageError("no connector " + std::string(argument)); }

}  // namespace hv::cmd
