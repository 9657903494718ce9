#include "hv/core/selector_toml.hpp"

#include <cstddef>
#include <cstdint>

namespace hv::core {
namespace {

// The JSON view of a TOML node as far as the selector reader looks into it: the selector
// table, its members, their elements and the values of an expression. Deeper containers are
// kept as empty containers of the same type, since only their type matters there, which also
// bounds the recursion.
constexpr std::size_t kSelectorDepth = 4;

Json to_json(const toml::node& node, std::size_t depth) {
  switch (node.type()) {
    case toml::node_type::table: {
      Json out = Json::object();
      if (depth >= kSelectorDepth) return out;
      for (const auto& [key, value] : *node.as_table()) out[std::string(key.str())] = to_json(value, depth + 1);
      return out;
    }
    case toml::node_type::array: {
      Json out = Json::array();
      if (depth >= kSelectorDepth) return out;
      for (const auto& value : *node.as_array()) out.push_back(to_json(value, depth + 1));
      return out;
    }
    case toml::node_type::string:
      return Json(node.as_string()->get());
    case toml::node_type::integer:
      return Json(static_cast<std::int64_t>(node.as_integer()->get()));
    case toml::node_type::floating_point:
      return Json(node.as_floating_point()->get());
    case toml::node_type::boolean:
      return Json(node.as_boolean()->get());
    case toml::node_type::date:
    case toml::node_type::time:
    case toml::node_type::date_time:
    case toml::node_type::none:
      break;
  }
  // Dates and times: a value that is neither a string nor a number.
  return Json::object();
}

}  // namespace

Selector parse_selector_toml(const toml::node& value) { return parse_selector_toml(to_json(value, 0)); }

}  // namespace hv::core
