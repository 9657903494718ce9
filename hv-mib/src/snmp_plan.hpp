// What the SNMP options for requested MIB objects hold, decided before anything is written:
// the scalars to poll and the tables, each with the columns named (write_snmp_tables).
#pragma once

#include <map>
#include <set>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "hv/mib/select.hpp"
#include "hv/mib/types.hpp"

namespace hv::mib {

// An object as the options tell it: its name and its OID.
using SnmpObjectKey = std::pair<std::string_view, std::string_view>;
inline SnmpObjectKey snmp_key_of(const MibObject& o) { return {o.name, o.oid}; }

// True for an object whose access keeps it out of the options (not-accessible,
// accessible-for-notify).
bool snmp_excluded_by_access(const MibObject& o);

struct SnmpTablePlan {
  const MibObject* table = nullptr;
  std::set<std::string_view> columns;    // empty: every column
  // The columns named, in request order, whether or not the table was brought whole since:
  // where the table holds two columns of one name (two modules placing it apart), the one
  // named first is the one written.
  std::vector<const MibObject*> named;
  // Whether a request named the table itself, its row or one of its columns: of tables of one
  // name, one named is kept over one a node brought.
  bool requested = false;
  std::vector<const MibObject*> fields;  // the columns to write, in list order (filled later)
};

struct SnmpPlan {
  // The scalars in the order the requests bring them, one brought twice listed twice (the
  // writer keeps the first of each name).
  std::vector<const MibObject*> scalars;
  // The scalars requested themselves (by name or OID), in request order: of scalars of one
  // name, the first of these is kept over one a node brought, whatever the order of requests.
  std::vector<const MibObject*> named_scalars;
  // By table name (bytes), then OID: tables of one name that two modules place at different
  // OIDs are planned apart (the writer keeps the first in list order).
  std::map<SnmpObjectKey, SnmpTablePlan> tables;
  // The scalars and tables below a requested node that are left out as their name stands for
  // another definition of their module (MibNameDefinitions), in the order met; none that a
  // request names itself (its OID is what the note on it tells to give).
  std::vector<const MibObject*> passed_over;
};

// The plan for `requested` (find_requested_objects's answer; the last object of each entry
// stands for its name), with each object looked up by OID in `objects`, the set's list, never
// tested against every request. Requests act in order: a node brings the tables and the
// accessible scalars below it, a scalar itself, a table or a row its whole table, a column
// narrows its table to the columns named since the table was last brought whole. What a node
// brings is what its names stand for (`names`): a definition passed over is left out.
SnmpPlan plan_snmp_options(std::span<const MibObject> objects,
                           const std::vector<std::vector<const MibObject*>>& requested,
                           const MibNameDefinitions& names);

}  // namespace hv::mib
