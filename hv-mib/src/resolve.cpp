#include "resolve.hpp"

#include <algorithm>

namespace hv::mib {

namespace {

// The slot of an open-addressing table that holds the definition `same` accepts, or the free
// slot where it would go. Slots hold a definition's index + 1, 0 when free.
template <class Same>
std::size_t probe(const std::vector<std::uint32_t>& slots, std::size_t mask, std::size_t hash, Same same) {
  std::size_t slot = hash & mask;
  while (slots[slot] != 0 && !same(slots[slot] - 1)) slot = (slot + 1) & mask;
  return slot;
}

std::size_t pair_hash(std::string_view module, std::string_view name) {
  const std::hash<std::string_view> h;
  return h(module) * 31 + h(name);
}

}  // namespace

MibNameScope::MibNameScope(const MibScan& scan) : scan_(scan) {
  const std::size_t n = scan.definitions.size();
  std::size_t size = 16;
  while (size < 2 * n) size *= 2;
  by_name_.assign(size, 0);
  by_module_name_.assign(size, 0);
  mask_ = size - 1;
  previous_.assign(n, 0);
  const std::hash<std::string_view> hash;
  for (std::size_t d = 0; d < n; ++d) {
    const MibDefinition& def = scan.definitions[d];
    const auto index = static_cast<std::uint32_t>(d + 1);
    const std::size_t slot = probe(by_name_, mask_, hash(def.name),
                                   [&](std::size_t e) { return scan.definitions[e].name == def.name; });
    previous_[d] = by_name_[slot];
    by_name_[slot] = index;
    by_module_name_[probe(by_module_name_, mask_, pair_hash(def.module, def.name), [&](std::size_t e) {
      return scan.definitions[e].name == def.name && scan.definitions[e].module == def.module;
    })] = index;
  }
  imports_.reserve(scan.imports.size());
  for (const MibImport& import : scan.imports) {
    imports_[{import.module, import.name}] = import.from;
  }
}

std::uint32_t MibNameScope::last(std::string_view name) const {
  return by_name_[probe(by_name_, mask_, std::hash<std::string_view>()(name),
                        [&](std::size_t e) { return scan_.definitions[e].name == name; })];
}

std::optional<std::size_t> MibNameScope::last_in(std::string_view module, std::string_view name) const {
  const std::uint32_t d = by_module_name_[probe(by_module_name_, mask_, pair_hash(module, name), [&](std::size_t e) {
    return scan_.definitions[e].name == name && scan_.definitions[e].module == module;
  })];
  if (d == 0) return std::nullopt;
  return d - 1;
}

std::vector<std::size_t> MibNameScope::all(std::string_view name) const {
  std::vector<std::size_t> out;
  for (std::uint32_t d = last(name); d != 0; d = previous_[d - 1]) out.push_back(d - 1);
  std::reverse(out.begin(), out.end());
  return out;
}

std::optional<std::size_t> MibNameScope::find(std::string_view name, std::string_view module) const {
  const std::uint32_t head = last(name);
  if (head == 0) return std::nullopt;
  if (previous_[head - 1] != 0) {  // several definitions: the module's own, then its import's
    if (const auto own = last_in(module, name)) return own;
    if (const auto from = imports_.find({module, name}); from != imports_.end()) {
      if (const auto imported = last_in(from->second, name)) return imported;
    }
  }
  return head - 1;
}

namespace {

class Resolver {
 public:
  Resolver(const MibScan& scan, const MibNameScope& scope) : scan_(scan), scope_(scope) {
    const std::size_t n = scan.definitions.size();
    state_.assign(n, State::Open);
    length_.assign(n, 0);
    out_.oid.resize(n);
    out_.parent_definition.resize(n);
  }

  MibResolution run() {
    for (std::size_t d = 0; d < scan_.definitions.size(); ++d) resolve(d, 0);
    return std::move(out_);
  }

 private:
  enum class State : std::uint8_t { Open, Found, NotFound };

  // The OID of definition `d`, reached after `depth` parent links. Recursion is bounded by
  // kMaxParentDepth.
  const std::optional<std::string>& resolve(std::size_t d, int depth) {
    if (state_[d] != State::Open) return out_.oid[d];
    const MibDefinition& def = scan_.definitions[d];
    std::optional<std::string> oid;
    std::size_t length = 0;  // sub-identifiers of the base
    if (!def.value.bad_arc) {
      if (!def.value.parent) {
        oid.emplace();
      } else if (depth < kMaxParentDepth) {
        if (const auto p = scope_.find(*def.value.parent, def.module)) {
          out_.parent_definition[d] = *p;
          if (const auto& base = resolve(*p, depth + 1)) {
            oid = *base;
            length = length_[*p];
          }
        } else if (const auto root = mib_root_oid(*def.value.parent)) {
          oid.emplace(*root);
          length = static_cast<std::size_t>(std::count(root->begin(), root->end(), '.')) + 1;
        }
      }
      if (oid && length + def.value.arcs.size() > kMaxOidLength) {
        out_.too_long.emplace(d, length + def.value.arcs.size());
        oid.reset();
      }
      if (oid) {
        length += def.value.arcs.size();
        for (const std::uint32_t arc : def.value.arcs) {
          if (!oid->empty()) oid->push_back('.');
          oid->append(std::to_string(arc));
        }
      }
    }
    state_[d] = oid ? State::Found : State::NotFound;
    length_[d] = static_cast<std::uint8_t>(length);
    out_.oid[d] = std::move(oid);
    return out_.oid[d];
  }

  const MibScan& scan_;
  const MibNameScope& scope_;
  std::vector<State> state_;
  std::vector<std::uint8_t> length_;  // sub-identifiers of each resolved OID
  MibResolution out_;
};

}  // namespace

MibResolution resolve_definitions(const MibScan& scan, const MibNameScope& scope) {
  return Resolver(scan, scope).run();
}

}  // namespace hv::mib
