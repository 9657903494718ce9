// The command lines of the preview commands `validate`, `render`, `explain` and `impact`.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "hv/cmd/family.hpp"
#include "hv/core/cli.hpp"
#include "hv/core/kinds.hpp"

namespace hv::cmd {

struct ValidateArgs {
  // Kept as typed; validate_cmd turns them into working-copy paths, and refuses them outside a
  // working copy or when one does not exist.
  std::vector<std::string> paths;  // empty: the diagnostics of every file

  static hv::core::cli::Command& define_args(hv::core::cli::Command& cmd);
  static ValidateArgs from_parse_result(const hv::core::cli::ParseResult& r);
};

struct RenderArgs {
  std::string host;
  std::optional<hv::core::AgentKind> kind;
  // When set, the preview is asked for by kind, version and host name, even if the host has a
  // matching agent whose id could be used.
  std::optional<std::string> version;
  // When true, the request still names the base revision of a working copy but carries no changes.
  bool base = false;

  static hv::core::cli::Command& define_args(hv::core::cli::Command& cmd);
  static RenderArgs from_parse_result(const hv::core::cli::ParseResult& r);
};

struct ExplainArgs {
  std::string host;
  // Passed on exactly as typed, surrounding spaces included.
  std::string key;
  std::optional<hv::core::AgentKind> kind;
  bool base = false;

  static hv::core::cli::Command& define_args(hv::core::cli::Command& cmd);
  static ExplainArgs from_parse_result(const hv::core::cli::ParseResult& r);
};

// The order of the keys is kept in the request; with no keys, "group_by" is left out of it.
struct ImpactArgs {
  std::vector<std::string> by;  // split at ","

  static hv::core::cli::Command& define_args(hv::core::cli::Command& cmd);
  static ImpactArgs from_parse_result(const hv::core::cli::ParseResult& r);
};

// Each define_ function adds to the command it is given and returns that same reference; the
// matching bind_ function reads the arguments declared there.
hv::core::cli::Command& define_validate(hv::core::cli::Command& cmd);
FamilyHandler bind_validate(const hv::core::cli::ParseResult& r);
hv::core::cli::Command& define_render(hv::core::cli::Command& cmd);
FamilyHandler bind_render(const hv::core::cli::ParseResult& r);
hv::core::cli::Command& define_explain(hv::core::cli::Command& cmd);
FamilyHandler bind_explain(const hv::core::cli::ParseResult& r);
hv::core::cli::Command& define_impact(hv::core::cli::Command& cmd);
FamilyHandler bind_impact(const hv::core::cli::ParseResult& r);

}  // namespace hv::cmd
