// MIB module texts ("file\x01file\x01...") read together, with descriptions kept as texts and
// as places; the objects of both reads, their order and the places are checked, and the
// objects are selected and written as SNMP options by the names read (and one by its OID).
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "driver.hpp"
#include "hv/core/error.hpp"
#include "hv/mib/reader.hpp"
#include "hv/mib/select.hpp"
#include "hv/mib/snmp_options.hpp"

namespace {

using hv::mib::MibKind;
using hv::mib::MibObject;

// The objects chosen, one "name oid" line each.
std::string selection_text(const std::vector<const MibObject*>& objects) {
  std::string out;
  for (const MibObject* o : objects) out.append(o->name).append(" ").append(o->oid).append("\n");
  return out;
}

// The selection made the plain way: every object tested against every OID named.
std::vector<const MibObject*> reference_selection(const hv::mib::MibSet& set, const std::vector<std::string>& names) {
  std::vector<std::string_view> anchors;
  for (const auto& matches : hv::mib::find_requested_objects(set, names)) anchors.push_back(matches.front()->oid);
  std::vector<const MibObject*> out;
  for (const MibObject& o : set.objects) {
    if (std::any_of(anchors.begin(), anchors.end(), [&](std::string_view b) { return hv::mib::oid_at_or_below(o.oid, b); })) {
      out.push_back(&o);
    }
  }
  return out;
}

bool excluded(const MibObject& o) {
  return o.access && (*o.access == "not-accessible" || *o.access == "accessible-for-notify");
}

// The objects whose name stands for another definition of their module, found the plain way:
// of the objects of one name and module, those of the first file, and of these the one defined
// last, stands for the name.
std::set<const MibObject*> passed_over_objects(const hv::mib::MibSet& set) {
  std::map<std::pair<std::string_view, std::string_view>, const MibObject*> standing;
  for (const MibObject& d : set.objects) {
    const MibObject*& s = standing.try_emplace({d.name, d.module}, &d).first->second;
    if (d.file < s->file || (d.file == s->file && d.position > s->position)) s = &d;
  }
  std::set<const MibObject*> out;
  for (const MibObject& d : set.objects) {
    if (standing.at({d.name, d.module})->oid != d.oid) out.insert(&d);
  }
  return out;
}

using Key = std::pair<std::string_view, std::string_view>;
struct Plan {
  std::vector<const MibObject*> scalars;
  std::map<std::string_view, std::string_view> scalars_named;  // name to the OID of the first scalar named
  std::map<Key, std::set<std::string_view>> tables;  // columns named; empty: every column
  std::set<Key> tables_named;  // named themselves, or through their row or a column
  std::map<Key, std::map<std::string_view, std::string_view>> chosen;  // per table, column name to the OID named first
  std::map<Key, std::set<const MibObject*>> columns_named;
  std::set<const MibObject*> passed_over;  // passed_over_objects
};

// The plan made the plain way: each request applied in turn, scanning the whole list. A node
// brings only what the names below it stand for.
Plan reference_plan(const hv::mib::MibSet& set, const std::vector<std::string>& names) {
  Plan plan;
  plan.passed_over = passed_over_objects(set);
  auto table_of = [&](const MibObject& o) -> const MibObject* {
    for (const MibObject& t : set.objects) {
      if (t.kind == MibKind::Table && hv::mib::oid_at_or_below(o.oid, t.oid)) return &t;
    }
    return nullptr;
  };
  for (const auto& matches : hv::mib::find_requested_objects(set, names)) {
    const MibObject& o = *matches.back();
    if (o.kind == MibKind::Node) {
      for (const MibObject& b : set.objects) {
        if (!hv::mib::oid_at_or_below(b.oid, o.oid) || plan.passed_over.contains(&b)) continue;
        if (b.kind == MibKind::Table) plan.tables[{b.name, b.oid}].clear();
        if (b.kind == MibKind::Scalar && !excluded(b)) plan.scalars.push_back(&b);
      }
    } else if (o.kind == MibKind::Scalar) {
      plan.scalars.push_back(&o);
      plan.scalars_named.try_emplace(o.name, o.oid);
    } else if (o.kind == MibKind::Table) {
      plan.tables[{o.name, o.oid}].clear();
      plan.tables_named.insert({o.name, o.oid});
    } else if (const MibObject* t = o.kind == MibKind::Row || o.kind == MibKind::Column ? table_of(o) : nullptr) {
      const Key key{t->name, t->oid};
      auto& columns = plan.tables[key];
      plan.tables_named.insert(key);
      if (o.kind == MibKind::Row) columns.clear();
      if (o.kind == MibKind::Column) {
        columns.insert(o.name);
        plan.chosen[key].try_emplace(o.name, o.oid);
        plan.columns_named[key].insert(&o);
      }
    }
  }
  return plan;
}

// The table of the list whose plan entry the options hold for `name`: of the tables planned
// under it, the first of the list (smallest address) that a request named, else the first.
const MibObject* first_table_named(const hv::mib::MibSet& set, const Plan& plan, std::string_view name) {
  for (const bool named_only : {true, false}) {
    for (const MibObject& t : set.objects) {
      if (t.kind != MibKind::Table || t.name != name || !plan.tables.contains({t.name, t.oid})) continue;
      if (!named_only || plan.tables_named.contains({t.name, t.oid})) return &t;
    }
  }
  return nullptr;
}

// Whether an SNMP request carries `oid`, told from its numbers: 2 to 128, the first at most 2
// and, under 0 or 1, the second below 40.
bool carried(const std::string& oid) {
  std::vector<std::uint64_t> arcs;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = std::min(oid.find('.', start), oid.size());
    const std::string part = oid.substr(start, dot - start);
    if (part.empty() || part.size() > 10 || part.find_first_not_of("0123456789") != std::string::npos) return false;
    arcs.push_back(std::stoull(part));
    if (dot == oid.size()) break;
    start = dot + 1;
  }
  return arcs.size() >= 2 && arcs.size() <= 128 && arcs[0] <= 2 && (arcs[0] == 2 || arcs[1] < 40);
}

