// The descriptors of the types declared in hv/spec/types/pipeline_types.hpp.
#include "hv/spec/types/pipeline_types.hpp"

namespace hv::spec {

// Ties the JSON keys of published inputs and pipelines to struct members. Only usableBy may be
// missing; it then takes its default, and a default value is left out again on writing.
HV_SPEC_STRUCT_DEF(PublishedInput,
    req("source", &PublishedInput::source),
    req("profile", &PublishedInput::profile),
    req("url", &PublishedInput::url),
    req("username", &PublishedInput::username),
    req("password", &PublishedInput::password),
    def("usableBy", &PublishedInput::usable_by).omit_default(),
    req("senders", &PublishedInput::senders))

HV_SPEC_STRUCT_DEF(Pipeline,
    req("layer", &Pipeline::layer),
    req("inputs", &Pipeline::inputs))

}  // namespace hv::spec
