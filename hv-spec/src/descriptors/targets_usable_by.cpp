// The descriptors of the types declared in hv/spec/types/targets_usable_by.hpp.
#include "hv/spec/types/targets_usable_by.hpp"

namespace hv::spec {

HV_SPEC_STRUCT_DEF(UsableBy, def("teams", &UsableBy::teams))

}  // namespace hv::spec
