// The descriptors of the types declared in hv/spec/types/layer_uses.hpp.
#include "hv/spec/types/layer_uses.hpp"

namespace hv::spec {

HV_SPEC_STRUCT_DEF(UseDefaults,
    def("tags", &UseDefaults::tags).omit_default(),
    def("alertLabels", &UseDefaults::alert_labels).omit_default())

HV_SPEC_STRUCT_DEF(Use,
    req("template", &Use::template_name),
    def("with", &Use::with).omit_default(),
    def("tags", &Use::tags).omit_default(),
    def("alertLabels", &Use::alert_labels).omit_default(),
    opt("notes", &Use::notes))

}  // namespace hv::spec
