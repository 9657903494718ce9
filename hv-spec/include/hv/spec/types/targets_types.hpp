// The Targets body: a target set drawn from a connection (an Infoblox query run through it,
// or targets pushed to it) or from the platform's hosts. Which source fields go together,
// the bounds and the attribute names are the validator's.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "hv/core/selector.hpp"
#include "hv/spec/engine.hpp"
#include "hv/spec/enums.hpp"
#include "hv/spec/types/targets_usable_by.hpp"

namespace hv::spec {

struct TargetLimits {
  std::optional<std::uint32_t> removed_percent;
  std::optional<std::uint32_t> removed_min;
};
HV_SPEC_STRUCT_DECL(TargetLimits);

struct HostsSource {
  core::Selector selector;
};
HV_SPEC_STRUCT_DECL(HostsSource);

struct TargetSource {
  std::optional<std::string> connection;
  std::optional<WapiObject> object;
  std::optional<std::string> network_view;              // ipv4address
  std::vector<std::string> networks;                    // ipv4address, CIDR texts
  std::map<std::string, std::string> network_attrs;     // ipv4address
  std::optional<std::string> name;                      // record:host, a name pattern
  std::optional<std::string> dns_view;                  // record:host
  std::optional<HostsSource> hosts;
};
HV_SPEC_STRUCT_DECL(TargetSource);

// The largest number of targets defaults to 1000, not to 0 or to no limit.
inline constexpr std::uint32_t kDefaultTargetsMax = 1000;

struct Targets {
  UsableBy usable_by;
  TargetKey key = TargetKey::Address;
  std::map<std::string, std::string> attrs;  // attribute name to the text it is taken from
  std::uint32_t max = kDefaultTargetsMax;
  TargetLimits limits;
  TargetSource source;
};
HV_SPEC_STRUCT_DECL(Targets);

}  // namespace hv::spec
