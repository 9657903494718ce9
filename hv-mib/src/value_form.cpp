#include "value_form.hpp"

#include <optional>
#include <string>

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

// The octets an address DISPLAY-HINT shows: IPv4's "1d.1d.1d.1d" (four one-octet decimals
// joined by ".") or IPv6's "2x:2x:2x:2x:2x:2x:2x:2x" (hexadecimal parts joined by ":", 16
// octets in all); 0 for any other hint, one that repeats a part ("1d.", "*1x:") included.
std::size_t address_hint_octets(std::string_view hint) {
  std::size_t total = 0;
  std::size_t parts = 0;
  char format = 0;
  for (std::size_t p = 0; p < hint.size();) {
    std::size_t end = p;
    while (end < hint.size() && end - p < 3 && hint[end] >= '0' && hint[end] <= '9') ++end;
    if (end == p || end - p > 2 || end == hint.size()) return 0;
    const std::size_t length = std::stoul(std::string(hint.substr(p, end - p)));
    const char f = hint[end];
    if ((f != 'd' && f != 'x') || (format != 0 && f != format) || (f == 'd' && length != 1)) return 0;
    format = f;
    total += length;
    ++parts;
    p = end + 1;
    if (p == hint.size()) break;
    if (hint[p] != (f == 'd' ? '.' : ':') || p + 1 == hint.size()) return 0;
    ++p;
  }
  const bool address = parts > 1 && ((format == 'd' && total == 4) || (format == 'x' && total == 16));
  return address ? total : 0;
}

// Whether the SIZE `sizes` allows only lengths Telegraf's ipaddr takes (4 and 16 octets).
bool only_address_lengths(std::uint8_t sizes) {
  namespace size = MibOctetSize;
  return (sizes & size::kStated) != 0 && (sizes & size::kOtherLength) == 0 &&
         (sizes & (size::kFour | size::kSixteen)) != 0;
}

// Whether an address hint of `octets` octets (4 or 16) fits the SIZE `sizes`: any SIZE when
// none is stated, else one that allows that length alone.
bool fits_address_hint(std::uint8_t sizes, std::size_t octets) {
  namespace size = MibOctetSize;
  if ((sizes & size::kStated) == 0) return true;
  return sizes == (size::kStated | (octets == 4 ? size::kFour : size::kSixteen));
}

// How a DISPLAY-HINT shows an OCTET STRING: "1x:" (or "1x-", "1x") as hexadecimal octets,
// each with the separator given; one part of "a" or "t" format ("255a", "1t") as text; an
// address hint (address_hint_octets) as an address.
MibValueForm hint_form(std::string_view hint) {
  if (address_hint_octets(hint) != 0) return MibValueForm::InetAddress;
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
// says: a standard convention that no file read defines, as its RFC does; else its DISPLAY-HINT;
// else a standard text or hexadecimal convention defined as plain octets (an address is one by
// its SIZE: a module's own Ipv6Address may be text). One defined as another convention
// (MacAddress ::= DisplayString) leaves it to that one.
std::optional<MibValueForm> shown_by(std::string_view name, const MibTypeAssignment* type) {
  const auto standard = standard_form(name);
  if (type == nullptr) return standard;
  if (type->display_hint.data() != nullptr) return hint_form(type->display_hint);
  if (standard && *standard != MibValueForm::InetAddress && type->syntax == "OCTET") return standard;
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

MibValueForm MibTypeScope::form_of(std::string_view keyword, std::uint8_t sizes, std::uint32_t unit) const {
  // How the value is shown: decided by the first convention on the way that says; its length
  // by the first SIZE on the way (the object's own refinement first).
  std::optional<MibValueForm> shown;
  std::size_t hint_octets = 0;  // of the address hint that `shown` comes from
  for (int link = 0; link <= kMaxTypeLinks; ++link) {
    if (const auto smi = smi_type_form(keyword)) {
      if (*smi != MibValueForm::Octets) return *smi;
      if (!shown) return only_address_lengths(sizes) ? MibValueForm::InetAddress : *smi;
      if (*shown == MibValueForm::InetAddress && !fits_address_hint(sizes, hint_octets)) return *smi;
      return *shown;
    }
    bool imported = false;
    const MibTypeAssignment* type = find(keyword, unit, imported);
    if (type == nullptr && !imported && !standard_form(keyword)) {
      if (const auto any = by_name_.find(keyword); any != by_name_.end()) type = any->second;
    }
    if (!shown) {
      shown = shown_by(keyword, type);
      if (shown && type != nullptr && type->display_hint.data() != nullptr) {
        hint_octets = address_hint_octets(type->display_hint);
      }
    }
    if (type == nullptr) return standard_form(keyword) ? *shown : MibValueForm::Unknown;
    if (sizes == 0) sizes = type->sizes;
    keyword = type->syntax;
    unit = type->unit;
  }
  return MibValueForm::Unknown;
}

}  // namespace hv::mib
