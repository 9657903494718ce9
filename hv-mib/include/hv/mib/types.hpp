// Records read from SNMP MIB modules.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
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

// What the value of an object is, as far as its SYNTAX tells: the syntax followed through the
// textual conventions and type assignments of the files read (a standard convention that no
// file read defines counting as its standard definition) down to the SMI type that is sent,
// with the first convention on the way that says how the value is shown.
enum class MibValueForm : std::uint8_t {
  Unknown = 0,  // no SYNTAX, or a type on the way that no file defines and no standard one is
  Other,        // INTEGER, the counters and gauges, TimeTicks, OBJECT IDENTIFIER, BITS, Opaque
  IpAddress,    // the SMI IpAddress (NetworkAddress in SMIv1)
  Octets,       // an OCTET STRING shown in none of the ways below
  Text,         // an OCTET STRING of text: DisplayString, SnmpAdminString, DISPLAY-HINT "255a"
  HexOctets,    // an OCTET STRING shown as hexadecimal octets (DISPLAY-HINT "1x:", "1x-", "1x"):
                // MacAddress, PhysAddress
  InetAddress,  // an OCTET STRING of exactly 4 or 16 octets, an IPv4 or IPv6 address:
                // InetAddressIPv4, InetAddressIPv6, Ipv6Address
};

// One object of a MIB module. Its texts are views: of the storage of the MibSet it was read
// into (so it is used while that set, or a copy of it, lives), or of literals.
struct MibObject {
  std::string_view name;
  std::string_view module;
  std::string_view oid;  // numeric, e.g. "1.3.6.1.2.1.1.1"; empty for the value { }
  MibKind kind = MibKind::Node;
  MibValueForm value_form = MibValueForm::Unknown;
  std::uint32_t file = 0;  // the file that defines it: its position among those read (MibSet::files)
  std::uint32_t position = 0;  // its definition's position among all those read, in reading order
  std::optional<std::string_view> syntax;  // the SYNTAX clause on one line, single spaces
  std::optional<std::string_view> access;  // first word of MAX-ACCESS, else of ACCESS
  std::optional<std::string_view> units;   // the UNITS string as written
  std::span<const std::string_view> index;  // INDEX entries without IMPLIED (a row's, or its AUGMENTS target's)
  std::optional<std::string_view> description;  // white space runs folded to one space

  bool operator==(const MibObject& other) const {
    return name == other.name && module == other.module && oid == other.oid && kind == other.kind &&
           value_form == other.value_form && file == other.file && position == other.position &&
           syntax == other.syntax && access == other.access && units == other.units &&
           std::ranges::equal(index, other.index) && description == other.description;
  }
};

// Why a definition's OID did not resolve.
enum class MibUnresolvedCause : std::uint8_t {
  ParentUndefined,   // its parent is defined by no given file and is no built-in root
  ParentUnresolved,  // its parent is defined but did not resolve itself
  Cycle,             // its chain of parents leads back to it
  TooDeep,           // its chain of parents was cut after the links that are followed
  TooLong,           // its OID would have more than the 128 sub-identifiers that SMI allows
  BadArc,            // its value holds an arc that is no number from 0 to 4294967295
};

// A definition whose OID did not resolve, and why.
struct MibUnresolved {
  std::string name;
  std::string module;
  std::string parent;  // empty when the value names no parent
  MibUnresolvedCause cause = MibUnresolvedCause::ParentUndefined;
  std::string arc;         // BadArc: the arc as written
  std::size_t length = 0;  // TooLong: the sub-identifiers the OID would have

  bool operator==(const MibUnresolved&) const = default;
};

// Where a text lies in one of the texts a reader was given: the text's position among them, in
// the order given, and the text's bytes there, with a digest of those bytes (mib_text_digest)
// that tells the text read back from its file from any other. Absent when `file` is kNone.
struct MibTextPlace {
  static constexpr std::uint32_t kNone = UINT32_MAX;
  std::uint32_t file = kNone;
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
  std::uint64_t digest = 0;

  bool present() const { return file != kNone; }
  bool operator==(const MibTextPlace&) const = default;
};

// The digest of a text's bytes kept in a MibTextPlace: the same bytes give the same digest
// within one run of the program.
std::uint64_t mib_text_digest(std::string_view bytes);

// One MIB file handed to the reader: its name as the user gave it, and its text.
struct MibSource {
  std::string name;
  std::string text;
};

// What one read of MIB files gives.
struct MibSet {
  std::vector<std::string> files;    // the names the files were read under, in reading order
  std::vector<std::string> modules;  // module names in reading order, repeats kept
  std::vector<MibObject> objects;    // ascending numeric OID, then name, then reading order
  std::vector<MibUnresolved> unresolved;  // reading order
  // Further problems, one sentence each: a file whose reading stopped short (in reading
  // order), a module that two files define differently, and a descriptor that two modules
  // define at different OIDs.
  std::vector<std::string> warnings;
  // Where each object's DESCRIPTION string lies (as written, white space not yet folded),
  // index by index with `objects`, when the reader was asked for places instead of texts
  // (MibReader::Options); empty otherwise. Such objects have no `description` text.
  std::vector<MibTextPlace> description_places;
  // What the objects' texts are kept in, shared by the copies of the set.
  std::shared_ptr<const void> storage;
};

}  // namespace hv::mib
