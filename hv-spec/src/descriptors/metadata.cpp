// The descriptors of the types declared in hv/spec/metadata.hpp.
#include "hv/spec/metadata.hpp"

namespace hv::spec {

HV_SPEC_STRUCT_DEF(Metadata,
    req("name", &Metadata::name),
    req("owner", &Metadata::owner),
    opt("description", &Metadata::description),
    def("labels", &Metadata::labels).omit_default())

}  // namespace hv::spec
