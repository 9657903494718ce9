// The teams that may use an object: the `usableBy` table of a target set and of a published
// pipeline input (read by the struct rules), and of a Route or Template (read by hand with
// the same single key).
#pragma once

#include <string>
#include <vector>

#include "hv/spec/engine.hpp"

namespace hv::spec {

struct UsableBy {
  std::vector<std::string> teams;

  bool operator==(const UsableBy&) const = default;
};
// `teams` is always written, an empty list too; the holders leave the whole table out when
// it names no team.
HV_SPEC_STRUCT_DECL(UsableBy);

}  // namespace hv::spec
