// `team`: the tenant's teams and their members.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "hv/cmd/family.hpp"

namespace hv::cmd::admin {

struct TeamMemberCommand {
  struct Add {
    std::string team;  // an id or a slug
    std::string user;  // an id, or a subject, e-mail or display name
  };
  struct Remove {
    std::string team;
    std::string user;
  };
  std::variant<Add, Remove> value;
};

struct TeamCommand {
  struct List {};
  struct Show {
    std::string team;
  };
  struct Create {
    std::string slug;
    std::optional<std::string> display_name;
    std::optional<std::string> external_id;
  };
  struct Update {
    std::string team;
    std::optional<std::string> display_name;
    std::optional<std::string> external_id;  // empty: clear it
  };
  struct Delete {
    std::string team;
  };
  struct Member {
    TeamMemberCommand command;
  };
  std::variant<List, Show, Create, Update, Delete, Member> value;
};

hv::core::cli::Command& define_team(hv::core::cli::Command& cmd);
TeamCommand read_team(const hv::core::cli::ParseResult& r);
FamilyHandler bind_team(const hv::core::cli::ParseResult& r);

std::uint8_t team_cmd(const CommandContext& ctx, const TeamCommand& command);

}  // namespace hv::cmd::admin
