#include "zone/labels.hpp"

#include "hv/cmd/input.hpp"
#include "hv/core/error.hpp"

namespace hv::cmd::zone {

hv::core::Json labels_object(const std::vector<std::string>& texts) {
  try {
    hv::core::Json out = hv::core::Json::object();
    for (const auto& [key, value] : parse_key_values(texts)) out[key] = value;
    return out;
  } catch (const hv::UsageError& e) {
    throw hv::Error(e.message());
  }
}

}  // namespace hv::cmd::zone
