/*
 * Reads the parameter and alert maps of a template through read_typed.
 */
#include "hv/spec/types/template_params.hpp"

namespace hv::spec {

ParamMap read_params(const Json& value) { return read_typed<ParamMap>(value); }

AlertMap read_alerts(const Json& value) { return read_typed<AlertMap>(value); }

}  // namespace hv::spec