// The options written from the plain plan, every column tested against every table; one
// field, table, and field of a table, per name, one named itself kept over one a node brought.
std::string reference_snmp_tables(const hv::mib::MibSet& set, const std::vector<std::string>& names) {
  const Plan plan = reference_plan(set, names);
  std::string out;
  std::set<std::string_view> written;
  for (const MibObject* s : plan.scalars) {
    if (!carried(std::string(s->oid) + ".0")) continue;
    // A scalar named stays over one of its name that a node brought.
    if (const auto named = plan.scalars_named.find(s->name); named != plan.scalars_named.end() && named->second != s->oid) {
      continue;
    }
    if (written.insert(s->name).second) {
      hv::mib::write_snmp_field(out, "[[spec.instances.\"inputs.snmp\".options.field]]", *s, true, false);
    }
  }
  for (const auto& [key, columns] : plan.tables) {
    if (first_table_named(set, plan, key.first)->oid != key.second) continue;
    out.append("[[spec.instances.\"inputs.snmp\".options.table]]\nname = ").append(hv::mib::quote_toml_string(key.first));
    out.append("\nindex_as_tag = true\n# ").append(key.second).append(key.second.empty() ? "" : " ");
    out.append("(no oid: only the fields below are polled)\n\n");
    std::set<std::string_view> columns_written;
    // Of the columns of one name, the one at the OID named first, else the first.
    std::map<std::string_view, std::string_view> chosen = plan.chosen.contains(key) ? plan.chosen.at(key)
                                                                                     : std::map<std::string_view, std::string_view>{};
    const std::set<const MibObject*> named = plan.columns_named.contains(key) ? plan.columns_named.at(key)
                                                                               : std::set<const MibObject*>{};
    for (const MibObject& c : set.objects) {
      if (c.kind != MibKind::Column || excluded(c) || !hv::mib::oid_at_or_below(c.oid, key.second)) continue;
      if (!columns.empty() && !columns.contains(c.name)) continue;
      // A column another definition of its name stands for is polled only where it was named.
      if (plan.passed_over.contains(&c) && !named.contains(&c)) continue;
      if (!carried(std::string(c.oid))) continue;
      if (chosen.try_emplace(c.name, c.oid).first->second != c.oid) continue;
      if (columns_written.insert(c.name).second) {
        hv::mib::write_snmp_field(out, "[[spec.instances.\"inputs.snmp\".options.table.field]]", c, false, true);
      }
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input = hv::fuzz::text_of(data, size);
  std::vector<std::string_view> files;
  for (;;) {
    const std::size_t cut = input.find('\x01');
    files.push_back(input.substr(0, cut));
    if (cut == std::string_view::npos) break;
    input.remove_prefix(cut + 1);
  }
  hv::mib::MibReader texts;
  hv::mib::MibReader places({.descriptions = hv::mib::MibReader::Descriptions::Place});
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string name = "f" + std::to_string(i) + ".mib";
    texts.add(name, files[i]);
    places.add(name, files[i]);
  }
  const hv::mib::MibSet a = texts.finish();
  const hv::mib::MibSet b = places.finish();
  hv::fuzz::require(a.objects.size() == b.objects.size() && b.description_places.size() == b.objects.size(),
                    "both reads give the same objects, each with its place");
  for (std::size_t i = 0; i < a.objects.size(); ++i) {
    const hv::mib::MibObject& o = b.objects[i];
    hv::fuzz::require(a.objects[i].name == o.name && a.objects[i].oid == o.oid, "both reads give one order");
    hv::fuzz::require(i == 0 || !hv::mib::mib_object_order(b.objects[i], b.objects[i - 1]), "objects are sorted");
    const hv::mib::MibTextPlace& place = b.description_places[i];
    hv::fuzz::require(place.present() == a.objects[i].description.has_value() && !o.description,
                      "a description is a place exactly where it is a text");
    if (place.present()) {
      const std::string_view file = files.at(place.file);
      hv::fuzz::require(place.offset >= 1 && place.offset <= file.size() && place.length <= file.size() - place.offset &&
                            file[place.offset - 1] == '"',
                        "a place is the inside of a string of its file");
    }
  }
  std::vector<std::string> names;
  for (std::size_t i = 0; i < a.objects.size() && names.size() < 6; i += 1 + a.objects.size() / 6) {
    names.emplace_back(a.objects[i].name);
  }
  // And one object by its OID, as other tools write it.
  if (!a.objects.empty() && !a.objects[size % a.objects.size()].oid.empty()) {
    names.push_back("." + std::string(a.objects[size % a.objects.size()].oid));
  }
  std::string selected, options;
  try {
    selected = selection_text(hv::mib::select_mib_objects(a, names));
    options = hv::mib::write_snmp_tables(a, names, "inputs.snmp");
  } catch (const hv::Error&) {
    // A name that two modules place at different OIDs is refused.
    return 0;
  }
  hv::fuzz::require(selected == selection_text(reference_selection(a, names)),
                    "the selection by runs of the list is the one object by object");
  hv::fuzz::require(options == reference_snmp_tables(a, names), "the options planned by OID are those planned by scanning");
  return 0;
}
