// OID resolution: each definition's value followed through its parents to a numeric OID.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "blocks.hpp"
#include "hv/mib/types.hpp"
#include "scan.hpp"

namespace hv::mib {

// A parent chain is followed through at most this many links; a definition reached deeper
// that itself has a parent is not resolved. This also ends every cycle.
inline constexpr int kMaxParentDepth = 64;

// SMI allows at most this many sub-identifiers in an OID (RFC 2578, section 3.5): a
// definition whose OID would be longer is not resolved, and no longer OID is ever built, so
// the texts stay small however long a chain of definitions is.
inline constexpr std::size_t kMaxOidLength = 128;

// One hash of two: every bit of each moves about half the bits of the result, so that keys
// that differ in one part only (one name in units 1, 2, 3, ...) spread over a table's slots
// instead of filling slots one after the other.
std::size_t mib_mix_hash(std::uint64_t a, std::uint64_t b);

// The definitions of one read by name, with the import lists: where a name used in a module
// is defined.
class MibNameScope {
 public:
  explicit MibNameScope(const MibScan& scan);

  // The definition that `name`, used in `module` as unit `unit` holds it, stands for: the
  // last definition of it in that unit, else the last one of the module that the unit
  // imports it from, else the module's last one in any unit, else the last one read. None
  // when no file defines it.
  std::optional<std::size_t> find(std::string_view name, std::string_view module, std::uint32_t unit) const;
  // The module that unit `unit` imports `name` from, if it does.
  std::optional<std::string_view> imported_from(std::uint32_t unit, std::string_view name) const {
    const auto it = imports_.find({unit, name});
    if (it == imports_.end()) return std::nullopt;
    return it->second;
  }
  // Every definition of `name`, in reading order (empty when none).
  std::vector<std::size_t> all(std::string_view name) const;
  // True when definition `d` is the first of two or more of its name.
  bool is_first_of_several(std::size_t d) const {
    return previous_[d] == 0 && last(scan_.definitions[d].name) != d + 1;
  }

 private:
  // The last definition of `name` (index + 1), 0 when none.
  std::uint32_t last(std::string_view name) const;
  // The last definition of `name` in `module`, if any.
  std::optional<std::size_t> last_in(std::string_view module, std::string_view name) const;
  // The last definition of `name` in unit `unit`, if any.
  std::optional<std::size_t> last_in_unit(std::uint32_t unit, std::string_view name) const;

  struct PairHash {
    std::size_t operator()(const std::pair<std::uint32_t, std::string_view>& p) const {
      return mib_mix_hash(std::hash<std::string_view>()(p.second), p.first);
    }
  };
  const MibScan& scan_;
  // Open addressing tables (twice as many slots as definitions): index + 1 of the last
  // definition of a name, of a name in a module, and of a name in a unit; 0 for a free slot.
  std::vector<std::uint32_t> by_name_;
  std::vector<std::uint32_t> by_module_name_;
  std::vector<std::uint32_t> by_unit_name_;
  std::size_t mask_ = 0;
  // Per definition: index + 1 of the previous definition of the same name, 0 for none.
  std::vector<std::uint32_t> previous_;
  std::unordered_map<std::pair<std::uint32_t, std::string_view>, std::string_view, PairHash>
      imports_;  // (unit, name) -> module it comes from
};

// The outcome of resolving every definition of a scan.
struct MibResolution {
  // Per definition: its OID, kept in the arena given; a view without data when not resolved.
  std::vector<std::string_view> oid;
  bool resolved(std::size_t d) const { return oid[d].data() != nullptr; }
  // Per definition: the definition its parent name stood for (none for a root, no parent or
  // a parent defined nowhere).
  std::vector<std::optional<std::size_t>> parent_definition;
  // Per definition not resolved: why.
  std::vector<MibUnresolvedCause> cause;
  // The definitions left unresolved because their OID would be longer than kMaxOidLength,
  // with the number of sub-identifiers it would have.
  std::unordered_map<std::size_t, std::size_t> too_long;
};

// Resolves every definition, keeping the OIDs in `texts`. Each definition is resolved once
// (memoised), so a definition whose parent is known costs one lookup.
MibResolution resolve_definitions(const MibScan& scan, const MibNameScope& scope, TextArena& texts);

}  // namespace hv::mib
