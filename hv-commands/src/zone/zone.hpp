// `zone`: the tenant's network zones, address ranges with labels.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "hv/cmd/family.hpp"
#include "hv/core/cli.hpp"

namespace hv::cmd::zone {

struct ZoneCommand {
  struct List {};
  struct Create {
    std::string cidr;
    std::vector<std::string> labels;  // KEY=VALUE
  };
  struct Delete {
    std::string id;  // an id or a CIDR
  };
  std::variant<List, Create, Delete> value;
};

hv::core::cli::Command& define_zone(hv::core::cli::Command& cmd);
ZoneCommand read_zone(const hv::core::cli::ParseResult& r);
FamilyHandler bind_zone(const hv::core::cli::ParseResult& r);
std::uint8_t zone_cmd(const CommandContext& ctx, const ZoneCommand& command);

}  // namespace hv::cmd::zone
