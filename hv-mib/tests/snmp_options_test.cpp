// The Telegraf SNMP options written for chosen objects.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "hv/mib/reader.hpp"
#include "hv/mib/select.hpp"
#include "hv/mib/snmp_options.hpp"

namespace hv::mib {
namespace {

constexpr const char* kSnmpMib = R"(
T-MIB DEFINITIONS ::= BEGIN
interfaces OBJECT IDENTIFIER ::= { mib-2 2 }
ifNumber OBJECT-TYPE SYNTAX Integer32 MAX-ACCESS read-only ::= { interfaces 1 }
ifTable OBJECT-TYPE SYNTAX SEQUENCE OF IfEntry MAX-ACCESS not-accessible ::= { interfaces 2 }
ifEntry OBJECT-TYPE SYNTAX IfEntry MAX-ACCESS not-accessible INDEX { ifIndex } ::= { ifTable 1 }
ifIndex OBJECT-TYPE SYNTAX InterfaceIndex MAX-ACCESS not-accessible ::= { ifEntry 1 }
ifDescr OBJECT-TYPE SYNTAX DisplayString (SIZE (0..255)) MAX-ACCESS read-only ::= { ifEntry 2 }
ifPhysAddress OBJECT-TYPE SYNTAX PhysAddress MAX-ACCESS read-only ::= { ifEntry 6 }
ifTrap NOTIFICATION-TYPE ::= { interfaces 0 1 }
ifGroup OBJECT-GROUP OBJECTS { ifNumber } ::= { interfaces 99 }
atTable OBJECT-TYPE SYNTAX SEQUENCE OF AtEntry ::= { mib-2 3 }
atEntry OBJECT-TYPE SYNTAX AtEntry INDEX { atIndex } ::= { atTable 1 }
atAddr OBJECT-TYPE SYNTAX IpAddress ACCESS read-only ::= { atEntry 1 }
atName OBJECT-TYPE SYNTAX SnmpAdminString ACCESS read-only ::= { atEntry 2 }
atNotify OBJECT-TYPE SYNTAX Integer32 MAX-ACCESS accessible-for-notify ::= { atEntry 3 }
sys OBJECT IDENTIFIER ::= { mib-2 1 }
sysHidden OBJECT-TYPE SYNTAX Integer32 MAX-ACCESS not-accessible ::= { sys 1 }
sysAddr OBJECT-TYPE SYNTAX IpAddress UNITS "per
line" MAX-ACCESS read-only ::= { sys 2 }
sysName OBJECT-TYPE SYNTAX DisplayString ::= { sys 3 }
sysUnits OBJECT-TYPE UNITS "s" ::= { sys 4 }
sysMac OBJECT-TYPE SYNTAX MacAddress ::= { sys 5 }
sysBare OBJECT-TYPE MAX-ACCESS read-write ::= { sys 6 }
END
)";

std::string write(const std::vector<std::string>& names, const std::string& key = "inputs.snmp",
                  const std::string& text = kSnmpMib) {
  const MibSet set = read_mib_module(std::vector<MibSource>{{"t.mib", text}});
  return write_snmp_tables(set, names, key);
}

TEST(SnmpOptions, ScalarsThenTablesWithTheirColumns) {
  EXPECT_EQ(write({"ifTable", "ifNumber"}),
            "[[spec.instances.\"inputs.snmp\".options.field]]\n"
            "name = \"ifNumber\"\n"
            "oid = \"1.3.6.1.2.1.2.1.0\"\n"
            "# Integer32\n"
            "\n"
            "[[spec.instances.\"inputs.snmp\".options.table]]\n"
            "name = \"ifTable\"\n"
            "index_as_tag = true\n"
            "# 1.3.6.1.2.1.2.2 (no oid: only the fields below are polled)\n"
            "\n"
            "[[spec.instances.\"inputs.snmp\".options.table.field]]\n"
            "name = \"ifDescr\"\n"
            "oid = \"1.3.6.1.2.1.2.2.1.2\"\n"
            "is_tag = true\n"
            "# DisplayString (SIZE (0..255))\n"
            "\n"
            "[[spec.instances.\"inputs.snmp\".options.table.field]]\n"
            "name = \"ifPhysAddress\"\n"
            "oid = \"1.3.6.1.2.1.2.2.1.6\"\n"
            "conversion = \"hwaddr\"\n"
            "# PhysAddress\n"
            "\n");
}

// The field, table and column names written for a request, in order: "f:" scalar fields,
// "t:" tables, "c:" columns.
std::vector<std::string> outline(const std::string& text) {
  std::vector<std::string> out;
  std::string kind;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.ends_with(".options.field]]")) kind = "f:";
    if (line.ends_with(".options.table]]")) kind = "t:";
    if (line.ends_with(".options.table.field]]")) kind = "c:";
    if (line.starts_with("name = ")) out.push_back(kind + line.substr(8, line.size() - 9));
  }
  return out;
}

