// Records read from SNMP MIB modules.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hv::mib {

// The kind of a MIB node. The order is fixed.
enum class MibKind : std::uint8_t {
  Node = 0,
  Scalar = 1,
  Table = 2,
  Row = 3,
  Column = 4,
  Notification = 5,
  Conformance = 6,
};

// "node", "scalar", "table", "row", "column", "notification", "conformance".
constexpr std::string_view mib_kind_text(MibKind kind) {
  constexpr std::array<std::string_view, 7> words{"node", "scalar",       "table",      "row",
                                                  "column", "notification", "conformance"};
  const auto i = static_cast<std::size_t>(kind);
  return i < words.size() ? words[i] : std::string_view("node");
}

// One object of a MIB module.
struct MibObject {
  std::string name;
  std::string module;
  std::string oid;  // numeric, e.g. "1.3.6.1.2.1.1.1"
  MibKind kind = MibKind::Node;
  std::optional<std::string> syntax;
  std::optional<std::string> access;
  std::optional<std::string> units;
  std::vector<std::string> index;
  std::optional<std::string> description;
  std::optional<std::string> parent;  // the parent's name; not part of the JSON form

  bool operator==(const MibObject&) const = default;
};

// A reference to a parent that no given file defines.
struct MibUnresolved {
  std::string name;
  std::string module;
  std::string parent;

  bool operator==(const MibUnresolved&) const = default;
};

}  // namespace hv::mib
