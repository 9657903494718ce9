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
  std::string oid;  // numeric, e.g. "1.3.6.1.2.1.1.1"; empty for the value { }
  MibKind kind = MibKind::Node;
  std::optional<std::string> syntax;  // the SYNTAX clause on one line, single spaces
  std::optional<std::string> access;  // first word of MAX-ACCESS, else of ACCESS
  std::optional<std::string> units;   // the UNITS string as written
  std::vector<std::string> index;     // INDEX entries without IMPLIED (a row's, or its AUGMENTS target's)
  std::optional<std::string> description;  // white space runs folded to one space
  std::optional<std::string> parent;  // the parent's name; not part of the JSON form

  bool operator==(const MibObject&) const = default;
};

// A definition whose OID did not resolve: its parent is defined nowhere, its chain is a
// cycle or too deep, its value holds an arc that is no 32-bit number, or its OID would have
// more than the 128 sub-identifiers that SMI allows.
struct MibUnresolved {
  std::string name;
  std::string module;
  std::string parent;  // empty when the value names no parent

  bool operator==(const MibUnresolved&) const = default;
};

// One MIB file handed to the reader: its name as the user gave it, and its text.
struct MibSource {
  std::string name;
  std::string text;
};

// What one read of MIB files gives.
struct MibSet {
  std::vector<std::string> modules;  // module names in reading order, repeats kept
  std::vector<MibObject> objects;    // ascending numeric OID, then name, then reading order
  std::vector<MibUnresolved> unresolved;  // reading order
  // Further problems, one sentence each, in reading order: an arc out of range, an OID longer
  // than SMI allows, and a descriptor that two modules define at different OIDs.
  std::vector<std::string> warnings;
};

}  // namespace hv::mib