TEST(SnmpOptions, WhatEachRequestBrings) {
  struct Case {
    std::vector<std::string> requested;
    std::vector<std::string> written;
  };
  const Case cases[] = {
      // A table named before one of its columns keeps that column alone; after it, all.
      {{"ifTable", "ifDescr"}, {"t:ifTable", "c:ifDescr"}},
      {{"ifDescr", "ifTable"}, {"t:ifTable", "c:ifDescr", "c:ifPhysAddress"}},
      {{"ifEntry"}, {"t:ifTable", "c:ifDescr", "c:ifPhysAddress"}},
      // Columns that cannot be read are never written; naming one still narrows its table.
      {{"ifIndex"}, {"t:ifTable"}},
      {{"atNotify", "atAddr"}, {"t:atTable", "c:atAddr"}},
      // Tables follow their names' byte order, not the request's.
      {{"ifTable", "atTable"}, {"t:atTable", "c:atAddr", "c:atName", "t:ifTable", "c:ifDescr", "c:ifPhysAddress"}},
      // A node brings its readable scalars and its tables; a scalar named directly is written
      // whatever its access; a scalar reached twice is written once, at its first place.
      {{"sys"}, {"f:sysAddr", "f:sysName", "f:sysUnits", "f:sysMac", "f:sysBare"}},
      {{"sysName", "sysHidden", "sys"}, {"f:sysName", "f:sysHidden", "f:sysAddr", "f:sysUnits", "f:sysMac", "f:sysBare"}},
      {{"interfaces"}, {"f:ifNumber", "t:ifTable", "c:ifDescr", "c:ifPhysAddress"}},
      {{"ifTrap", "ifGroup"}, {}},
      // Requests act in order whichever brings a table: a node after a column brings it
      // whole, a column after the node narrows it to the columns named since.
      {{"interfaces", "ifDescr"}, {"f:ifNumber", "t:ifTable", "c:ifDescr"}},
      {{"ifDescr", "interfaces"}, {"f:ifNumber", "t:ifTable", "c:ifDescr", "c:ifPhysAddress"}},
      {{"ifDescr", "interfaces", "ifPhysAddress", "ifNumber"}, {"f:ifNumber", "t:ifTable", "c:ifPhysAddress"}},
      {{"ifPhysAddress", "ifEntry", "ifDescr", "ifDescr"}, {"t:ifTable", "c:ifDescr"}},
      // A node named again, or inside one named, adds nothing.
      {{"sysName", "sys", "interfaces", "sys"},
       {"f:sysName", "f:sysAddr", "f:sysUnits", "f:sysMac", "f:sysBare", "f:ifNumber", "t:ifTable", "c:ifDescr",
        "c:ifPhysAddress"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outline(write(c.requested)), c.written) << ::testing::PrintToString(c.requested);
  }
  EXPECT_EQ(write({"ifTrap", "ifGroup"}), "");
}

TEST(SnmpOptions, FieldLines) {
  EXPECT_EQ(write({"sys"}),
            "[[spec.instances.\"inputs.snmp\".options.field]]\nname = \"sysAddr\"\noid = \"1.3.6.1.2.1.1.2.0\"\n"
            // A line feed in a UNITS string stays inside the comment.
            "# IpAddress; units: per line\n\n"
            "[[spec.instances.\"inputs.snmp\".options.field]]\nname = \"sysName\"\noid = \"1.3.6.1.2.1.1.3.0\"\n"
            "# DisplayString\n\n"
            "[[spec.instances.\"inputs.snmp\".options.field]]\nname = \"sysUnits\"\noid = \"1.3.6.1.2.1.1.4.0\"\n"
            "# units: s\n\n"
            "[[spec.instances.\"inputs.snmp\".options.field]]\nname = \"sysMac\"\noid = \"1.3.6.1.2.1.1.5.0\"\n"
            "conversion = \"hwaddr\"\n# MacAddress\n\n"
            "[[spec.instances.\"inputs.snmp\".options.field]]\nname = \"sysBare\"\noid = \"1.3.6.1.2.1.1.6.0\"\n\n");
  const std::string at = write({"atTable"});
  EXPECT_NE(at.find("name = \"atAddr\"\noid = \"1.3.6.1.2.1.3.1.1\"\n# IpAddress\n\n"),
            std::string::npos);
  EXPECT_NE(at.find("name = \"atName\"\noid = \"1.3.6.1.2.1.3.1.2\"\nis_tag = true\n# SnmpAdminString\n\n"),
            std::string::npos);
}

// The form read for the object `name` of `set`, and the conversion line (or none) that its
// field gets.
void expect_value_form(const MibSet& set, std::string_view name, MibValueForm form, std::string_view conversion) {
  SCOPED_TRACE(name);
  const auto o = std::find_if(set.objects.begin(), set.objects.end(), [&](const MibObject& x) { return x.name == name; });
  ASSERT_NE(o, set.objects.end());
  EXPECT_EQ(o->value_form, form);
  std::string field;
  write_snmp_field(field, "[x]", *o, true, false);
  const std::string head = "[x]\nname = \"" + std::string(name) + "\"\noid = \"" + std::string(o->oid) + ".0\"\n";
  ASSERT_TRUE(field.starts_with(head)) << field;
  EXPECT_EQ(field.substr(head.size(), field.find('#') - head.size()), conversion);
}

// Telegraf's SNMP library hands over an IpAddress as dotted text and an OCTET STRING as its
// octets; its hwaddr and ipaddr conversions take octets only (ipaddr exactly 4 or 16), and a
// value they refuse loses the whole scalar gather or the rest of the column. So a conversion
// is written by what the value is, through the conventions of the files read, whatever the
// name its SYNTAX gives.
TEST(SnmpOptions, ConversionsFollowWhatTheValueIs) {
  const std::string tc = R"(
TC-MIB DEFINITIONS ::= BEGIN
IMPORTS MacAddress FROM SNMPv2-TC Elsewhere FROM NOT-GIVEN-MIB Shared FROM SHARED-MIB;
VendorIp ::= TEXTUAL-CONVENTION STATUS current DESCRIPTION "an address" SYNTAX IpAddress
VendorMac ::= TEXTUAL-CONVENTION STATUS current DESCRIPTION "a MAC" SYNTAX MacAddress
HexBytes ::= TEXTUAL-CONVENTION DISPLAY-HINT "1x:" STATUS current DESCRIPTION "" SYNTAX OCTET STRING (SIZE (0..64))
DashedMac ::= TEXTUAL-CONVENTION DISPLAY-HINT "1x-" STATUS current DESCRIPTION "" SYNTAX OCTET STRING (SIZE (6))
LabelMac ::= TEXTUAL-CONVENTION DISPLAY-HINT "255a" STATUS current DESCRIPTION "" SYNTAX MacAddress
TextBytes ::= TEXTUAL-CONVENTION DISPLAY-HINT "255a" STATUS current DESCRIPTION "" SYNTAX OCTET STRING
PeerV4 ::= TEXTUAL-CONVENTION STATUS current DESCRIPTION "" SYNTAX InetAddressIPv4
InetAddress ::= TEXTUAL-CONVENTION STATUS current DESCRIPTION "0 to 255 octets" SYNTAX OCTET STRING (SIZE (0..255))
InetAddressIPv6 ::= TEXTUAL-CONVENTION DISPLAY-HINT "2x:2x:2x:2x:2x:2x:2x:2x" STATUS current DESCRIPTION ""
    SYNTAX OCTET STRING (SIZE (16))
IpAddress ::= [APPLICATION 0] IMPLICIT OCTET STRING (SIZE (4))
UInteger32 ::= [APPLICATION 7] IMPLICIT INTEGER (0..4294967295)
LoopA ::= LoopB
LoopB ::= LoopA
tc OBJECT IDENTIFIER ::= { enterprises 5 }
ipPlain OBJECT-TYPE SYNTAX IpAddress ::= { tc 1 }
ipV1 OBJECT-TYPE SYNTAX NetworkAddress ::= { tc 2 }
ipByConvention OBJECT-TYPE SYNTAX VendorIp ::= { tc 3 }
mac OBJECT-TYPE SYNTAX MacAddress ::= { tc 4 }
phys OBJECT-TYPE SYNTAX PhysAddress ::= { tc 5 }
macByConvention OBJECT-TYPE SYNTAX VendorMac ::= { tc 6 }
hexByHint OBJECT-TYPE SYNTAX HexBytes ::= { tc 7 }
dashed OBJECT-TYPE SYNTAX DashedMac ::= { tc 18 }
label OBJECT-TYPE SYNTAX LabelMac ::= { tc 19 }
elsewhere OBJECT-TYPE SYNTAX Elsewhere ::= { tc 20 }
shared OBJECT-TYPE SYNTAX Shared ::= { tc 21 }
textByHint OBJECT-TYPE SYNTAX TextBytes ::= { tc 8 }
inet4 OBJECT-TYPE SYNTAX InetAddressIPv4 ::= { tc 9 }
inet6 OBJECT-TYPE SYNTAX InetAddressIPv6 ::= { tc 10 }
ipv6 OBJECT-TYPE SYNTAX Ipv6Address ::= { tc 11 }
inet4ByConvention OBJECT-TYPE SYNTAX PeerV4 ::= { tc 12 }
inetAny OBJECT-TYPE SYNTAX InetAddress ::= { tc 13 }
octets OBJECT-TYPE SYNTAX OCTET STRING (SIZE (6)) ::= { tc 14 }
count OBJECT-TYPE SYNTAX Counter64 ::= { tc 15 }
loop OBJECT-TYPE SYNTAX LoopA ::= { tc 16 }
unknown OBJECT-TYPE SYNTAX NoSuchType ::= { tc 17 }
tagged OBJECT-TYPE SYNTAX UInteger32 ::= { tc 22 }
END
SHARED-MIB DEFINITIONS ::= BEGIN
Shared ::= TEXTUAL-CONVENTION DISPLAY-HINT "1x:" STATUS current DESCRIPTION "" SYNTAX OCTET STRING
END
)";
  // A module's own MacAddress that holds text, and RFC 1213's conventions written as plain
  // octets; TC-MIB still takes the standard MacAddress, and the Shared and Elsewhere, it
  // imports from other modules.
  const std::string own = R"(
OWN-MIB DEFINITIONS ::= BEGIN
Shared ::= TEXTUAL-CONVENTION DISPLAY-HINT "255a" STATUS current DESCRIPTION "" SYNTAX OCTET STRING
Elsewhere ::= TEXTUAL-CONVENTION DISPLAY-HINT "1x:" STATUS current DESCRIPTION "" SYNTAX OCTET STRING
MacAddress ::= TEXTUAL-CONVENTION DISPLAY-HINT "255a" STATUS current DESCRIPTION "" SYNTAX OCTET STRING
PhysAddress ::= DisplayString
own OBJECT IDENTIFIER ::= { enterprises 6 }
ownMac OBJECT-TYPE SYNTAX MacAddress ::= { own 1 }
ownPhys OBJECT-TYPE SYNTAX PhysAddress ::= { own 2 }
END
V1-MIB DEFINITIONS ::= BEGIN
PhysAddress ::= OCTET STRING
DisplayString ::= OCTET STRING
v1 OBJECT IDENTIFIER ::= { enterprises 7 }
v1Phys OBJECT-TYPE SYNTAX PhysAddress ::= { v1 1 }
v1Descr OBJECT-TYPE SYNTAX DisplayString ::= { v1 2 }
END
)";
  const MibSet set = read_mib_module(std::vector<MibSource>{{"tc.mib", tc}, {"own.mib", own}});
  struct Case {
    const char* name;
    MibValueForm form;
    const char* conversion;  // the line written, empty for none
  };
  const Case cases[] = {
      {"ipPlain", MibValueForm::IpAddress, ""},
      {"ipV1", MibValueForm::IpAddress, ""},
      {"ipByConvention", MibValueForm::IpAddress, ""},
      {"mac", MibValueForm::HexOctets, "conversion = \"hwaddr\"\n"},
      {"phys", MibValueForm::HexOctets, "conversion = \"hwaddr\"\n"},
      {"macByConvention", MibValueForm::HexOctets, "conversion = \"hwaddr\"\n"},
      {"hexByHint", MibValueForm::HexOctets, "conversion = \"hwaddr\"\n"},
      {"dashed", MibValueForm::HexOctets, "conversion = \"hwaddr\"\n"},
      {"shared", MibValueForm::HexOctets, "conversion = \"hwaddr\"\n"},
      // The convention nearest the object says how it is shown.
      {"label", MibValueForm::Text, ""},
      {"v1Phys", MibValueForm::HexOctets, "conversion = \"hwaddr\"\n"},
      {"textByHint", MibValueForm::Text, ""},
      {"ownMac", MibValueForm::Text, ""},
      {"ownPhys", MibValueForm::Text, ""},
      {"v1Descr", MibValueForm::Text, ""},
      {"inet4", MibValueForm::InetAddress, "conversion = \"ipaddr\"\n"},
      {"inet6", MibValueForm::InetAddress, "conversion = \"ipaddr\"\n"},
      {"ipv6", MibValueForm::InetAddress, "conversion = \"ipaddr\"\n"},
      {"inet4ByConvention", MibValueForm::InetAddress, "conversion = \"ipaddr\"\n"},
      // 0, 4, 8, 16 or 20 octets, or a DNS name, as its InetAddressType says: not for ipaddr.
      {"inetAny", MibValueForm::Octets, ""},
      {"octets", MibValueForm::Octets, ""},
      {"count", MibValueForm::Other, ""},
      {"tagged", MibValueForm::Other, ""},
      {"loop", MibValueForm::Unknown, ""},
      {"unknown", MibValueForm::Unknown, ""},
      // Imported from a module not given: another module's convention of that name is not it.
      {"elsewhere", MibValueForm::Unknown, ""},
  };
  for (const Case& c : cases) expect_value_form(set, c.name, c.form, c.conversion);
}

