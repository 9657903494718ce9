// The body of an Environment document: named values for the tests that run in it and the
// hosts that make it up. Both fields may be left out; an empty table is a valid body.
#pragma once

#include <optional>

#include "hv/core/selector.hpp"
#include "hv/spec/engine.hpp"

namespace hv::spec {

struct Environment {
  std::optional<core::Selector> selector;
  // Value name to value, each kept as read (a string, number, boolean, list, or a
  // { secretRef = "<Secret>" } table; the validator decides which are allowed).
  JsonMap values;
};
HV_SPEC_STRUCT_DECL(Environment);

// The body entry of kind Environment (throws PathError).
inline Environment deserialize_tracked_environment(Json value) {
  return deserialize_tracked<Environment>(std::move(value));
}
inline Json serialize_environment(const Environment& environment) {
  return serialize_value(environment);
}

}  // namespace hv::spec
