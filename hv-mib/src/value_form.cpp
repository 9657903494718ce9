#include "value_form.hpp"

#include <optional>

namespace hv::mib {

namespace {

// A chain of conventions is followed through at most this many assignments; a longer one (a
// cycle among them) leaves the form unknown.
constexpr int kMaxTypeLinks = 16;

// The form of a value of an SMI type itself, if `word` is one: these are never looked up, as
// the SMI modules define them in terms of the encoding (IpAddress ::= [APPLICATION 0]
// IMPLICIT OCTET STRING (SIZE (4))), not of what an agent sends.
std::optional<MibValueForm> smi_type_form(std::string_view word) {
  if (word == "IpAddress" || word == "NetworkAddress") return MibValueForm::IpAddress;
  if (word == "OCTET") return MibValueForm::Octets;
  constexpr std::string_view kOthers[] = {"INTEGER", "Integer32", "Unsigned32", "Gauge32", "Gauge",    "Counter32",
                                          "Counter", "Counter64", "TimeTicks",  "Opaque",  "OBJECT",   "BITS"};
  for (const std::string_view other : kOthers) {
    if (word == other) return MibValueForm::Other;
  }
  return std::nullopt;
}

// The standard conventions a module may use without the file that defines them, and that
// RFC 1213 defines by name alone (PhysAddress ::= OCTET STRING): all OCTET STRING, shown as
// their definitions say. The address ones are always 4 or 16 octets (RFC 4001, RFC 2465).
std::optional<MibValueForm> standard_form(std::string_view name) {
  if (name == "DisplayString" || name == "SnmpAdminString") return MibValueForm::Text;
  if (name == "MacAddress" || name == "PhysAddress") return MibValueForm::HexOctets;
  if (name == "InetAddressIPv4" || name == "InetAddressIPv6" || name == "Ipv6Address") return MibValueForm::InetAddress;
  return std::nullopt;
}

// How a DISPLAY-HINT shows an OCTET STRING: "1x:" (or "1x-", "1x") as hexadecimal octets,
// each with the separator given; one part of "a" or "t" format ("255a", "1t") as text.
MibValueForm hint_form(std::string_view hint) {
  constexpr std::string_view kSeparators = ":-. ";
  if (hint == "1x" || (hint.size() == 3 && hint.starts_with("1x") && kSeparators.find(hint[2]) != kSeparators.npos)) {
    return MibValueForm::HexOctets;
  }
  std::size_t digits = 0;
  while (digits < hint.size() && hint[digits] >= '0' && hint[digits] <= '9') ++digits;
  if (digits > 0 && digits + 1 == hint.size() && (hint.back() == 'a' || hint.back() == 't')) return MibValueForm::Text;
  return MibValueForm::Octets;
}

// How the convention `name` (defined by `type`, or by no file read) shows its value, if it
// says: a standard address convention always, as its octets are an address whatever its hint;
// else its DISPLAY-HINT; else a standard convention that is defined as plain octets or not at
// all. One defined as another convention (MacAddress ::= DisplayString) leaves it to that one.
std::optional<MibValueForm> shown_by(std::string_view name, const MibTypeAssignment* type) {
  const auto standard = standard_form(name);
  const bool as_standard = standard && (type == nullptr || type->syntax == "OCTET");
  if (as_standard && *standard == MibValueForm::InetAddress) return standard;
  if (type != nullptr && type->display_hint.data() != nullptr) return hint_form(type->display_hint);
  if (as_standard) return standard;
  return std::nullopt;
}

}  // namespace

MibTypeScope::MibTypeScope(const MibScan& scan, const MibNameScope& names) : scan_(scan), names_(names) {
  for (const MibTypeAssignment& type : scan.types) {
    by_unit_[{type.unit, type.name}] = &type;
    by_module_[{scan.units[type.unit].module, type.name}] = &type;
    by_name_[type.name] = &type;
  }
}

const MibTypeAssignment* MibTypeScope::find(std::string_view name, std::uint32_t unit, bool& imported) const {
  imported = false;
  if (const auto it = by_unit_.find({unit, name}); it != by_unit_.end()) return it->second;
  if (const auto from = names_.imported_from(unit, name)) {
    imported = true;
    const auto it = by_module_.find({*from, name});
    return it == by_module_.end() ? nullptr : it->second;
  }
  const auto it = by_module_.find({scan_.units[unit].module, name});
  return it == by_module_.end() ? nullptr : it->second;
}

MibValueForm MibTypeScope::form_of(std::string_view keyword, std::uint32_t unit) const {
  // How the value is shown: decided by the first convention on the way that says.
  std::optional<MibValueForm> shown;
  for (int link = 0; link <= kMaxTypeLinks; ++link) {
    if (const auto smi = smi_type_form(keyword)) return *smi == MibValueForm::Octets ? shown.value_or(*smi) : *smi;
    bool imported = false;
    const MibTypeAssignment* type = find(keyword, unit, imported);
    if (type == nullptr && !imported && !standard_form(keyword)) {
      if (const auto any = by_name_.find(keyword); any != by_name_.end()) type = any->second;
    }
    if (!shown) shown = shown_by(keyword, type);
    if (type == nullptr) return standard_form(keyword) ? *shown : MibValueForm::Unknown;
    keyword = type->syntax;
    unit = type->unit;
  }
  return MibValueForm::Unknown;
}

}  // namespace hv::mib
