// `trust-anchor`: the CA certificates the platform trusts for the tenant.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "hv/cmd/family.hpp"
#include "hv/core/cli.hpp"

namespace hv::cmd::trust_anchor {

struct TrustAnchorCommand {
  struct List {};
  struct Create {
    std::string name;
    std::string ca_cert;  // a PEM file
    std::optional<std::string> crl_url, host_mapping;
  };
  struct Delete {
    std::string id;  // an id or a name
  };
  std::variant<List, Create, Delete> value;
};

hv::core::cli::Command& define_trust_anchor(hv::core::cli::Command& cmd);
TrustAnchorCommand read_trust_anchor(const hv::core::cli::ParseResult& r);
FamilyHandler bind_trust_anchor(const hv::core::cli::ParseResult& r);
std::uint8_t trust_anchor_cmd(const CommandContext& ctx, const TrustAnchorCommand& command);

}  // namespace hv::cmd::trust_anchor
