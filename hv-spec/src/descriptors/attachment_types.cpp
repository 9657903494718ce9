// The descriptors of the types declared in hv/spec/types/attachment_types.hpp.
#include "hv/spec/types/attachment_types.hpp"

namespace hv::spec {

HV_SPEC_STRUCT_DEF(Attachment,
    def("agentKind", &Attachment::agent_kind).omit_default(),
    req("pipeline", &Attachment::pipeline),
    req("input", &Attachment::input),
    req("selector", &Attachment::selector),
    def("measurements", &Attachment::measurements).omit_default(),
    def("enabled", &Attachment::enabled))

}  // namespace hv::spec
