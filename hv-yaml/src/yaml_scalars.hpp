// The typing of plain YAML scalars: which value the text of an untagged, unquoted scalar
// stands for, by the rules of each reader the importers follow.
#pragma once

#include <string_view>

#include "hv/core/json.hpp"
#include "hv/core/yaml.hpp"

namespace hv::core::yaml_detail {

// The value of the plain scalar `text` as `schema` types it (see YamlSchema); an integer that
// neither 64-bit range holds is core::out_of_range_number of the text.
Json plain_scalar(std::string_view text, YamlSchema schema);

}  // namespace hv::core::yaml_detail
