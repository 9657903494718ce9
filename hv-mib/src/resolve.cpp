#include "resolve.hpp"

namespace hv::mib {

MibNameScope::MibNameScope(const MibScan& scan) : scan_(scan) {
  by_name_.reserve(scan.definitions.size());
  for (std::size_t i = 0; i < scan.definitions.size(); ++i) {
    by_name_[scan.definitions[i].name].push_back(i);
  }
  imports_.reserve(scan.imports.size());
  for (const MibImport& import : scan.imports) {
    imports_[{import.module, import.name}] = import.from;
  }
}

const std::vector<std::size_t>& MibNameScope::all(std::string_view name) const {
  static const std::vector<std::size_t> none;
  const auto it = by_name_.find(name);
  return it == by_name_.end() ? none : it->second;
}

std::optional<std::size_t> MibNameScope::find(std::string_view name, std::string_view module) const {
  const auto it = by_name_.find(name);
  if (it == by_name_.end()) return std::nullopt;
  const std::vector<std::size_t>& defs = it->second;
  auto last_in = [&](std::string_view m) -> std::optional<std::size_t> {
    for (auto d = defs.rbegin(); d != defs.rend(); ++d) {
      if (scan_.definitions[*d].module == m) return *d;
    }
    return std::nullopt;
  };
  if (defs.size() > 1) {
    if (const auto own = last_in(module)) return own;
    if (const auto from = imports_.find({module, name}); from != imports_.end()) {
      if (const auto imported = last_in(from->second)) return imported;
    }
  }
  return defs.back();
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
