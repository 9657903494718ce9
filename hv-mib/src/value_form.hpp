// What an object's value is: its syntax followed through the textual conventions and type
// assignments of the files read down to the SMI type that is sent.
#pragma once

#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "hv/mib/types.hpp"
#include "resolve.hpp"
#include "scan.hpp"

namespace hv::mib {

// The type assignments of one read by name, looked up as the definitions are (MibNameScope):
// a unit's own first, then the module it imports the name from, then its module's own in
// another unit; a standard convention that none of these defines counts as its standard
// definition, and only a name neither imported nor standard goes to the last one read.
class MibTypeScope {
 public:
  MibTypeScope(const MibScan& scan, const MibNameScope& names);

  // The form of a value whose SYNTAX begins with `keyword` (its first word: "OCTET",
  // "DisplayString", ...) and carries the SIZE `sizes` (mib_octet_sizes), used in unit `unit`.
  // An OCTET STRING is an address (InetAddress, which Telegraf's ipaddr takes) where the first
  // convention on the way that has a DISPLAY-HINT shows an address of 4 or 16 octets, or where
  // none has a hint and the first SIZE on the way allows only 4 or 16 octets; never where that
  // SIZE allows a length ipaddr refuses, nor over a text or hexadecimal hint.
  MibValueForm form_of(std::string_view keyword, std::uint8_t sizes, std::uint32_t unit) const;

 private:
  // The assignment `name`, used in unit `unit`, stands for; none when no file read defines it
  // where it is looked for. `imported` tells whether the unit imports it from a module.
  const MibTypeAssignment* find(std::string_view name, std::uint32_t unit, bool& imported) const;

  struct PairHash {
    std::size_t operator()(const std::pair<std::uint32_t, std::string_view>& p) const {
      return mib_mix_hash(std::hash<std::string_view>()(p.second), p.first);
    }
    std::size_t operator()(const std::pair<std::string_view, std::string_view>& p) const {
      const std::hash<std::string_view> h;
      return mib_mix_hash(h(p.first), h(p.second));
    }
  };
  const MibScan& scan_;
  const MibNameScope& names_;
  // The last assignment of a name in a unit, in a module, and anywhere.
  std::unordered_map<std::pair<std::uint32_t, std::string_view>, const MibTypeAssignment*, PairHash> by_unit_;
  std::unordered_map<std::pair<std::string_view, std::string_view>, const MibTypeAssignment*, PairHash> by_module_;
  std::unordered_map<std::string_view, const MibTypeAssignment*> by_name_;
};

}  // namespace hv::mib