// ipaddr is written where the file says the value is an address Telegraf's ipaddr takes: an
// OCTET STRING whose first SIZE on the way allows only 4 or 16 octets, or whose first hint shows
// an address of that many octets (a vendor's "1d.1d.1d.1d", whatever it is named); never over
// a text or hexadecimal hint, nor where the SIZE allows another length.
TEST(SnmpOptions, IpaddrFollowsTheSizeAndHintTheFileGives) {
  const MibSet set = read_mib_module(std::vector<MibSource>{{"v.mib", R"(
V-MIB DEFINITIONS ::= BEGIN
VendorV4 ::= TEXTUAL-CONVENTION DISPLAY-HINT "1d.1d.1d.1d" STATUS current DESCRIPTION "" SYNTAX OCTET STRING (SIZE (4))
HintV4 ::= TEXTUAL-CONVENTION DISPLAY-HINT "1d.1d.1d.1d" STATUS current DESCRIPTION "" SYNTAX OCTET STRING
VendorV6 ::= TEXTUAL-CONVENTION DISPLAY-HINT "2x:2x:2x:2x:2x:2x:2x:2x" STATUS current DESCRIPTION ""
    SYNTAX OCTET STRING (SIZE (16))
Addr16 ::= OCTET STRING (SIZE (16))
V4Zone ::= TEXTUAL-CONVENTION DISPLAY-HINT "1d.1d.1d.1d%4d" STATUS current DESCRIPTION "" SYNTAX OCTET STRING (SIZE (8))
HintV4Wide ::= TEXTUAL-CONVENTION DISPLAY-HINT "1d.1d.1d.1d" STATUS current DESCRIPTION "" SYNTAX OCTET STRING (SIZE (0..255))
HintV4As16 ::= TEXTUAL-CONVENTION DISPLAY-HINT "1d.1d.1d.1d" STATUS current DESCRIPTION "" SYNTAX OCTET STRING (SIZE (16))
Dotted ::= TEXTUAL-CONVENTION DISPLAY-HINT "1d." STATUS current DESCRIPTION "" SYNTAX OCTET STRING (SIZE (4))
Number4 ::= TEXTUAL-CONVENTION DISPLAY-HINT "4d" STATUS current DESCRIPTION "" SYNTAX OCTET STRING (SIZE (4))
Ipv6Address ::= TEXTUAL-CONVENTION DISPLAY-HINT "255a" STATUS current DESCRIPTION "" SYNTAX OCTET STRING (SIZE (0..255))
Text4 ::= TEXTUAL-CONVENTION DISPLAY-HINT "4a" STATUS current DESCRIPTION "" SYNTAX OCTET STRING (SIZE (4))
Hex16 ::= TEXTUAL-CONVENTION DISPLAY-HINT "1x:" STATUS current DESCRIPTION "" SYNTAX OCTET STRING (SIZE (16))
InetAddress ::= TEXTUAL-CONVENTION STATUS current DESCRIPTION "" SYNTAX OCTET STRING (SIZE (0..255))
HintMac ::= TEXTUAL-CONVENTION DISPLAY-HINT "1x:1x:1x:1x:1x:1x" STATUS current DESCRIPTION "" SYNTAX OCTET STRING
v OBJECT IDENTIFIER ::= { enterprises 8 }
vendorV4 OBJECT-TYPE SYNTAX VendorV4 ::= { v 1 }
hintV4 OBJECT-TYPE SYNTAX HintV4 ::= { v 2 }
vendorV6 OBJECT-TYPE SYNTAX VendorV6 ::= { v 3 }
addr16 OBJECT-TYPE SYNTAX Addr16 ::= { v 4 }
fixed4 OBJECT-TYPE SYNTAX OCTET STRING (SIZE (4)) ::= { v 5 }
either OBJECT-TYPE SYNTAX OCTET STRING (SIZE (4 | 16)) ::= { v 6 }
inetRefined OBJECT-TYPE SYNTAX InetAddress (SIZE (4)) ::= { v 7 }
zeroOr4 OBJECT-TYPE SYNTAX OCTET STRING (SIZE (0 | 4)) ::= { v 8 }
range OBJECT-TYPE SYNTAX OCTET STRING (SIZE (4..16)) ::= { v 9 }
fixed6 OBJECT-TYPE SYNTAX OCTET STRING (SIZE (6)) ::= { v 10 }
v4Zone OBJECT-TYPE SYNTAX V4Zone ::= { v 11 }
hintV4Wide OBJECT-TYPE SYNTAX HintV4Wide ::= { v 12 }
hintV4As16 OBJECT-TYPE SYNTAX HintV4As16 ::= { v 13 }
dotted OBJECT-TYPE SYNTAX Dotted ::= { v 14 }
number4 OBJECT-TYPE SYNTAX Number4 ::= { v 15 }
ownIpv6 OBJECT-TYPE SYNTAX Ipv6Address ::= { v 16 }
text4 OBJECT-TYPE SYNTAX Text4 ::= { v 17 }
hex16 OBJECT-TYPE SYNTAX Hex16 ::= { v 18 }
vendorV4Widened OBJECT-TYPE SYNTAX VendorV4 (SIZE (0..4)) ::= { v 19 }
inetAny OBJECT-TYPE SYNTAX InetAddress ::= { v 20 }
hintMac OBJECT-TYPE SYNTAX HintMac ::= { v 21 }
END
)"}});
  struct Case {
    const char* name;
    MibValueForm form;
  };
  const Case cases[] = {
      {"vendorV4", MibValueForm::InetAddress},
      {"hintV4", MibValueForm::InetAddress},
      {"vendorV6", MibValueForm::InetAddress},
      {"addr16", MibValueForm::InetAddress},
      {"fixed4", MibValueForm::InetAddress},
      {"either", MibValueForm::InetAddress},
      {"inetRefined", MibValueForm::InetAddress},
      {"zeroOr4", MibValueForm::Octets},
      {"range", MibValueForm::Octets},
      {"fixed6", MibValueForm::Octets},
      {"v4Zone", MibValueForm::Octets},
      {"hintV4Wide", MibValueForm::Octets},
      {"hintV4As16", MibValueForm::Octets},
      {"dotted", MibValueForm::Octets},
      {"number4", MibValueForm::Octets},
      {"ownIpv6", MibValueForm::Text},
      {"text4", MibValueForm::Text},
      {"hex16", MibValueForm::HexOctets},
      {"vendorV4Widened", MibValueForm::Octets},
      {"inetAny", MibValueForm::Octets},
      {"hintMac", MibValueForm::Octets},
  };
  for (const Case& c : cases) {
    const char* conversion = c.form == MibValueForm::InetAddress ? "conversion = \"ipaddr\"\n"
                             : c.form == MibValueForm::HexOctets ? "conversion = \"hwaddr\"\n"
                                                                 : "";
    expect_value_form(set, c.name, c.form, conversion);
  }
}

// Texts from a MIB cannot add lines to the options: every control character of a SYNTAX or
// UNITS text becomes a space in the comment.
TEST(SnmpOptions, CommentTextsStayOnOneLine) {
  MibSet set;
  set.objects.push_back({.name = "x", .module = "M", .oid = "1.2", .kind = MibKind::Scalar,
                         .syntax = "INTEGER { a(1) } | \"q\r\n[[evil]]\"\t\x7f\xc2\x85", .units = "k\nB\x01"});
  EXPECT_EQ(write_snmp_tables(set, std::vector<std::string>{"x"}, "k"),
            "[[spec.instances.\"k\".options.field]]\nname = \"x\"\noid = \"1.2.0\"\n"
            "# INTEGER { a(1) } | \"q  [[evil]]\"   ; units: k B \n\n");
}

TEST(SnmpOptions, QuotedKeysAndErrors) {
  // DEL and the C1 controls are escaped like the C0 ones; other characters stay as they are.
  EXPECT_EQ(quote_toml_string("a\"b\\c\b\t\n\f\r\x01\x1f\x7f\xc3\xa9\xc2\x85"),
            "\"a\\\"b\\\\c\\b\\t\\n\\f\\r\\u0001\\u001f\\u007f\xc3\xa9\\u0085\"");
  EXPECT_EQ(quote_toml_string("a\xff"), "\"a\xef\xbf\xbd\"");
  EXPECT_TRUE(write({"ifNumber"}, "my \"snmp\"").starts_with("[[spec.instances.\"my \\\"snmp\\\"\".options.field]]\n"));
  try {
    write({"ifNumber", "nope", "ifGone"});
    FAIL();
  } catch (const UnknownObjects& e) {
    EXPECT_EQ(e.full(), "unknown object(s): nope, ifGone");
  }
}

// The same definitions read twice (one file given twice, or two modules alike) give each
// field once.
TEST(SnmpOptions, ObjectsReadTwiceAreWrittenOnce) {
  const MibSet set = read_mib_module(std::vector<MibSource>{{"a", kSnmpMib}, {"b", kSnmpMib}});
  EXPECT_EQ(outline(write_snmp_tables(set, std::vector<std::string>{"ifNumber", "interfaces", "ifTable"}, "k")),
            (std::vector<std::string>{"f:ifNumber", "t:ifTable", "c:ifDescr", "c:ifPhysAddress"}));
}

// Two modules that place the same names at other OIDs: A-MIB and B-MIB each under their own
// enterprise (1 and 2), and both define ifTable at one OID, but with ifDescr at two.
std::string module(char letter, int enterprise, int descr_arc, const std::string& more) {
  const std::string l(1, static_cast<char>(letter - 'A' + 'a'));
  return std::string(1, letter) + "-MIB DEFINITIONS ::= BEGIN\n" + l + " OBJECT IDENTIFIER ::= { enterprises " +
         std::to_string(enterprise) + " }\n"
         "up OBJECT-TYPE SYNTAX Integer32 ::= { " + l + " 1 }\n"
         "xTable OBJECT-TYPE SYNTAX SEQUENCE OF XEntry ::= { " + l + " 2 }\n"
         "xEntry OBJECT-TYPE SYNTAX XEntry INDEX { xName } ::= { xTable 1 }\n"
         "xName OBJECT-TYPE SYNTAX DisplayString ::= { xEntry 1 }\n"
         "ifTable OBJECT-TYPE SYNTAX SEQUENCE OF IfEntry ::= { mib-2 2 2 }\n"
         "ifEntry OBJECT-TYPE SYNTAX IfEntry INDEX { ifIndex } ::= { ifTable 1 }\n"
         "ifDescr OBJECT-TYPE SYNTAX DisplayString ::= { ifEntry " + std::to_string(descr_arc) + " }\n" + more + "END\n";
}

// The entries written, "f:", "t:" or "c:" with the name and the OID (a table's from its comment).
std::vector<std::string> entries(const std::string& text) {
  std::vector<std::string> out = outline(text);
  const std::string no_oid = " (no oid: only the fields below are polled)";
  std::size_t k = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.starts_with("oid = ")) out.at(k++) += " " + line.substr(7, line.size() - 8);
    if (line.starts_with("# ") && line.ends_with(no_oid)) {
      out.at(k++) += " " + line.substr(2, line.size() - 2 - no_oid.size());
    }
  }
  return out;
}

