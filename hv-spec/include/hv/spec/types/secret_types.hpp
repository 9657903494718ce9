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
HV_SPEC_STRUCT(SecretConstraints,
    def("charset", &SecretConstraints::charset),
    opt("maxLength", &SecretConstraints::max_length))

// An external place the value comes from.
struct SecretSource {
  std::string connection;
  std::string path;
  std::optional<std::string> key;
};
HV_SPEC_STRUCT(SecretSource,
    req("connection", &SecretSource::connection),
    req("path", &SecretSource::path),
    opt("key", &SecretSource::key))

struct Secret {
  Assurance min_assurance = Assurance::Low;  // always written
  core::Selector grant;
  std::optional<SecretConstraints> constraints;
  std::optional<SecretSource> source;
  bool allow_in_unreviewed = false;  // desktop tests receive only such secrets
};
HV_SPEC_STRUCT(Secret,
    def("minAssurance", &Secret::min_assurance),
    req("grant", &Secret::grant),
    opt("constraints", &Secret::constraints),
    opt("source", &Secret::source),
    def("allowInUnreviewed", &Secret::allow_in_unreviewed).omit_default())

}  // namespace hv::spec
