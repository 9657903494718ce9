/*
 * Turns KEY=VALUE texts into a JSON object by copying the parsed pairs one by one.
 */
#include "zone/labels.hpp"

#include "hv/cmd/input.hpp"

namespace hv::cmd::zone {

hv::core::Json labels_object(const std::vector<std::string>& texts) {
  hv::core::Json out = hv::core::Json::object();
  for (const auto& [key, value] : parse_key_values(texts)) out[key] = value;
  return out;
}

}  // namespace hv::cmd::zone
