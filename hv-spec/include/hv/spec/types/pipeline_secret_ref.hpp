// A reference to a Secret spec object by name, written { secretRef = "<Secret>" }.
#pragma once

#include <string>

#include "hv/spec/engine.hpp"

namespace hv::spec {

struct SecretRef {
  std::string secret_ref;

  bool operator==(const SecretRef&) const = default;
};
HV_SPEC_STRUCT_DECL(SecretRef);

// {"secretRef": <name>}
inline Json serialize_secret_ref(const SecretRef& ref) { return serialize_value(ref); }

}  // namespace hv::spec
