// The descriptors of the types declared in hv/spec/types/usage_types.hpp.
#include "hv/spec/types/usage_types.hpp"

namespace hv::spec {

// Binds the usage body, its product matches and its app and web sections. selector, interval and
// port must be given. apps is written even at its default, products is dropped then, and web is
// optional as a whole.
HV_SPEC_STRUCT_DEF(Product,
    req("name", &Product::name),
    req("match", &Product::match))

HV_SPEC_STRUCT_DEF(UsageApps, opt("unmapped", &UsageApps::unmapped))

HV_SPEC_STRUCT_DEF(UsageWeb,
    req("domains", &UsageWeb::domains),
    opt("idleThreshold", &UsageWeb::idle_threshold))

HV_SPEC_STRUCT_DEF(Usage,
    req("selector", &Usage::selector),
    req("interval", &Usage::interval),
    req("port", &Usage::port),
    def("products", &Usage::products).omit_default(),
    def("apps", &Usage::apps),
    opt("web", &Usage::web))

}  // namespace hv::spec
