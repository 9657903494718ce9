// The Secret body: who may receive a secret, under which constraints, and where its value
// comes from. The value itself is never part of a spec document.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "hv/core/selector.hpp"
#include "hv/spec/engine.hpp"
#include "hv/spec/enums.hpp"

namespace hv::spec {

struct SecretConstraints {
  Charset charset = Charset::Any;  // always written
  std::optional<std::uint32_t> max_length;
};
HV_SPEC_STRUCT_DECL(SecretConstraints);

// An external place the value comes from.
struct SecretSource {
  std::string connection;
  std::string path;
  std::optional<std::string> key;
};
HV_SPEC_STRUCT_DECL(SecretSource);

struct Secret {
  Assurance min_assurance = Assurance::Low;  // always written
  core::Selector grant;
  std::optional<SecretConstraints> constraints;
  std::optional<SecretSource> source;
  bool allow_in_unreviewed = false;  // desktop tests receive only such secrets
};
HV_SPEC_STRUCT_DECL(Secret);

}  // namespace hv::spec
