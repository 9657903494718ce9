// The options of Telegraf's SNMP input for chosen MIB objects, with numeric OIDs, as TOML
// that sets the `options` of one instance of a spec document.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hv/mib/types.hpp"

namespace hv::mib {

// Scalars become `field` entries (OID with ".0"), tables `table` entries (their name, with no
// `oid`, so that Telegraf polls the fields written and no column its own MIBs add) followed by
// `table.field` entries for their columns. An object whose OID no SNMP request can carry is
// left out, with a note. A node brings the tables and accessible scalars
// below it, a row or column its table (a column narrows the table to the columns named).
// Names are given as for select_mib_objects, and fail the same way before anything is
// written. Every line ends in a line feed.
// The options hold one field per name, one table per name and, in a table, one field per
// name. An object a request names itself (by name or OID) is kept over one of its name that a
// node or a table above brings, whatever the order of the requests: the first scalar named,
// else the first brought; the first table in list order named (itself, its row or a column),
// else the first in list order; a table's column named first, else its first column in list
// order. Where another object of that name lies at another OID (two modules placing one name
// apart, or a file defining it twice), it is left out and, when `notes` is given, a sentence
// saying so is appended to it. A node or a table brings only the definitions their names stand
// for (MibNameDefinitions): one whose module defines its name again elsewhere is left out,
// with the note naming it gets (once; its OID names it, and no note is made when a request
// does).
std::string write_snmp_tables(const MibSet& set, std::span<const std::string> names,
                              std::string_view instance_key, std::vector<std::string>* notes = nullptr);

// Appends one field block: `header`, name, oid (with ".0" when `scalar_suffix`), is_tag for a
// DisplayString or SnmpAdminString when `tag_test`, a conversion where the value's octets are
// an address (hwaddr for MibValueForm::HexOctets, ipaddr for MibValueForm::InetAddress; none
// for an IpAddress, which arrives as dotted text), a comment with the syntax and units, and an
// empty line.
void write_snmp_field(std::string& out, std::string_view header, const MibObject& object,
                      bool scalar_suffix, bool tag_test);

// `text` as a TOML basic string (also a JSON string): \" \\ \b \t \n \f \r, other controls
// below U+0020, DEL and the C1 controls as \u00xx, everything else as it is; invalid UTF-8
// as U+FFFD.
std::string quote_toml_string(std::string_view text);

}  // namespace hv::mib
