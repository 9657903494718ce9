// The descriptors of the types declared in hv/spec/types/template_params.hpp.
#include "hv/spec/types/template_params.hpp"

namespace hv::spec {

// Binds template parameters, forEach expansion and alerts to their JSON keys. The members
// default_value and for_ differ from their keys because default and for are C++ keywords. An alert
// must give window and for, while expr and absent are each optional here.
HV_SPEC_STRUCT_DEF(Param,
    req("type", &Param::type),
    def("required", &Param::required).omit_default(),
    opt("default", &Param::default_value),
    def("values", &Param::values).omit_default(),
    def("alert", &Param::alert).omit_default(),
    opt("description", &Param::description))

HV_SPEC_STRUCT_DEF(ForEach,
    req("param", &ForEach::param),
    opt("tag", &ForEach::tag))

HV_SPEC_STRUCT_DEF(Alert,
    opt("expr", &Alert::expr),
    opt("absent", &Alert::absent),
    req("window", &Alert::window),
    req("for", &Alert::for_),
    opt("summary", &Alert::summary),
    opt("description", &Alert::description),
    def("labels", &Alert::labels).omit_default())

}  // namespace hv::spec
