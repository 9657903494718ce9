// The one instantiation of the JSON value type's members (hv/core/json.hpp).
#include "hv/core/json.hpp"

#ifdef HV_JSON_INSTANCE
template class nlohmann::basic_json<>;
#endif
