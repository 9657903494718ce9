// OID resolution: each definition's value followed through its parents to a numeric OID.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "scan.hpp"

namespace hv::mib {

// A parent chain is followed through at most this many links; a definition reached deeper
// that itself has a parent is not resolved. This also ends every cycle.
inline constexpr int kMaxParentDepth = 64;

// The definitions of one read by name, with the import lists: where a name used in a module
// is defined.
class MibNameScope {
 public:
  explicit MibNameScope(const MibScan& scan);

  // The definition that `name`, used in `module`, stands for: the module's own last
  // definition of it, else the last one of the module it is imported from, else the last one
  // read. None when no file defines it.
  std::optional<std::size_t> find(std::string_view name, std::string_view module) const;
  // Every definition of `name`, in reading order (empty when none).
  const std::vector<std::size_t>& all(std::string_view name) const;

 private:
  struct PairHash {
    std::size_t operator()(const std::pair<std::string_view, std::string_view>& p) const {
      const std::hash<std::string_view> h;
      return h(p.first) * 31 + h(p.second);
    }
  };
  const MibScan& scan_;
  std::unordered_map<std::string_view, std::vector<std::size_t>> by_name_;
  std::unordered_map<std::pair<std::string_view, std::string_view>, std::string_view, PairHash>
      imports_;  // (module, name) -> module it comes from
};

// The outcome of resolving every definition of a scan.
struct MibResolution {
  std::vector<std::optional<std::string>> oid;  // per definition; none when not resolved
  // Per definition: the definition its parent name stood for (none for a root, no parent or
  // a parent defined nowhere).
  std::vector<std::optional<std::size_t>> parent_definition;
};

// Resolves every definition. `resolve_oid` of each is memoised, so a name costs one lookup
// per link once its parent is known.
MibResolution resolve_definitions(const MibScan& scan, const MibNameScope& scope);

}  // namespace hv::mib
