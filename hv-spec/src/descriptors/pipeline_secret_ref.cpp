// The descriptors of the types declared in hv/spec/types/pipeline_secret_ref.hpp.
#include "hv/spec/types/pipeline_secret_ref.hpp"

namespace hv::spec {

HV_SPEC_STRUCT_DEF(SecretRef, req("secretRef", &SecretRef::secret_ref))

}  // namespace hv::spec