// Telegraf keys what it polls by name: two entries of one name would let one value stand for
// another, so the options hold one of each, and the one left out is told.
TEST(SnmpOptions, OneEntryPerNameWhereModulesPlaceANameApart) {
  const MibSet set = read_mib_module(std::vector<MibSource>{
      {"a.mib", module('A', 1, 2, "")}, {"b.mib", module('B', 2, 3, "ifType OBJECT-TYPE SYNTAX Integer32 ::= { ifEntry 4 }\n")}});
  struct Case {
    std::vector<std::string> requested;
    std::vector<std::string> written;
    std::size_t notes;
  };
  const Case cases[] = {
      // The first scalar brought stays, whichever module's; of two tables, the first in OID order.
      {{"a", "b"},
       {"f:up 1.3.6.1.4.1.1.1.0", "t:xTable 1.3.6.1.4.1.1.2", "c:xName 1.3.6.1.4.1.1.2.1.1"},
       2},
      {{"b", "a"},
       {"f:up 1.3.6.1.4.1.2.1.0", "t:xTable 1.3.6.1.4.1.1.2", "c:xName 1.3.6.1.4.1.1.2.1.1"},
       2},
      {{"B-MIB::up", "A-MIB::up"}, {"f:up 1.3.6.1.4.1.2.1.0"}, 1},
      {{"B-MIB::xTable"}, {"t:xTable 1.3.6.1.4.1.2.2", "c:xName 1.3.6.1.4.1.2.2.1.1"}, 0},
      // One table at one OID, whose column of one name lies at two: the first column stays,
      // unless a column of that name is named: then the one named, as the listing has it.
      {{"ifTable"},
       {"t:ifTable 1.3.6.1.2.1.2.2", "c:ifDescr 1.3.6.1.2.1.2.2.1.2", "c:ifType 1.3.6.1.2.1.2.2.1.4"},
       1},
      {{"B-MIB::ifDescr"}, {"t:ifTable 1.3.6.1.2.1.2.2", "c:ifDescr 1.3.6.1.2.1.2.2.1.3"}, 1},
      {{"A-MIB::ifDescr"}, {"t:ifTable 1.3.6.1.2.1.2.2", "c:ifDescr 1.3.6.1.2.1.2.2.1.2"}, 1},
      {{"ifTable", "B-MIB::ifDescr"}, {"t:ifTable 1.3.6.1.2.1.2.2", "c:ifDescr 1.3.6.1.2.1.2.2.1.3"}, 1},
      {{"B-MIB::ifDescr", "ifTable"},
       {"t:ifTable 1.3.6.1.2.1.2.2", "c:ifDescr 1.3.6.1.2.1.2.2.1.3", "c:ifType 1.3.6.1.2.1.2.2.1.4"},
       1},
      {{"B-MIB::ifDescr", "A-MIB::ifDescr"}, {"t:ifTable 1.3.6.1.2.1.2.2", "c:ifDescr 1.3.6.1.2.1.2.2.1.3"}, 1},
      // An object named itself stays over one of its name a node brings, in either order.
      {{"a", "B-MIB::up"},
       {"f:up 1.3.6.1.4.1.2.1.0", "t:xTable 1.3.6.1.4.1.1.2", "c:xName 1.3.6.1.4.1.1.2.1.1"},
       1},
      {{"B-MIB::up", "a"},
       {"f:up 1.3.6.1.4.1.2.1.0", "t:xTable 1.3.6.1.4.1.1.2", "c:xName 1.3.6.1.4.1.1.2.1.1"},
       1},
      {{"a", "B-MIB::xTable"},
       {"f:up 1.3.6.1.4.1.1.1.0", "t:xTable 1.3.6.1.4.1.2.2", "c:xName 1.3.6.1.4.1.2.2.1.1"},
       1},
      {{"B-MIB::xTable", "a"},
       {"f:up 1.3.6.1.4.1.1.1.0", "t:xTable 1.3.6.1.4.1.2.2", "c:xName 1.3.6.1.4.1.2.2.1.1"},
       1},
  };
  for (const Case& c : cases) {
    std::vector<std::string> notes;
    EXPECT_EQ(entries(write_snmp_tables(set, c.requested, "k", &notes)), c.written)
        << ::testing::PrintToString(c.requested);
    EXPECT_EQ(notes.size(), c.notes) << ::testing::PrintToString(notes);
  }
  std::vector<std::string> notes;
  write_snmp_tables(set, std::vector<std::string>{"b", "a", "ifTable"}, "k", &notes);
  EXPECT_EQ(notes, (std::vector<std::string>{
                       "the options hold one field per name: up is 1.3.6.1.4.1.2.1 in B-MIB, so the one at "
                       "1.3.6.1.4.1.1.1 in A-MIB is left out",
                       "the options hold one table per name: xTable is 1.3.6.1.4.1.1.2 in A-MIB, so the one at "
                       "1.3.6.1.4.1.2.2 in B-MIB is left out",
                       "table ifTable holds one field per name: ifDescr is 1.3.6.1.2.1.2.2.1.2 in A-MIB, so the one "
                       "at 1.3.6.1.2.1.2.2.1.3 in B-MIB is left out",
                   }));
  notes.clear();
  write_snmp_tables(set, std::vector<std::string>{"ifTable", "B-MIB::ifDescr"}, "k", &notes);
  EXPECT_EQ(notes, (std::vector<std::string>{
                       "table ifTable holds one field per name: ifDescr is 1.3.6.1.2.1.2.2.1.3 in B-MIB, so the one "
                       "at 1.3.6.1.2.1.2.2.1.2 in A-MIB is left out",
                   }));
}

