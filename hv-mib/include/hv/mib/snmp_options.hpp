// The options of Telegraf's SNMP input for chosen MIB objects, with numeric OIDs, as TOML
// that sets the `options` of one instance of a spec document.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "hv/mib/types.hpp"

namespace hv::mib {

// Scalars become `field` entries (OID with ".0"), tables `table` entries followed by
// `table.field` entries for their columns. A node brings the tables and accessible scalars
// below it, a row or column its table (a column narrows the table to the columns named).
// Names are given as for select_mib_objects, and fail the same way before anything is
// written. Every line ends in a line feed.
std::string write_snmp_tables(const MibSet& set, std::span<const std::string> names,
                              std::string_view instance_key);

// Appends one field block: `header`, name, oid (with ".0" when `scalar_suffix`), is_tag for a
// DisplayString or SnmpAdminString when `tag_test`, conversion for addresses, a comment with
// the syntax and units, and an empty line.
void write_snmp_field(std::string& out, std::string_view header, const MibObject& object,
                      bool scalar_suffix, bool tag_test);

// `text` as a TOML basic string (also a JSON string): \" \\ \b \t \n \f \r, other controls
// below U+0020, DEL and the C1 controls as \u00xx, everything else as it is; invalid UTF-8
// as U+FFFD.
std::string quote_toml_string(std::string_view text);

}  // namespace hv::mib
