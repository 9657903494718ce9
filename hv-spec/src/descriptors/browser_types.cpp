// The descriptors of the types declared in hv/spec/browser_types.hpp.
#include "hv/spec/browser_types.hpp"

namespace hv::spec {

HV_SPEC_STRUCT_DEF(Geolocation,
    req("latitude", &Geolocation::latitude),
    req("longitude", &Geolocation::longitude),
    opt("accuracy", &Geolocation::accuracy))

HV_SPEC_STRUCT_DEF(Viewport,
    req("width", &Viewport::width),
    req("height", &Viewport::height),
    opt("deviceScaleFactor", &Viewport::device_scale_factor),
    def("mobile", &Viewport::mobile).omit_default())

}  // namespace hv::spec
