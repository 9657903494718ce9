// `mib` run as the built program: listing, selection, the Telegraf options and the warnings.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "hv/test/temp_dir.hpp"
#include "platform_e2e.hpp"

namespace {

using hv::test::RunResult;

// demo is a node holding a table (with its row and two columns), a scalar numbered 10 and a
// node numbered 11; `lost` hangs under a parent no file defines. The description carries a
// byte that is no UTF-8.
constexpr const char* kMib =
    "T-MIB DEFINITIONS ::= BEGIN\n"
    "demo OBJECT IDENTIFIER ::= { mib-2 99 }\n"
    "dTable OBJECT-TYPE SYNTAX SEQUENCE OF DEntry MAX-ACCESS not-accessible ::= { demo 1 }\n"
    "dEntry OBJECT-TYPE SYNTAX DEntry MAX-ACCESS not-accessible INDEX { dIndex } ::= { dTable 1 }\n"
    "dIndex OBJECT-TYPE SYNTAX Integer32 MAX-ACCESS not-accessible ::= { dEntry 1 }\n"
    "dName OBJECT-TYPE SYNTAX DisplayString MAX-ACCESS read-only ::= { dEntry 2 }\n"
    "dCount OBJECT-TYPE SYNTAX Counter32 UNITS \"packets\" MAX-ACCESS read-only\n"
    "  DESCRIPTION \"bad \xff byte\" ::= { demo 10 }\n"
    "dBare OBJECT IDENTIFIER ::= { demo 11 }\n"
    "lost OBJECT-TYPE SYNTAX Integer32 MAX-ACCESS read-only ::= { nowhere 1 }\n"
    "END\n";

constexpr const char* kWarning = "unresolved: lost (T-MIB) is under nowhere, which no given file defines\n";

class MibE2e : public hv::test::PlatformE2e {
 protected:
  using PlatformE2e::run;
  void SetUp() override { hv::test::put(dir_.path() / "mibs" / "t.mib", kMib); }
};

TEST_F(MibE2e, ListsEveryObjectWithEmptyCellsForWhatIsAbsent) {
  RunResult r = run({"mib", "mibs/t.mib"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, kWarning);
  EXPECT_EQ(r.out,
            "NAME    OID                   KIND    SYNTAX              ACCESS          UNITS\n"
            "demo    1.3.6.1.2.1.99        node\n"
            "dTable  1.3.6.1.2.1.99.1      table   SEQUENCE OF DEntry  not-accessible\n"
            "dEntry  1.3.6.1.2.1.99.1.1    row     DEntry              not-accessible\n"
            "dIndex  1.3.6.1.2.1.99.1.1.1  column  Integer32           not-accessible\n"
            "dName   1.3.6.1.2.1.99.1.1.2  column  DisplayString       read-only\n"
            "dCount  1.3.6.1.2.1.99.10     scalar  Counter32           read-only       packets\n"
            "dBare   1.3.6.1.2.1.99.11     node\n");
  // --instance without --telegraf changes nothing.
  RunResult same = run({"mib", "--instance", "x", "mibs/t.mib"});
  EXPECT_EQ(same.out, r.out);
  // Nothing went to the platform.
  EXPECT_TRUE(targets().empty());
}

TEST_F(MibE2e, ObjectSelectsItsSubtreeInTheSetsOrder) {
  // The scalar numbered 10 is not below the table numbered 1.
  RunResult r = run({"mib", "--object", "dName", "--object", "dTable", "mibs/t.mib"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "NAME    OID                   KIND    SYNTAX              ACCESS          UNITS\n"
            "dTable  1.3.6.1.2.1.99.1      table   SEQUENCE OF DEntry  not-accessible\n"
            "dEntry  1.3.6.1.2.1.99.1.1    row     DEntry              not-accessible\n"
            "dIndex  1.3.6.1.2.1.99.1.1.1  column  Integer32           not-accessible\n"
            "dName   1.3.6.1.2.1.99.1.1.2  column  DisplayString       read-only\n");
}

TEST_F(MibE2e, Errors) {
  RunResult r = run({"mib", "--object", "nope", "--object", "dTable", "--object", "gone", "mibs/t.mib"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: unknown object(s): nope, gone\n");

  // Fails before any warning is written.
  r = run({"mib", "--telegraf", "mibs/t.mib"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: --telegraf needs --object NAME\n");

  // A file is named as typed, in errors as in warnings.
  r = run({"mib", "mibs/t.mib", "./mibs/missing.mib"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: ./mibs/missing.mib: No such file or directory (os error 2)\n");

  r = run({"mib"});
  EXPECT_EQ(r.code, 2);

  // An empty path is refused by name; it would name the working directory.
  r = run({"mib", "mibs/t.mib", ""});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: \"\": an empty path names no file\n");
}

// A file whose name is not UTF-8 (a GBK name) is read like any other; its name is shown with
// U+FFFD for the bytes that are no UTF-8, in the listing's module names and in messages.
TEST_F(MibE2e, FileNamesThatAreNotUtf8AreRead) {
  const std::string gbk = "\xd6\xd0\xce\xc4.mib";  // "中文.mib" in GBK
  const std::string shown = "\uFFFD\uFFFD\uFFFD\uFFFD.mib";
  hv::test::put(dir_.path() / gbk, "g OBJECT IDENTIFIER ::= { mib-2 95 }\nlost OBJECT IDENTIFIER ::= { nowhere 1 }\n");
  RunResult r = run({"mib", "--object", "g", gbk, "mibs/t.mib"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "NAME  OID             KIND  SYNTAX  ACCESS  UNITS\ng     1.3.6.1.2.1.95  node\n");
  EXPECT_EQ(r.err, "unresolved: lost (" + shown + ") is under nowhere, which no given file defines\n" + kWarning);
  r = run({"mib", "-o", "json", "--object", "g", gbk});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("\"module\": \"" + shown + "\""), std::string::npos) << r.out;
  r = run({"mib", "mibs/t.mib", "missing-" + gbk});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "error: missing-" + shown + ": No such file or directory (os error 2)\n");
  // Bytes that are no UTF-8 in an argument other than a path are still refused.
  r = run({"mib", "--object", "\xff", "mibs/t.mib"});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("invalid UTF-8"), std::string::npos) << r.err;
}

// Two revisions of one module (a draft and its RFC, both X-MIB) placing a name apart: the
// file given first stands for the name in the listing and the options alike, and a warning
// says how to get the other.
TEST_F(MibE2e, TwoRevisionsOfAModuleTheFileGivenFirstStands) {
  for (const auto& [file, root] : {std::pair{"draft.mib", "enterprises 99"}, std::pair{"rfc.mib", "mib-2 99"}}) {
    hv::test::put(dir_.path() / file, std::string("X-MIB DEFINITIONS ::= BEGIN\nxMIB OBJECT IDENTIFIER ::= { ") +
                                          root + " }\nxMoved OBJECT-TYPE SYNTAX Integer32 ::= { xMIB 1 }\nEND\n");
  }
  const std::string moved =
      "warning: X-MIB::xMoved is 1.3.6.1.4.1.99.1 in draft.mib but 1.3.6.1.2.1.99.1 in rfc.mib (two revisions of "
      "X-MIB); the one in draft.mib, given first, is taken: give rfc.mib first for the other\n";
  const std::string module =
      "warning: module X-MIB is defined differently in draft.mib and rfc.mib; each file's objects are placed under "
      "its own definitions, and another module's use of a name that both define resolves to rfc.mib's\n";
  RunResult r = run({"mib", "--object", "X-MIB::xMoved", "draft.mib", "rfc.mib"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "NAME    OID               KIND    SYNTAX     ACCESS  UNITS\n"
                   "xMoved  1.3.6.1.4.1.99.1  scalar  Integer32\n");
  EXPECT_EQ(r.err, module + moved);
  r = run({"mib", "--telegraf", "--object", "xMoved", "draft.mib", "rfc.mib"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "[[spec.instances.\"inputs.snmp\".options.field]]\nname = \"xMoved\"\n"
                   "oid = \"1.3.6.1.4.1.99.1.0\"\n# Integer32\n\n");
  EXPECT_EQ(r.err, module + moved);
  r = run({"mib", "--telegraf", "--object", "xMoved", "rfc.mib", "draft.mib"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("oid = \"1.3.6.1.2.1.99.1.0\""), std::string::npos) << r.out;
}

TEST_F(MibE2e, TelegrafOptionsAloneOnStandardOutput) {
  RunResult r = run({"mib", "--telegraf", "--instance", "inputs.snmp.core", "--object", "dName", "--object", "dCount",
                     "mibs/t.mib"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, kWarning);
  EXPECT_EQ(r.out,
            "[[spec.instances.\"inputs.snmp.core\".options.field]]\n"
            "name = \"dCount\"\n"
            "oid = \"1.3.6.1.2.1.99.10.0\"\n"
            "# Counter32; units: packets\n"
            "\n"
            "[[spec.instances.\"inputs.snmp.core\".options.table]]\n"
            "name = \"dTable\"\n"
            "index_as_tag = true\n"
            "# 1.3.6.1.2.1.99.1 (no oid: only the fields below are polled)\n"
            "\n"
            "[[spec.instances.\"inputs.snmp.core\".options.table.field]]\n"
            "name = \"dName\"\n"
            "oid = \"1.3.6.1.2.1.99.1.1.2\"\n"
            "is_tag = true\n"
            "# DisplayString\n"
            "\n");

  // Only notification or conformance objects: nothing at all.
  hv::test::put(dir_.path() / "n.mib",
                "N-MIB DEFINITIONS ::= BEGIN\n"
                "nTrap NOTIFICATION-TYPE ::= { mib-2 98 0 1 }\n"
                "END\n");
  r = run({"mib", "--telegraf", "--object", "nTrap", "n.mib"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  r = run({"mib", "--telegraf", "--object", "nTrap", "-o", "json", "n.mib"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("\"telegraf\": \"\""), std::string::npos) << r.out;
}

// Two modules that place one name at two OIDs: the options poll one of them, and say which
// they left out.
TEST_F(MibE2e, TelegrafOptionsHoldOneFieldPerName) {
  for (const char* m : {"A", "B"}) {
    hv::test::put(dir_.path() / (std::string(m) + ".mib"),
                  std::string(m) + "-MIB DEFINITIONS ::= BEGIN\n"
                  "n" + m + " OBJECT IDENTIFIER ::= { enterprises " + (m[0] == 'A' ? "1" : "2") + " }\n"
                  "up OBJECT-TYPE SYNTAX Integer32 ::= { n" + m + " 1 }\nEND\n");
  }
  RunResult r = run({"mib", "--telegraf", "--object", "nB", "--object", "nA", "A.mib", "B.mib"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "[[spec.instances.\"inputs.snmp\".options.field]]\nname = \"up\"\noid = \"1.3.6.1.4.1.2.1.0\"\n"
                   "# Integer32\n\n");
  EXPECT_EQ(r.err,
            "warning: up is 1.3.6.1.4.1.1.1 in A-MIB but 1.3.6.1.4.1.2.1 in B-MIB; each module's objects are placed "
            "under its own\n"
            "warning: the options hold one field per name: up is 1.3.6.1.4.1.2.1 in B-MIB, so the one at "
            "1.3.6.1.4.1.1.1 in A-MIB is left out\n");
}

// Two modules that place one column name at two OIDs of one row: the column named as
// MODULE::NAME is the one polled, as the listing shows it, and the other is left out.
TEST_F(MibE2e, TelegrafOptionsPollTheColumnNamed) {
  for (const auto& [m, arc] : {std::pair{"A", "2"}, std::pair{"B", "3"}}) {
    hv::test::put(dir_.path() / (std::string(m) + ".mib"),
                  std::string(m) + "-MIB DEFINITIONS ::= BEGIN\n"
                  "ifTable OBJECT-TYPE SYNTAX SEQUENCE OF IfEntry ::= { mib-2 2 2 }\n"
                  "ifEntry OBJECT-TYPE SYNTAX IfEntry INDEX { ifIndex } ::= { ifTable 1 }\n"
                  "ifDescr OBJECT-TYPE SYNTAX DisplayString ::= { ifEntry " + arc + " }\nEND\n");
  }
  RunResult listed = run({"mib", "--object", "B-MIB::ifDescr", "A.mib", "B.mib"});
  EXPECT_EQ(listed.code, 0) << listed.err;
  EXPECT_NE(listed.out.find("ifDescr  1.3.6.1.2.1.2.2.1.3"), std::string::npos) << listed.out;
  RunResult r = run({"mib", "--telegraf", "--object", "B-MIB::ifDescr", "A.mib", "B.mib"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "[[spec.instances.\"inputs.snmp\".options.table]]\nname = \"ifTable\"\nindex_as_tag = true\n"
            "# 1.3.6.1.2.1.2.2 (no oid: only the fields below are polled)\n\n"
            "[[spec.instances.\"inputs.snmp\".options.table.field]]\nname = \"ifDescr\"\n"
            "oid = \"1.3.6.1.2.1.2.2.1.3\"\nis_tag = true\n# DisplayString\n\n");
  EXPECT_NE(r.err.find("warning: table ifTable holds one field per name: ifDescr is 1.3.6.1.2.1.2.2.1.3 in B-MIB, "
                       "so the one at 1.3.6.1.2.1.2.2.1.2 in A-MIB is left out\n"),
            std::string::npos)
      << r.err;
}

// What Telegraf's SNMP input can poll: an IpAddress (handed over as dotted text) gets no
// conversion, while a MAC address named through a vendor's convention gets hwaddr; the table
// has no oid, which would make Telegraf add every column its own MIBs give.
TEST_F(MibE2e, TelegrafOptionsConvertOnlyOctetsThatAreAddresses) {
  hv::test::put(dir_.path() / "a.mib",
                "A-MIB DEFINITIONS ::= BEGIN\n"
                "IMPORTS MacAddress FROM SNMPv2-TC;\n"
                "PortMac ::= TEXTUAL-CONVENTION STATUS current DESCRIPTION \"a port's MAC\" SYNTAX MacAddress\n"
                "a OBJECT IDENTIFIER ::= { enterprises 9 }\n"
                "aAddr OBJECT-TYPE SYNTAX IpAddress MAX-ACCESS read-only ::= { a 1 }\n"
                "aTable OBJECT-TYPE SYNTAX SEQUENCE OF AEntry MAX-ACCESS not-accessible ::= { a 2 }\n"
                "aEntry OBJECT-TYPE SYNTAX AEntry MAX-ACCESS not-accessible INDEX { aPeer } ::= { aTable 1 }\n"
                "aPeer OBJECT-TYPE SYNTAX IpAddress MAX-ACCESS read-only ::= { aEntry 1 }\n"
                "aMac OBJECT-TYPE SYNTAX PortMac MAX-ACCESS read-only ::= { aEntry 2 }\n"
                "END\n");
  const RunResult r = run({"mib", "--telegraf", "--object", "a", "a.mib"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "[[spec.instances.\"inputs.snmp\".options.field]]\nname = \"aAddr\"\noid = \"1.3.6.1.4.1.9.1.0\"\n"
            "# IpAddress\n\n"
            "[[spec.instances.\"inputs.snmp\".options.table]]\nname = \"aTable\"\nindex_as_tag = true\n"
            "# 1.3.6.1.4.1.9.2 (no oid: only the fields below are polled)\n\n"
            "[[spec.instances.\"inputs.snmp\".options.table.field]]\nname = \"aPeer\"\n"
            "oid = \"1.3.6.1.4.1.9.2.1.1\"\n# IpAddress\n\n"
            "[[spec.instances.\"inputs.snmp\".options.table.field]]\nname = \"aMac\"\n"
            "oid = \"1.3.6.1.4.1.9.2.1.2\"\nconversion = \"hwaddr\"\n# PortMac\n\n");
}

// A name one file defines twice: the one defined last stands, a warning says so and how to
// name the other, and its OID names it, in the listing and the options alike, named or
// reached through a node.
TEST_F(MibE2e, ANameDefinedTwiceInOneFileTheOtherByItsOid) {
  hv::test::put(dir_.path() / "d.mib",
                "D-MIB DEFINITIONS ::= BEGIN\n"
                "d OBJECT IDENTIFIER ::= { enterprises 8 }\n"
                "dUp OBJECT-TYPE SYNTAX Integer32 ::= { d 1 }\n"
                "dUp OBJECT-TYPE SYNTAX Counter32 ::= { d 2 }\n"
                "END\n");
  const std::string warning =
      "warning: D-MIB::dUp is defined more than once in d.mib, at 1.3.6.1.4.1.8.1 and 1.3.6.1.4.1.8.2; the one "
      "defined last (1.3.6.1.4.1.8.2) is taken: give --object 1.3.6.1.4.1.8.1 for the other\n";
  RunResult r = run({"mib", "--object", "dUp", "d.mib"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, warning);
  EXPECT_EQ(r.out, "NAME  OID              KIND    SYNTAX     ACCESS  UNITS\n"
                   "dUp   1.3.6.1.4.1.8.2  scalar  Counter32\n");
  r = run({"mib", "--object", "1.3.6.1.4.1.8.1", "d.mib"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "NAME  OID              KIND    SYNTAX     ACCESS  UNITS\n"
                   "dUp   1.3.6.1.4.1.8.1  scalar  Integer32\n");
  r = run({"mib", "--telegraf", "--object", ".1.3.6.1.4.1.8.1", "d.mib"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "[[spec.instances.\"inputs.snmp\".options.field]]\nname = \"dUp\"\noid = \"1.3.6.1.4.1.8.1.0\"\n"
                   "# Integer32\n\n");
  // Through the node above both, the options poll the one the name stands for, and say so.
  r = run({"mib", "--telegraf", "--object", "d", "d.mib"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, warning);
  EXPECT_EQ(r.out, "[[spec.instances.\"inputs.snmp\".options.field]]\nname = \"dUp\"\noid = \"1.3.6.1.4.1.8.2.0\"\n"
                   "# Counter32\n\n");
  // The OID the warning tells to give wins the name over the node's pick, in either order, and
  // the warning is not repeated.
  for (const auto& [first, second] : {std::pair{"d", ".1.3.6.1.4.1.8.1"}, std::pair{".1.3.6.1.4.1.8.1", "d"}}) {
    SCOPED_TRACE(first);
    r = run({"mib", "--telegraf", "--object", first, "--object", second, "d.mib"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "warning: the options hold one field per name: dUp is 1.3.6.1.4.1.8.1 in D-MIB, so the one at "
                     "1.3.6.1.4.1.8.2 in D-MIB is left out\n");
    EXPECT_EQ(r.out, "[[spec.instances.\"inputs.snmp\".options.field]]\nname = \"dUp\"\noid = \"1.3.6.1.4.1.8.1.0\"\n"
                     "# Integer32\n\n");
  }
  r = run({"mib", "--object", "1.3.6.1.4.1.8.3", "d.mib"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "error: unknown object(s): 1.3.6.1.4.1.8.3\n");
}

// A chain of definitions whose OIDs would grow past the 128 sub-identifiers SMI allows: the
// definitions beyond are unresolved, the first for its length, the others for their parent,
// and no longer OID is built.
TEST_F(MibE2e, OidsStopAt128SubIdentifiers) {
  std::string chain = "CHAIN-MIB DEFINITIONS ::= BEGIN\nc1 OBJECT IDENTIFIER ::= { iso 1 }\n";
  for (int i = 2; i <= 130; ++i) {
    chain += "c" + std::to_string(i) + " OBJECT IDENTIFIER ::= { c" + std::to_string(i - 1) + " 1 }\n";
  }
  hv::test::put(dir_.path() / "chain.mib", chain + "END\n");
  RunResult r = run({"mib", "chain.mib"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err,
            "unresolved: c128 (CHAIN-MIB), whose OID would have 129 sub-identifiers, more than the 128 that SMI "
            "allows\n"
            "unresolved: c129 (CHAIN-MIB) is under c128, which is unresolved\n"
            "unresolved: c130 (CHAIN-MIB) is under c129, which is unresolved\n");
  std::string longest = "1";
  for (int i = 0; i < 127; ++i) longest += ".1";
  ASSERT_GE(r.out.size(), longest.size());
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 128);  // the header and c1 to c127
  // Its 255 characters are cut in the table like any cell wider than 120.
  EXPECT_NE(r.out.find("\nc127  " + longest.substr(0, 119) + "\u2026  node\n"), std::string::npos) << r.out;
  r = run({"mib", "-o", "json", "chain.mib"});
  EXPECT_NE(r.out.find("\"oid\": \"" + longest + "\""), std::string::npos);
}

// A file read only in part, and a module that two files define differently, are told on
// standard error after the unresolved definitions; the listing and the exit code are as ever.
TEST_F(MibE2e, FilesReadShortAndModulesDefinedTwiceAreWarned) {
  hv::test::put(dir_.path() / "other" / "t.mib",
                "T-MIB DEFINITIONS ::= BEGIN\r-- a comment\rdemo OBJECT IDENTIFIER ::= { mib-2 98 }\rEND\r");
  RunResult r = run({"mib", "mibs/t.mib", "other/t.mib"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, std::string(kWarning) +
                       "warning: other/t.mib: reading stopped at line 2: a comment there runs on past a line ended "
                       "by a carriage return alone\n"
                       "warning: module T-MIB is defined differently in mibs/t.mib and other/t.mib; each file's "
                       "objects are placed under its own definitions, and another module's use of a name that both "
                       "define resolves to other/t.mib's\n");
  EXPECT_EQ(r.out, run({"mib", "mibs/t.mib"}).out);
}

// A file name is a text like any other on standard error: its line feed, carriage return
// and escape show as escapes in every line that names it (an unresolved definition whose
// module is the file's name, a file read short, a module two files define differently), so
// none of them forges a line of its own.
TEST_F(MibE2e, FileNamesInWarningsStayOnTheirLine) {
  const std::string name = "x\nunresolved: forged\r\x1b[2J.mib";
  const std::string shown = "x\\nunresolved: forged\\r\\u{1b}[2J.mib";
  hv::test::put(dir_.path() / name,
                "lost OBJECT IDENTIFIER ::= { nowhere 1 }\n"
                "T-MIB DEFINITIONS ::= BEGIN\ndemo OBJECT IDENTIFIER ::= { mib-2 98 }\n"
                "open OBJECT-TYPE DESCRIPTION \"never closed ::= { demo 1 }\n");
  RunResult r = run({"mib", name, "mibs/t.mib"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "unresolved: lost (" + shown + ") is under nowhere, which no given file defines\n" + kWarning +
                       "warning: " + shown + ": reading stopped at line 4: a string that begins there has no "
                       "closing quote\n"
                       "warning: module T-MIB is defined differently in " + shown + " and mibs/t.mib; each file's "
                       "objects are placed under its own definitions, and another module's use of a name that both "
                       "define resolves to mibs/t.mib's\n");
  // In JSON, the name is a JSON string.
  r = run({"mib", "-o", "json", name});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("\"module\": \"x\\nunresolved: forged\\r\\u001b[2J.mib\""), std::string::npos) << r.out;
}

// One enumeration thousands of characters long would pad every row of the table to its
// width: table cells show 120 characters at most, the JSON output the whole text.
TEST_F(MibE2e, WideCellsAreCutInTheTableOnly) {
  std::string values;
  for (int i = 1; i <= 400; ++i) values += (i == 1 ? "" : ", ") + std::string("v") + std::to_string(i) + "(" + std::to_string(i) + ")";
  const std::string syntax = "INTEGER { " + values + " }";
  hv::test::put(dir_.path() / "wide.mib",
                "W-MIB DEFINITIONS ::= BEGIN\n"
                "wide OBJECT-TYPE SYNTAX INTEGER {" + values + "} MAX-ACCESS read-only ::= { mib-2 97 1 }\n"
                "narrow OBJECT-TYPE SYNTAX Integer32 MAX-ACCESS read-only ::= { mib-2 97 2 }\n"
                "END\n");
  RunResult r = run({"mib", "wide.mib"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string pad(120 - 6, ' ');  // SYNTAX is 120 characters wide
  EXPECT_EQ(r.out, "NAME    OID               KIND    SYNTAX" + pad + "  ACCESS     UNITS\n"
                   "wide    1.3.6.1.2.1.97.1  scalar  " + syntax.substr(0, 119) + "\u2026  read-only\n"
                   "narrow  1.3.6.1.2.1.97.2  scalar  Integer32" + std::string(120 - 9, ' ') + "  read-only\n");
  r = run({"mib", "-o", "json", "wide.mib"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("\"syntax\": \"" + syntax + "\""), std::string::npos);
}

TEST_F(MibE2e, JsonDocument) {
  RunResult r = run({"mib", "-o", "json", "--object", "dCount", "mibs/t.mib"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, kWarning);
  // Keys in byte order; the byte that is no UTF-8 became U+FFFD.
  EXPECT_EQ(r.out,
            "{\n  \"modules\": [\n    \"T-MIB\"\n  ],\n  \"objects\": [\n    {\n"
            "      \"access\": \"read-only\",\n      \"description\": \"bad \xEF\xBF\xBD byte\",\n"
            "      \"kind\": \"scalar\",\n      \"module\": \"T-MIB\",\n      \"name\": \"dCount\",\n"
            "      \"oid\": \"1.3.6.1.2.1.99.10\",\n      \"syntax\": \"Counter32\",\n      \"units\": \"packets\"\n"
            "    }\n  ],\n  \"unresolved\": [\n    {\n      \"module\": \"T-MIB\",\n      \"name\": \"lost\",\n"
            "      \"parent\": \"nowhere\"\n    }\n  ]\n}\n");

  // A description over lines, in a file of UTF-8 (read back from it as the object is written).
  hv::test::put(dir_.path() / "u.mib",
                "U-MIB DEFINITIONS ::= BEGIN\nuCount OBJECT-TYPE SYNTAX Counter32\n  DESCRIPTION\n"
                "    \"Packets \u00e9 seen,\n     \t counted  \"\n  ::= { mib-2 96 }\nEND\n");
  r = run({"mib", "-o", "json", "u.mib"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("\"description\": \"Packets \u00e9 seen, counted\",\n"), std::string::npos) << r.out;
}

}  // namespace
