// The descriptors of the types declared in hv/spec/types/environment.hpp.
#include "hv/spec/types/environment.hpp"

namespace hv::spec {

HV_SPEC_STRUCT_DEF(Environment,
    opt("selector", &Environment::selector),
    def("values", &Environment::values).omit_default())

}  // namespace hv::spec
