#include "hv/mib/snmp_options.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "hv/core/json.hpp"
#include "hv/core/text.hpp"
#include "hv/mib/select.hpp"
#include "snmp_plan.hpp"

namespace hv::mib {

namespace {

// The syntax text up to its first blank or "(".
std::string_view syntax_keyword(const MibObject& o) {
  if (!o.syntax) return {};
  const std::string_view s = *o.syntax;
  return s.substr(0, s.find_first_of(" ("));
}

// A text of the MIB for a comment line: every control character (C0, DEL, C1) becomes a
// space, so that a line feed in a UNITS or SYNTAX string cannot start a line of options.
void append_comment_text(std::string& out, std::string_view text) {
  std::size_t p = 0;
  while (p < text.size()) {
    const auto b = static_cast<unsigned char>(text[p]);
    if (b < 0x80) {
      out.push_back(b < 0x20 || b == 0x7F ? ' ' : static_cast<char>(b));
      ++p;
      continue;
    }
    const auto c = hv::core::decode_utf8(text, p);
    if (c.code >= 0x80 && c.code <= 0x9F) {
      out.push_back(' ');
    } else if (c.valid) {
      out.append(text, p, c.length);
    } else {
      hv::core::append_utf8(out, U'\uFFFD');
    }
    p += c.length;
  }
}

}  // namespace

std::string quote_toml_string(std::string_view text) {
  // A JSON string literal is a TOML basic string: the JSON text escapes DEL as well, which
  // TOML allows nowhere raw.
  return hv::core::json_string_text(text);
}

void write_snmp_field(std::string& out, std::string_view header, const MibObject& o,
                      bool scalar_suffix, bool tag_test) {
  out.append(header).push_back('\n');
  out.append("name = ").append(quote_toml_string(o.name)).push_back('\n');
  out.append("oid = ").append(quote_toml_string(scalar_suffix ? std::string(o.oid) + ".0" : std::string(o.oid)))
      .push_back('\n');
  const std::string_view keyword = syntax_keyword(o);
  if (tag_test && (keyword == "DisplayString" || keyword == "SnmpAdminString")) out.append("is_tag = true\n");
  // The SNMP library hands Telegraf an OCTET STRING as its octets and an IpAddress as dotted
  // text already: its conversions of octets are written only where the octets are an address.
  if (o.value_form == MibValueForm::HexOctets) out.append("conversion = \"hwaddr\"\n");
  if (o.value_form == MibValueForm::InetAddress) out.append("conversion = \"ipaddr\"\n");
  const bool has_syntax = o.syntax && !o.syntax->empty();
  if (has_syntax || o.units) {
    out.append("# ");
    if (has_syntax) append_comment_text(out, *o.syntax);
    if (has_syntax && o.units) out.append("; ");
    if (o.units) {
      out.append("units: ");
      append_comment_text(out, *o.units);
    }
    out.push_back('\n');
  }
  out.push_back('\n');
}

namespace {

// Keeps one object of each name in what the options hold: the one preferred (an object a
// request names itself, not one a node or a table above it brings) or else the first one
// offered stays, and another of its name is left out, so that Telegraf
// never gets two entries of one name, one of whose values would stand for the other's. One
// read twice (same name and OID) is the same object; one at another OID is noted in `notes`
// (when given), once.
class OnePerName {
 public:
  // `rule` begins each note: "the options hold one field per name", say.
  OnePerName(std::string rule, std::vector<std::string>* notes) : rule_(std::move(rule)), notes_(notes) {}

  // `o`'s OID is the one kept for its name, unless a name was preferred before.
  void prefer(const MibObject& o) { first_.try_emplace(o.name, Kept{&o, false}); }

  bool keep(const MibObject& o) {
    const auto [first, fresh] = first_.try_emplace(o.name, Kept{&o, true});
    if (fresh) return true;
    Kept& kept = first->second;
    if (!kept.offered && kept.object->oid == o.oid) {
      kept.offered = true;
      return true;
    }
    const MibObject& k = *kept.object;
    if (notes_ != nullptr && k.oid != o.oid && noted_.insert(snmp_key_of(o)).second) {
      notes_->push_back(rule_ + ": " + std::string(o.name) + " is " + std::string(k.oid) + " in " +
                        std::string(k.module) + ", so the one at " + std::string(o.oid) + " in " +
                        std::string(o.module) + " is left out");
    }
    return false;
  }

 private:
  struct Kept {
    const MibObject* object;  // what the name stands for
    bool offered;             // whether one at its OID was kept
  };
  std::string rule_;
  std::vector<std::string>* notes_;
  std::unordered_map<std::string_view, Kept> first_;
  std::set<SnmpObjectKey> noted_;
};

// Leaves out the objects whose OID (with ".0" for a scalar) no SNMP request can carry: 2 to 128
// sub-identifiers, the first 0, 1 or 2 and, under 0 or 1, the second below 40, as BER packs
// the first two in one. Telegraf's SNMP library refuses any other before sending, and with it
// the whole gather of the scalars, or the walk of the table. Each is noted once in `notes`.
class Unpollable {
 public:
  explicit Unpollable(std::vector<std::string>* notes) : notes_(notes) {}

  bool left_out(const MibObject& o, bool scalar) {
    const std::string oid = scalar ? std::string(o.oid) + ".0" : std::string(o.oid);
    if (pollable(oid)) return false;
    if (notes_ != nullptr && noted_.insert(&o).second) {
      notes_->push_back(std::string(o.name) + " (" + std::string(o.module) +
                        ") is left out of the options: an SNMP request cannot carry its OID " + quote_toml_string(oid) +
                        " (one of 2 to 128 sub-identifiers, the first 0, 1 or 2, the second below 40 under 0 or 1)");
    }
    return true;
  }

