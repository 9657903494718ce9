// The command lines of the preview commands `render`, `explain` and `impact` (`validate`
// takes ValidateArgs of cli_def.hpp).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "hv/core/cli.hpp"
#include "hv/core/kinds.hpp"

namespace hv::cmd {

struct RenderArgs {
  std::string host;
  std::optional<hv::core::AgentKind> kind;
  std::optional<std::string> version;
  bool base = false;

  static hv::core::cli::Command& define_args(hv::core::cli::Command& cmd);
  static RenderArgs from_parse_result(const hv::core::cli::ParseResult& r);
};

struct ExplainArgs {
  std::string host;
  std::string key;
  std::optional<hv::core::AgentKind> kind;
  bool base = false;

  static hv::core::cli::Command& define_args(hv::core::cli::Command& cmd);
  static ExplainArgs from_parse_result(const hv::core::cli::ParseResult& r);
};

struct ImpactArgs {
  std::vector<std::string> by;  // split at ","

  static hv::core::cli::Command& define_args(hv::core::cli::Command& cmd);
  static ImpactArgs from_parse_result(const hv::core::cli::ParseResult& r);
};

}  // namespace hv::cmd
