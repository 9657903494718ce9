// The descriptors of the types declared in hv/spec/types/placement_types.hpp.
#include "hv/spec/types/placement_types.hpp"

namespace hv::spec {

HV_SPEC_STRUCT_DEF(Placement,
    req("among", &Placement::among),
    req("count", &Placement::count),
    opt("spread", &Placement::spread),
    req("label", &Placement::label),
    opt("grace", &Placement::grace))

}  // namespace hv::spec
