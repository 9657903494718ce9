// `environment`: the environments of the head revision, with their values, runners and tests.
// It only reads.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "hv/cmd/family.hpp"
#include "hv/cmd/output/list_source.hpp"
#include "hv/core/json.hpp"

namespace hv::cmd::environment {

struct List {};
struct Show {
  std::string name;
};
using EnvironmentCommand = std::variant<List, Show>;

cli::Command& define_environment(cli::Command& cmd);
EnvironmentCommand read_environment(const cli::ParseResult& r);
FamilyHandler bind_environment(const cli::ParseResult& r);
std::uint8_t environment_cmd(const CommandContext& ctx, const EnvironmentCommand& command);

// Printers. JSON mode prints the answer unchanged; text mode one table or view. Throw
// hv::IoError when standard output fails.
void print_environment_list(const CommandContext& ctx, const ListSource& list);
// The text of one environment: its key/value lines, its values (a secret by the Secret it
// names, never by content), then its matching runners or "no online runner matches its
// selector". Prints nothing itself.
std::string render_environment_detail(const hv::core::Json& environment);

// What a runner's browser entry shows: "{product} {version}", with " (not available)" unless
// "available" is true; without product and version "available" or "-".
std::string product_availability_text(const hv::core::Json& browser);
// Copies of the runners with each "browser" replaced by its product_availability_text.
hv::core::Json environment_runner_rows(const hv::core::Json& runners);

}  // namespace hv::cmd::environment
