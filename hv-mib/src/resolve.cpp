#include "resolve.hpp"

#include <algorithm>

namespace hv::mib {

MibNameScope::MibNameScope(const MibScan& scan) : scan_(scan) {
  const std::size_t n = scan.definitions.size();
  std::size_t size = 16;
  while (size < 2 * n) size *= 2;
  slots_.assign(size, 0);
  mask_ = size - 1;
  previous_.assign(n, 0);
  const std::hash<std::string_view> hash;
  for (std::size_t d = 0; d < n; ++d) {
    const std::string_view name = scan.definitions[d].name;
    std::size_t slot = hash(name) & mask_;
    while (slots_[slot] != 0 && scan.definitions[slots_[slot] - 1].name != name) slot = (slot + 1) & mask_;
    previous_[d] = slots_[slot];
    slots_[slot] = static_cast<std::uint32_t>(d + 1);
  }
  imports_.reserve(scan.imports.size());
  for (const MibImport& import : scan.imports) {
    imports_[{import.module, import.name}] = import.from;
  }
}

std::uint32_t MibNameScope::last(std::string_view name) const {
  std::size_t slot = std::hash<std::string_view>()(name) & mask_;
  while (slots_[slot] != 0) {
    if (scan_.definitions[slots_[slot] - 1].name == name) return slots_[slot];
    slot = (slot + 1) & mask_;
  }
  return 0;
}

std::optional<std::size_t> MibNameScope::last_in(std::uint32_t head, std::string_view module) const {
  for (std::uint32_t d = head; d != 0; d = previous_[d - 1]) {
    if (scan_.definitions[d - 1].module == module) return d - 1;
  }
  return std::nullopt;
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
    if (const auto own = last_in(head, module)) return own;
    if (const auto from = imports_.find({module, name}); from != imports_.end()) {
      if (const auto imported = last_in(head, from->second)) return imported;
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
    if (!def.value.bad_arc) {
      if (!def.value.parent) {
        oid.emplace();
      } else if (depth < kMaxParentDepth) {
        if (const auto p = scope_.find(*def.value.parent, def.module)) {
          out_.parent_definition[d] = *p;
          if (const auto& base = resolve(*p, depth + 1)) oid = *base;
        } else if (const auto root = mib_root_oid(*def.value.parent)) {
          oid.emplace(*root);
        }
      }
      if (oid) {
        for (const std::uint32_t arc : def.value.arcs) {
          if (!oid->empty()) oid->push_back('.');
          oid->append(std::to_string(arc));
        }
      }
    }
    state_[d] = oid ? State::Found : State::NotFound;
    out_.oid[d] = std::move(oid);
    return out_.oid[d];
  }

  const MibScan& scan_;
  const MibNameScope& scope_;
  std::vector<State> state_;
  MibResolution out_;
};

}  // namespace

MibResolution resolve_definitions(const MibScan& scan, const MibNameScope& scope) {
  return Resolver(scan, scope).run();
}

}  // namespace hv::mib