// The entries the options hold for the names requested, and the notes of the listing and the
// options together, as the command prints them.
struct Expected {
  std::vector<std::string> requested;
  std::vector<std::string> written;
  std::vector<std::string> notes;
};

void expect_options(const MibSet& set, const std::vector<std::string>& requested, const Expected& e) {
  SCOPED_TRACE(::testing::PrintToString(requested));
  std::vector<std::string> notes;
  select_mib_objects(set, requested, &notes);
  EXPECT_EQ(entries(write_snmp_tables(set, requested, "k", &notes)), e.written);
  EXPECT_EQ(notes, e.notes);
}

// A file that defines a name twice: its last definition is what the name stands for, named or
// reached through a node or a table alike, and the other is left out, with the note the name
// gets when named (its OID is the way to poll it).
TEST(SnmpOptions, ANameDefinedTwiceStandsForItsLastDefinitionEverywhere) {
  const MibSet set = read_mib_module(std::vector<MibSource>{{"d.mib", R"(
D-MIB DEFINITIONS ::= BEGIN
d OBJECT IDENTIFIER ::= { enterprises 9 }
accel OBJECT IDENTIFIER ::= { d 3 }
disk OBJECT IDENTIFIER ::= { d 5 }
used OBJECT-TYPE SYNTAX Counter64 MAX-ACCESS read-only ::= { accel 5 }
free OBJECT-TYPE SYNTAX Integer32 MAX-ACCESS read-only ::= { accel 6 }
used OBJECT-TYPE SYNTAX Integer32 MAX-ACCESS read-only ::= { disk 5 }
wTable OBJECT-TYPE SYNTAX SEQUENCE OF WEntry MAX-ACCESS not-accessible ::= { accel 9 }
wTable OBJECT-TYPE SYNTAX SEQUENCE OF WEntry MAX-ACCESS not-accessible ::= { disk 9 }
wEntry OBJECT-TYPE SYNTAX WEntry MAX-ACCESS not-accessible INDEX { wA } ::= { wTable 1 }
wA OBJECT-TYPE SYNTAX Integer32 MAX-ACCESS read-only ::= { wEntry 1 }
vTable OBJECT-TYPE SYNTAX SEQUENCE OF VEntry MAX-ACCESS not-accessible ::= { d 59 }
vEntry OBJECT-TYPE SYNTAX VEntry MAX-ACCESS not-accessible INDEX { vIndex } ::= { vTable 1 }
vIndex OBJECT-TYPE SYNTAX Integer32 MAX-ACCESS not-accessible ::= { vEntry 1 }
vType OBJECT-TYPE SYNTAX Integer32 MAX-ACCESS read-only ::= { vEntry 2 }
vStatus OBJECT-TYPE SYNTAX Integer32 MAX-ACCESS read-only ::= { vEntry 2 }
vStatus OBJECT-TYPE SYNTAX Integer32 MAX-ACCESS read-only ::= { vEntry 4 }
vMode OBJECT-TYPE SYNTAX Integer32 MAX-ACCESS read-only ::= { vEntry 5 }
vMode OBJECT-TYPE SYNTAX Integer32 MAX-ACCESS read-only ::= { vEntry 6 }
END
)"}});
  const std::string used_note =
      "D-MIB::used is defined more than once in d.mib, at 1.3.6.1.4.1.9.3.5 and 1.3.6.1.4.1.9.5.5; the one "
      "defined last (1.3.6.1.4.1.9.5.5) is taken: give --object 1.3.6.1.4.1.9.3.5 for the other";
  const std::string status_note =
      "D-MIB::vStatus is defined more than once in d.mib, at 1.3.6.1.4.1.9.59.1.2 and 1.3.6.1.4.1.9.59.1.4; the "
      "one defined last (1.3.6.1.4.1.9.59.1.4) is taken: give --object 1.3.6.1.4.1.9.59.1.2 for the other";
  const std::string mode_note =
      "D-MIB::vMode is defined more than once in d.mib, at 1.3.6.1.4.1.9.59.1.5 and 1.3.6.1.4.1.9.59.1.6; the "
      "one defined last (1.3.6.1.4.1.9.59.1.6) is taken: give --object 1.3.6.1.4.1.9.59.1.5 for the other";
  const std::string table_note =
      "D-MIB::wTable is defined more than once in d.mib, at 1.3.6.1.4.1.9.3.9 and 1.3.6.1.4.1.9.5.9; the one "
      "defined last (1.3.6.1.4.1.9.5.9) is taken: give --object 1.3.6.1.4.1.9.3.9 for the other";
  const Expected cases[] = {
      {{"used"}, {"f:used 1.3.6.1.4.1.9.5.5.0"}, {used_note}},
      {{"accel"}, {"f:free 1.3.6.1.4.1.9.3.6.0"}, {used_note, table_note}},
      {{"accel", "used"}, {"f:free 1.3.6.1.4.1.9.3.6.0", "f:used 1.3.6.1.4.1.9.5.5.0"}, {used_note, table_note}},
      {{"wTable"}, {"t:wTable 1.3.6.1.4.1.9.5.9", "c:wA 1.3.6.1.4.1.9.5.9.1.1"}, {table_note}},
      {{"1.3.6.1.4.1.9.3.5"}, {"f:used 1.3.6.1.4.1.9.3.5.0"}, {}},
      {{"vTable"},
       {"t:vTable 1.3.6.1.4.1.9.59", "c:vType 1.3.6.1.4.1.9.59.1.2", "c:vStatus 1.3.6.1.4.1.9.59.1.4",
        "c:vMode 1.3.6.1.4.1.9.59.1.6"},
       {status_note, mode_note}},
      {{"vStatus"}, {"t:vTable 1.3.6.1.4.1.9.59", "c:vStatus 1.3.6.1.4.1.9.59.1.4"}, {status_note}},
      // Its OID names the other column; the table then holds that one of the name.
      {{"1.3.6.1.4.1.9.59.1.5"},
       {"t:vTable 1.3.6.1.4.1.9.59", "c:vMode 1.3.6.1.4.1.9.59.1.5"},
       {"table vTable holds one field per name: vMode is 1.3.6.1.4.1.9.59.1.5 in D-MIB, so the one at "
        "1.3.6.1.4.1.9.59.1.6 in D-MIB is left out"}},
      {{"d"},
       {"f:free 1.3.6.1.4.1.9.3.6.0", "f:used 1.3.6.1.4.1.9.5.5.0", "t:vTable 1.3.6.1.4.1.9.59",
        "c:vType 1.3.6.1.4.1.9.59.1.2", "c:vStatus 1.3.6.1.4.1.9.59.1.4", "c:vMode 1.3.6.1.4.1.9.59.1.6",
        "t:wTable 1.3.6.1.4.1.9.5.9", "c:wA 1.3.6.1.4.1.9.5.9.1.1"},
       {status_note, mode_note, used_note, table_note}},
  };
  for (const Expected& c : cases) expect_options(set, c.requested, c);
}

// What a note on a name defined twice tells to give, its OID, is polled whatever the order of
// the requests: an object named itself (by name, OID, or for a table its row or a column) wins
// its name over the definition a node brings, and the note is not made again for it. Here the
// table's last definition comes first in OID order, and the first has a row of its own.
TEST(SnmpOptions, AnObjectNamedWinsItsNameOverWhatANodeBrings) {
  const MibSet set = read_mib_module(std::vector<MibSource>{{"e.mib", R"(
E-MIB DEFINITIONS ::= BEGIN
e OBJECT IDENTIFIER ::= { enterprises 7 }
low OBJECT IDENTIFIER ::= { e 3 }
high OBJECT IDENTIFIER ::= { e 5 }
used OBJECT-TYPE SYNTAX Counter64 MAX-ACCESS read-only ::= { low 5 }
used OBJECT-TYPE SYNTAX Integer32 MAX-ACCESS read-only ::= { high 5 }
wTable OBJECT-TYPE SYNTAX SEQUENCE OF WEntry MAX-ACCESS not-accessible ::= { high 9 }
wTable OBJECT-TYPE SYNTAX SEQUENCE OF WEntry MAX-ACCESS not-accessible ::= { low 9 }
wEntry OBJECT-TYPE SYNTAX WEntry MAX-ACCESS not-accessible INDEX { wA } ::= { wTable 1 }
wA OBJECT-TYPE SYNTAX Integer32 MAX-ACCESS read-only ::= { wEntry 1 }
hEntry OBJECT-TYPE SYNTAX HEntry MAX-ACCESS not-accessible INDEX { hA } ::= { high 9 1 }
hA OBJECT-TYPE SYNTAX Integer32 MAX-ACCESS read-only ::= { hEntry 1 }
END
)"}});
  const std::string used_note =
      "E-MIB::used is defined more than once in e.mib, at 1.3.6.1.4.1.7.3.5 and 1.3.6.1.4.1.7.5.5; the one "
      "defined last (1.3.6.1.4.1.7.5.5) is taken: give --object 1.3.6.1.4.1.7.3.5 for the other";
  const std::string table_note =
      "E-MIB::wTable is defined more than once in e.mib, at 1.3.6.1.4.1.7.5.9 and 1.3.6.1.4.1.7.3.9; the one "
      "defined last (1.3.6.1.4.1.7.3.9) is taken: give --object 1.3.6.1.4.1.7.5.9 for the other";
  const std::string used_left_out =
      "the options hold one field per name: used is 1.3.6.1.4.1.7.3.5 in E-MIB, so the one at 1.3.6.1.4.1.7.5.5 in "
      "E-MIB is left out";
  const std::string table_left_out =
      "the options hold one table per name: wTable is 1.3.6.1.4.1.7.5.9 in E-MIB, so the one at 1.3.6.1.4.1.7.3.9 "
      "in E-MIB is left out";
  const Expected cases[] = {  // each run as given and reversed, with one result
      // The node brings the name's last definition; the OID named stays instead.
      {{"high", "1.3.6.1.4.1.7.3.5"}, {"f:used 1.3.6.1.4.1.7.3.5.0"}, {table_note, used_left_out}},
      // The node's run passes over the scalar named: no note tells to name it.
      {{"low", ".1.3.6.1.4.1.7.3.5"},
       {"f:used 1.3.6.1.4.1.7.3.5.0", "t:wTable 1.3.6.1.4.1.7.3.9", "c:wA 1.3.6.1.4.1.7.3.9.1.1"},
       {}},
      // A table named by OID, or through a column of its own, wins over the one first in OID
      // order that the node brings.
      {{"low", "1.3.6.1.4.1.7.5.9"},
       {"t:wTable 1.3.6.1.4.1.7.5.9", "c:hA 1.3.6.1.4.1.7.5.9.1.1"},
       {used_note, table_left_out}},
      {{"low", "hA"}, {"t:wTable 1.3.6.1.4.1.7.5.9", "c:hA 1.3.6.1.4.1.7.5.9.1.1"}, {used_note, table_left_out}},
      {{"e", "1.3.6.1.4.1.7.5.9.1"},
       {"f:used 1.3.6.1.4.1.7.5.5.0", "t:wTable 1.3.6.1.4.1.7.5.9", "c:hA 1.3.6.1.4.1.7.5.9.1.1"},
       {used_note, table_left_out}},
  };
  for (const Expected& c : cases) {
    expect_options(set, c.requested, c);
    expect_options(set, std::vector<std::string>(c.requested.rbegin(), c.requested.rend()), c);
  }
}

// Two revisions of one module that place a name apart: the options poll the one of the file
// given first, as the listing shows it.
TEST(SnmpOptions, TwoRevisionsOfAModulePollTheFirstFileGiven) {
  auto x_mib = [](const std::string& root) {
    return "X-MIB DEFINITIONS ::= BEGIN\nxMIB OBJECT IDENTIFIER ::= { " + root +
           " }\nxMoved OBJECT-TYPE SYNTAX Integer32 ::= { xMIB 1 }\n"
           "xTable OBJECT-TYPE SYNTAX SEQUENCE OF XEntry ::= { xMIB 2 }\n"
           "xEntry OBJECT-TYPE SYNTAX XEntry INDEX { xName } ::= { xTable 1 }\n"
           "xName OBJECT-TYPE SYNTAX DisplayString ::= { xEntry 1 }\nEND\n";
  };
  const MibSource draft{"draft.mib", x_mib("enterprises 99")};
  const MibSource rfc{"rfc.mib", x_mib("mib-2 99")};
  const std::vector<std::string> names{"X-MIB::xMoved", "xName"};
  EXPECT_EQ(entries(write_snmp_tables(read_mib_module(std::vector<MibSource>{draft, rfc}), names, "k")),
            (std::vector<std::string>{"f:xMoved 1.3.6.1.4.1.99.1.0", "t:xTable 1.3.6.1.4.1.99.2",
                                      "c:xName 1.3.6.1.4.1.99.2.1.1"}));
  EXPECT_EQ(entries(write_snmp_tables(read_mib_module(std::vector<MibSource>{rfc, draft}), names, "k")),
            (std::vector<std::string>{"f:xMoved 1.3.6.1.2.1.99.1.0", "t:xTable 1.3.6.1.2.1.99.2",
                                      "c:xName 1.3.6.1.2.1.99.2.1.1"}));
}

// An OID that no SNMP request can carry is refused by Telegraf's SNMP library before sending,
// failing the whole scalar gather or table walk: such objects are left out, each told once.
TEST(SnmpOptions, OidsNoRequestCanCarryAreLeftOut) {
  const MibSet set = read_mib_module(std::vector<MibSource>{{"u.mib", R"(
U-MIB DEFINITIONS ::= BEGIN
uEmpty OBJECT-TYPE SYNTAX Integer32 ::= { }
uHigh OBJECT-TYPE SYNTAX Integer32 ::= { 5 1 }
uOne OBJECT-TYPE SYNTAX Integer32 ::= { 1 2 }
uFar OBJECT-TYPE SYNTAX Integer32 ::= { 1 40 }
uJoint OBJECT-TYPE SYNTAX Integer32 ::= { joint-iso-ccitt 40 }
uTable OBJECT-TYPE SYNTAX SEQUENCE OF UEntry ::= { 0 45 }
uEntry OBJECT-TYPE SYNTAX UEntry INDEX { uCol } ::= { uTable 1 }
uCol OBJECT-TYPE SYNTAX Integer32 ::= { uEntry 1 }
END
)"}});
  std::vector<std::string> notes;
  const std::vector<std::string> names{"uEmpty", "uHigh", "uOne", "uFar", "uJoint", "uTable", "uEmpty"};
  EXPECT_EQ(entries(write_snmp_tables(set, names, "k", &notes)),
            (std::vector<std::string>{"f:uOne 1.2.0", "f:uJoint 2.40.0", "t:uTable 0.45"}));
  EXPECT_EQ(notes, (std::vector<std::string>{
                       "uEmpty (U-MIB) is left out of the options: an SNMP request cannot carry its OID \".0\" (one of "
                       "2 to 128 sub-identifiers, the first 0, 1 or 2, the second below 40 under 0 or 1)",
                       "uHigh (U-MIB) is left out of the options: an SNMP request cannot carry its OID \"5.1.0\" (one "
                       "of 2 to 128 sub-identifiers, the first 0, 1 or 2, the second below 40 under 0 or 1)",
                       "uFar (U-MIB) is left out of the options: an SNMP request cannot carry its OID \"1.40.0\" (one "
                       "of 2 to 128 sub-identifiers, the first 0, 1 or 2, the second below 40 under 0 or 1)",
                       "uCol (U-MIB) is left out of the options: an SNMP request cannot carry its OID \"0.45.1.1\" "
                       "(one of 2 to 128 sub-identifiers, the first 0, 1 or 2, the second below 40 under 0 or 1)",
                   }));
}

}  // namespace
}  // namespace hv::mib
