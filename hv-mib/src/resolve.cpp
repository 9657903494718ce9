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
  return mib_mix_hash(h(module), h(name));
}

std::size_t unit_hash(std::uint32_t unit, std::string_view name) {
  return mib_mix_hash(std::hash<std::string_view>()(name), unit);
}

}  // namespace

MibNameScope::MibNameScope(const MibScan& scan) : scan_(scan) {
  const std::size_t n = scan.definitions.size();
  std::size_t size = 16;
  while (size < 2 * n) size *= 2;
  by_name_.assign(size, 0);
  by_module_name_.assign(size, 0);
  by_unit_name_.assign(size, 0);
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
    by_unit_name_[probe(by_unit_name_, mask_, unit_hash(def.unit, def.name), [&](std::size_t e) {
      return scan.definitions[e].unit == def.unit && scan.definitions[e].name == def.name;
    })] = index;
  }
  imports_.reserve(scan.imports.size());
  for (const MibImport& import : scan.imports) {
    imports_[{import.unit, import.name}] = import.from;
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

std::optional<std::size_t> MibNameScope::last_in_unit(std::uint32_t unit, std::string_view name) const {
  const std::uint32_t d = by_unit_name_[probe(by_unit_name_, mask_, unit_hash(unit, name), [&](std::size_t e) {
    return scan_.definitions[e].unit == unit && scan_.definitions[e].name == name;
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

std::optional<std::size_t> MibNameScope::find(std::string_view name, std::string_view module,
                                              std::uint32_t unit) const {
  const std::uint32_t head = last(name);
  if (head == 0) return std::nullopt;
  if (previous_[head - 1] != 0) {
    // Several definitions: the unit's own, then its import's, then the module's own in
    // another unit (two files, or two stretches of one, may hold one module name).
    if (const auto own = last_in_unit(unit, name)) return own;
    if (const auto from = imported_from(unit, name)) {
      if (const auto imported = last_in(*from, name)) return imported;
    }
    if (const auto own = last_in(module, name)) return own;
  }
  return head - 1;
}

namespace {

class Resolver {
 public:
  Resolver(const MibScan& scan, const MibNameScope& scope, TextArena& texts)
      : scan_(scan), scope_(scope), texts_(texts) {
    const std::size_t n = scan.definitions.size();
    state_.assign(n, State::Open);
    length_.assign(n, 0);
    out_.oid.resize(n);
    out_.parent_definition.resize(n);
    out_.cause.assign(n, MibUnresolvedCause::ParentUndefined);
  }

  MibResolution run() {
    for (std::size_t d = 0; d < scan_.definitions.size(); ++d) resolve(d, 0);
    return std::move(out_);
  }

 private:
  enum class State : std::uint8_t { Open, Resolving, Done };

  // The OID of definition `d` (a view without data when it does not resolve), reached after
  // `depth` parent links. Recursion is bounded by kMaxParentDepth.
  std::string_view resolve(std::size_t d, int depth) {
    if (state_[d] == State::Resolving) {
      // Back at a definition whose resolution is under way: the chain is a cycle, and every
      // definition from here up to that one is in it.
      if (!cycle_head_) cycle_head_ = d;
      return {};
    }
    if (state_[d] == State::Done) return out_.oid[d];
    state_[d] = State::Resolving;
    const MibDefinition& def = scan_.definitions[d];
    std::optional<std::string_view> base;
    MibUnresolvedCause cause = MibUnresolvedCause::ParentUndefined;
    std::size_t length = 0;  // sub-identifiers of the base
    if (def.value.bad_arc) {
      cause = MibUnresolvedCause::BadArc;
    } else if (!def.value.parent) {
      base.emplace();
    } else if (const auto p = scope_.find(*def.value.parent, def.module, def.unit)) {
      out_.parent_definition[d] = *p;
      if (depth >= kMaxParentDepth) {
        cause = MibUnresolvedCause::TooDeep;
      } else if (const std::string_view oid = resolve(*p, depth + 1); oid.data() != nullptr) {
        base = oid;
        length = length_[*p];
      } else {
        cause = cycle_head_ ? MibUnresolvedCause::Cycle : MibUnresolvedCause::ParentUnresolved;
        if (cycle_head_ == d) cycle_head_.reset();  // the definitions above are below the cycle
      }
    } else if (const auto root = mib_root_oid(*def.value.parent)) {
      if (depth >= kMaxParentDepth) {
        cause = MibUnresolvedCause::TooDeep;
      } else {
        base = *root;
        length = static_cast<std::size_t>(std::count(root->begin(), root->end(), '.')) + 1;
      }
    }
    if (base && length + def.value.arcs.size() > kMaxOidLength) {
      cause = MibUnresolvedCause::TooLong;
      out_.too_long.emplace(d, length + def.value.arcs.size());
      base.reset();
    }
    std::string_view oid;
    if (base) {
      if (def.value.arcs.empty()) {
        // The parent's OID or a root's as it is; never a view without data, even when empty.
        oid = base->data() != nullptr ? *base : texts_.keep({});
      } else {
        scratch_.assign(*base);
        for (const std::uint32_t arc : def.value.arcs) {
          if (!scratch_.empty()) scratch_.push_back('.');
          scratch_.append(std::to_string(arc));
        }
        oid = texts_.keep(scratch_);
      }
      length += def.value.arcs.size();
    }
    state_[d] = State::Done;
    length_[d] = static_cast<std::uint8_t>(length);
    out_.cause[d] = cause;
    out_.oid[d] = oid;
    return oid;
  }

  const MibScan& scan_;
  const MibNameScope& scope_;
  TextArena& texts_;
  std::vector<State> state_;
  std::vector<std::uint8_t> length_;  // sub-identifiers of each resolved OID
  std::optional<std::size_t> cycle_head_;  // while a cycle found is being unwound
  std::string scratch_;  // the OID being built
  MibResolution out_;
};

}  // namespace

MibResolution resolve_definitions(const MibScan& scan, const MibNameScope& scope, TextArena& texts) {
  return Resolver(scan, scope, texts).run();
}

}  // namespace hv::mib
