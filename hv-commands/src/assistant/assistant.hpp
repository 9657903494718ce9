// `assistant providers`: the LLM providers of the platform's assistant, shown and replaced
// as one list; the replacement is conditional on the entity tag of the list read first.
#pragma once

#include <filesystem>
#include <variant>

#include "hv/cmd/family.hpp"

namespace hv::cmd::admin {

struct AssistantProvidersCommand {
  struct Get {};
  struct Set {
    std::filesystem::path file;  // as typed; joined to the working directory
  };
  std::variant<Get, Set> value;
};

hv::core::cli::Command& define_assistant(hv::core::cli::Command& cmd);
AssistantProvidersCommand read_assistant(const hv::core::cli::ParseResult& r);
FamilyHandler bind_assistant(const hv::core::cli::ParseResult& r);

std::uint8_t assistant_providers_cmd(const CommandContext& ctx, const AssistantProvidersCommand& command);

}  // namespace hv::cmd::admin
