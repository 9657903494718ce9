// The descriptors of the types declared in hv/spec/types/targets_types.hpp.
#include "hv/spec/types/targets_types.hpp"

namespace hv::spec {

// Binds target lists, their removal limits and the places they are drawn from. Targets requires a
// source, yet the keys inside TargetSource are all optional or defaulted, so this table does not
// tie any of them together. max is written even at its default, unlike the other defaulted keys.
HV_SPEC_STRUCT_DEF(TargetLimits,
    opt("removedPercent", &TargetLimits::removed_percent),
    opt("removedMin", &TargetLimits::removed_min))

HV_SPEC_STRUCT_DEF(HostsSource, req("selector", &HostsSource::selector))

HV_SPEC_STRUCT_DEF(TargetSource,
    opt("connection", &TargetSource::connection),
    opt("object", &TargetSource::object),
    opt("networkView", &TargetSource::network_view),
    def("networks", &TargetSource::networks).omit_default(),
    def("networkAttrs", &TargetSource::network_attrs).omit_default(),
    opt("name", &TargetSource::name),
    opt("dnsView", &TargetSource::dns_view),
    opt("hosts", &TargetSource::hosts))

HV_SPEC_STRUCT_DEF(Targets,
    def("usableBy", &Targets::usable_by).omit_default(),
    def("key", &Targets::key).omit_default(),
    def("attrs", &Targets::attrs).omit_default(),
    def("max", &Targets::max),
    def("limits", &Targets::limits).omit_default(),
    req("source", &Targets::source))

}  // namespace hv::spec