 private:
  static bool pollable(std::string_view oid) {
    if (oid.empty() || oid.front() == '.') return false;
    const auto arcs = static_cast<std::size_t>(std::count(oid.begin(), oid.end(), '.')) + 1;
    const std::size_t dot = oid.find('.');
    const std::string_view first = oid.substr(0, dot);
    if (arcs < 2 || arcs > 128 || first.size() != 1 || first[0] > '2') return false;
    const std::string_view second = oid.substr(dot + 1, oid.find('.', dot + 1) - dot - 1);
    return first[0] == '2' || second.size() < 2 || (second.size() == 2 && second < "40");
  }

  std::vector<std::string>* notes_;
  std::set<const MibObject*> noted_;
};

// Fills each planned table's fields: its columns in list order, in one pass over the list (a
// column belongs to every planned table whose OID is its own up to one of its dots). A column
// whose name stands for another definition of its module is left out unless it was named
// itself (by its OID), and noted.
void gather_columns(std::span<const MibObject> objects, SnmpPlan& plan, MibNameDefinitions& names,
                    std::vector<std::string>* notes) {
  std::unordered_map<std::string_view, std::vector<SnmpTablePlan*>> by_oid;
  for (auto& [table_key, entry] : plan.tables) by_oid[table_key.second].push_back(&entry);
  for (const MibObject& c : objects) {
    if (c.kind != MibKind::Column || snmp_excluded_by_access(c)) continue;
    for (std::size_t end = c.oid.size();;) {
      if (const auto it = by_oid.find(std::string_view(c.oid).substr(0, end)); it != by_oid.end()) {
        for (SnmpTablePlan* entry : it->second) {
          if (!entry->columns.empty() && !entry->columns.contains(c.name)) continue;
          if (names.passed_over(c) && std::find(entry->named.begin(), entry->named.end(), &c) == entry->named.end()) {
            if (notes != nullptr) names.note(c, *notes);
            continue;
          }
          entry->fields.push_back(&c);
        }
      }
      if (end == 0 || (end = c.oid.rfind('.', end - 1)) == std::string::npos) break;
    }
  }
}

// The planned tables that the options hold, in name order: of tables of one name, the first
// in list order that a request names (itself, its row or a column), else the first in list
// order.
std::vector<const SnmpTablePlan*> tables_by_name(const SnmpPlan& plan, std::vector<std::string>* notes) {
  std::vector<const SnmpTablePlan*> out;
  for (auto run = plan.tables.begin(); run != plan.tables.end();) {
    const auto end = std::find_if(run, plan.tables.end(),
                                  [&](const auto& e) { return e.first.first != run->first.first; });
    OnePerName one("the options hold one table per name", notes);
    std::vector<const SnmpTablePlan*> same_name;
    for (auto e = run; e != end; ++e) same_name.push_back(&e->second);
    std::sort(same_name.begin(), same_name.end(),
              [](const SnmpTablePlan* a, const SnmpTablePlan* b) { return a->table < b->table; });
    for (const SnmpTablePlan* entry : same_name) {
      if (entry->requested) one.prefer(*entry->table);
    }
    for (const SnmpTablePlan* entry : same_name) {
      if (one.keep(*entry->table)) out.push_back(entry);
    }
    run = end;
  }
  return out;
}

}  // namespace

std::string write_snmp_tables(const MibSet& set, std::span<const std::string> names,
                              std::string_view instance_key, std::vector<std::string>* notes) {
  const std::span<const MibObject> objects = set.objects;
  MibNameDefinitions definitions(set);
  SnmpPlan plan = plan_snmp_options(objects, find_requested_objects(set, names), definitions);
  gather_columns(objects, plan, definitions, notes);
  if (notes != nullptr) {
    for (const MibObject* o : plan.passed_over) definitions.note(*o, *notes);
  }

  const std::string key = quote_toml_string(instance_key);
  const std::string field_header = "[[spec.instances." + key + ".options.field]]";
  const std::string table_header = "[[spec.instances." + key + ".options.table]]";
  const std::string column_header = "[[spec.instances." + key + ".options.table.field]]";
  std::string out;
  OnePerName scalars("the options hold one field per name", notes);
  for (const MibObject* s : plan.named_scalars) scalars.prefer(*s);
  Unpollable unpollable(notes);
  for (const MibObject* s : plan.scalars) {
    if (unpollable.left_out(*s, true)) continue;
    if (scalars.keep(*s)) write_snmp_field(out, field_header, *s, true, false);
  }
  for (const SnmpTablePlan* entry : tables_by_name(plan, notes)) {
    out.append(table_header).push_back('\n');
    out.append("name = ").append(quote_toml_string(entry->table->name)).push_back('\n');
    // No `oid`: with one, Telegraf would look the table up in its own MIBs and add every column
    // they give (or, not finding it there, refuse to start), whatever the fields below.
    out.append("index_as_tag = true\n# ");
    if (!entry->table->oid.empty()) out.append(entry->table->oid).push_back(' ');
    out.append("(no oid: only the fields below are polled)\n\n");
    OnePerName columns("table " + std::string(entry->table->name) + " holds one field per name", notes);
    for (const MibObject* named : entry->named) columns.prefer(*named);
    for (const MibObject* c : entry->fields) {
      if (unpollable.left_out(*c, false)) continue;
      if (columns.keep(*c)) write_snmp_field(out, column_header, *c, false, true);
    }
  }
  return out;
}

}  // namespace hv::mib
