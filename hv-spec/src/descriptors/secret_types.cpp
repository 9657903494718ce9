// The descriptors of the types declared in hv/spec/types/secret_types.hpp.
#include "hv/spec/types/secret_types.hpp"

namespace hv::spec {

// Binds the keys of a secret and of its nested source and constraints. A secret requires just
// grant, but a source, once given, must carry both connection and path. minAssurance and charset
// are written even at their defaults.
HV_SPEC_STRUCT_DEF(SecretConstraints,
    def("charset", &SecretConstraints::charset),
    opt("maxLength", &SecretConstraints::max_length))

HV_SPEC_STRUCT_DEF(SecretSource,
    req("connection", &SecretSource::connection),
    req("path", &SecretSource::path),
    opt("key", &SecretSource::key))

HV_SPEC_STRUCT_DEF(Secret,
    def("minAssurance", &Secret::min_assurance),
    req("grant", &Secret::grant),
    opt("constraints", &Secret::constraints),
    opt("source", &Secret::source),
    def("allowInUnreviewed", &Secret::allow_in_unreviewed).omit_default())

}  // namespace hv::spec
