#include "snmp_plan.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "hv/mib/select.hpp"

namespace hv::mib {

bool snmp_excluded_by_access(const MibObject& o) {
  return o.access && (*o.access == "not-accessible" || *o.access == "accessible-for-notify");
}

namespace {

// Calls `each` with every OID at or above `oid` that oid_at_or_below accepts, the shortest
// first (the OID itself last), until it returns true.
template <class Each>
void for_oid_and_above(std::string_view oid, Each each) {
  for (std::size_t dot = oid.find('.'); dot != std::string_view::npos; dot = oid.find('.', dot + 1)) {
    if (each(oid.substr(0, dot))) return;
  }
  each(oid);
}

// What the requests did to one table: the last request that brought it whole (none: -1), the
// columns named, with the request that named each, and whether a request named the table, its
// row or a column (not only a node above it).
struct TableRequests {
  const MibObject* table = nullptr;
  std::int64_t whole = -1;
  bool requested = false;
  std::vector<std::pair<std::int64_t, const MibObject*>> columns;
};

class Planner {
 public:
  Planner(std::span<const MibObject> objects, const MibNameDefinitions& names)
      : objects_(objects), names_(names), scanned_(objects.size(), 0) {
    for (const MibObject& o : objects) {
      if (o.kind == MibKind::Table) first_table_at_.try_emplace(o.oid, &o);
    }
  }

  void request(std::int64_t i, const MibObject& o) {
    switch (o.kind) {
      case MibKind::Node:
        node_at_[o.oid] = i;
        add_scalars_below(o);
        break;
      case MibKind::Scalar:
        plan_.scalars.push_back(&o);
        plan_.named_scalars.push_back(&o);
        named_.insert(snmp_key_of(o));
        break;
      case MibKind::Table:
        whole(o, i).requested = true;
        break;
      case MibKind::Row:
        if (const MibObject* t = table_of(o)) whole(*t, i).requested = true;
        break;
      case MibKind::Column:
        if (const MibObject* t = table_of(o)) {
          TableRequests& r = requests_of(*t);
          r.columns.emplace_back(i, &o);
          r.requested = true;
        }
        break;
      case MibKind::Notification:
      case MibKind::Conformance:
        break;
    }
  }

  SnmpPlan finish() {
    // Each table below a requested node is whole from the last such request on.
    if (!node_at_.empty()) {
      for (const MibObject& t : objects_) {
        if (t.kind != MibKind::Table) continue;
        for_oid_and_above(t.oid, [&](std::string_view above) {
          const auto it = node_at_.find(above);
          if (it == node_at_.end()) return false;
          if (names_.passed_over(t)) {
            plan_.passed_over.push_back(&t);
            return true;
          }
          whole(t, it->second);
          return false;
        });
      }
    }
    for (auto& [key, r] : tables_) {
      SnmpTablePlan& entry = plan_.tables[key];
      entry.table = r.table;
      entry.requested = r.requested;
      if (r.requested) named_.insert(key);
      for (const auto& [i, column] : r.columns) {
        if (i > r.whole) entry.columns.insert(column->name);
        entry.named.push_back(column);
      }
    }
    std::erase_if(plan_.passed_over, [&](const MibObject* o) { return named_.contains(snmp_key_of(*o)); });
    return std::move(plan_);
  }

 private:
  TableRequests& requests_of(const MibObject& t) {
    TableRequests& r = tables_[snmp_key_of(t)];
    // Of one table read twice, the first in list order stands for both.
    if (r.table == nullptr || &t < r.table) r.table = &t;
    return r;
  }
  TableRequests& whole(const MibObject& t, std::int64_t i) {
    TableRequests& r = requests_of(t);
    r.whole = std::max(r.whole, i);
    return r;
  }

  // The table below which `o` lies: the first table in list order at or above its OID.
  const MibObject* table_of(const MibObject& o) const {
    const MibObject* found = nullptr;
    for_oid_and_above(o.oid, [&](std::string_view above) {
      if (const auto it = first_table_at_.find(above); it != first_table_at_.end()) found = it->second;
      return found != nullptr;
    });
    return found;
  }

  // The accessible scalars at or below node `o`, in list order. A run of the list already
  // gone through is passed over: each object is looked at once whatever the requests.
  void add_scalars_below(const MibObject& o) {
    const std::span<const MibObject> run = mib_objects_at_or_below(objects_, o.oid);
    if (run.empty()) return;
    const auto begin = static_cast<std::size_t>(run.data() - objects_.data());
    const std::size_t end = begin + run.size();
    // A run whose first object was gone through lies within one gone through.
    if (scanned_[begin] != 0) return;
    for (std::size_t i = begin; i < end;) {
      if (scanned_[i] != 0) {  // the start of a run gone through, within this one: its end
        i = scanned_[i];
        continue;
      }
      const MibObject& below = objects_[i];
      if (below.kind == MibKind::Scalar && !snmp_excluded_by_access(below)) {
        (names_.passed_over(below) ? plan_.passed_over : plan_.scalars).push_back(&below);
      }
      scanned_[i] = static_cast<std::uint32_t>(i + 1);
      ++i;
    }
    scanned_[begin] = static_cast<std::uint32_t>(end);
  }

  std::span<const MibObject> objects_;
  const MibNameDefinitions& names_;
  // Per object: 0 when no node's run went through it, else where to go on from it (past the
  // run it begins, or past itself).
  std::vector<std::uint32_t> scanned_;
  std::unordered_map<std::string_view, const MibObject*> first_table_at_;
  std::unordered_map<std::string_view, std::int64_t> node_at_;  // the last request of a node at an OID
  std::map<SnmpObjectKey, TableRequests> tables_;
  std::set<SnmpObjectKey> named_;  // the scalars and tables a request names itself
  SnmpPlan plan_;
};

}  // namespace

SnmpPlan plan_snmp_options(std::span<const MibObject> objects,
                           const std::vector<std::vector<const MibObject*>>& requested,
                           const MibNameDefinitions& names) {
  Planner planner(objects, names);
  for (std::size_t i = 0; i < requested.size(); ++i) {
    planner.request(static_cast<std::int64_t>(i), *requested[i].back());
  }
  return planner.finish();
}

}  // namespace hv::mib
