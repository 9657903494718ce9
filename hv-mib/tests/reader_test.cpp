// OID resolution across files and modules, and the objects with their kinds and clauses.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "hv/mib/reader.hpp"

namespace hv::mib {
namespace {

MibSet read(const std::vector<MibSource>& files) { return read_mib_module(files); }
MibSet read(const std::string& text) { return read({{"test.mib", text}}); }

// "name=oid" per object, in order.
std::vector<std::string> oids(const MibSet& set) {
  std::vector<std::string> out;
  for (const MibObject& o : set.objects) out.push_back(std::string(o.name) + "=" + std::string(o.oid));
  return out;
}
std::vector<std::string> unresolved_names(const MibSet& set) {
  std::vector<std::string> out;
  for (const MibUnresolved& u : set.unresolved) out.push_back(u.name);
  return out;
}
std::vector<std::string> words(std::span<const std::string_view> texts) { return {texts.begin(), texts.end()}; }
// The line of each unresolved definition, with its cause.
std::vector<std::string> unresolved_lines(const MibSet& set) {
  std::vector<std::string> out;
  for (const MibUnresolved& u : set.unresolved) out.push_back(mib_unresolved_text(u));
  return out;
}
const MibObject& object(const MibSet& set, const std::string& name) {
  for (const MibObject& o : set.objects) {
    if (o.name == name) return o;
  }
  throw std::runtime_error("no object " + name);
}

TEST(MibResolution, ParentsAcrossFilesAndRoots) {
  const MibSet set = read({
      {"a.mib", "ifTable OBJECT IDENTIFIER ::= { mib-2 2 }\n"
                "org OBJECT IDENTIFIER ::= { iso 3 }\n dod OBJECT IDENTIFIER ::= { org 6 }\n"
                "internet OBJECT IDENTIFIER ::= { dod 1 }\n private OBJECT IDENTIFIER ::= { internet 4 }\n"
                "zeroDotZero OBJECT IDENTIFIER ::= { 0 0 }\n empty OBJECT IDENTIFIER ::= { }\n"},
      {"b.mib", "vendor OBJECT IDENTIFIER ::= { private 1 42 }\n deep OBJECT IDENTIFIER ::= { vendor 7 }\n"
                "lost OBJECT IDENTIFIER ::= { nowhere 1 }\n below OBJECT IDENTIFIER ::= { lost 1 }\n"
                "a OBJECT IDENTIFIER ::= { b 1 }\n b OBJECT IDENTIFIER ::= { a 1 }\n"},
  });
  EXPECT_EQ(oids(set), (std::vector<std::string>{"empty=", "zeroDotZero=0.0", "org=1.3", "dod=1.3.6",
                                                 "internet=1.3.6.1", "ifTable=1.3.6.1.2.1.2", "private=1.3.6.1.4",
                                                 "vendor=1.3.6.1.4.1.42", "deep=1.3.6.1.4.1.42.7"}));
  EXPECT_EQ(unresolved_lines(set), (std::vector<std::string>{
                                       "lost (b.mib) is under nowhere, which no given file defines",
                                       "below (b.mib) is under lost, which is unresolved",
                                       "a (b.mib) is under b, whose chain of parents leads back to a",
                                       "b (b.mib) is under a, whose chain of parents leads back to b",
                                   }));
  EXPECT_EQ(set.unresolved[1], (MibUnresolved{.name = "below", .module = "b.mib", .parent = "lost",
                                              .cause = MibUnresolvedCause::ParentUnresolved}));
  EXPECT_TRUE(set.warnings.empty());
}

// Each unresolved definition says why: a parent nobody defines, a parent that did not
// resolve itself, a cycle, a chain cut at the link limit, an OID too long, an arc out of range.
TEST(MibResolution, UnresolvedDefinitionsNameTheirCause) {
  std::string arcs;
  for (int i = 0; i < 129; ++i) arcs += " 7";
  std::string text = "C-MIB DEFINITIONS ::= BEGIN\n"
                     "self OBJECT IDENTIFIER ::= { self 1 }\n underRing OBJECT IDENTIFIER ::= { ring2 5 }\n"
                     "ring1 OBJECT IDENTIFIER ::= { ring3 1 }\n ring2 OBJECT IDENTIFIER ::= { ring1 1 }\n"
                     "ring3 OBJECT IDENTIFIER ::= { ring2 1 }\n"
                     "bare OBJECT IDENTIFIER ::= {" + arcs + " }\n underBare OBJECT IDENTIFIER ::= { bare 1 }\n"
                     "big OBJECT IDENTIFIER ::= { enterprises 5000000000 }\n";
  // A chain of 66 links read from its deep end: it is cut 64 links below where it was entered.
  for (int i = 66; i >= 2; --i) {
    text += "d" + std::to_string(i) + " OBJECT IDENTIFIER ::= { d" + std::to_string(i - 1) + " 1 }\n";
  }
  text += "d1 OBJECT IDENTIFIER ::= { iso 1 }\n";
  const std::vector<std::string> lines = unresolved_lines(read(text));
  const std::vector<std::string> expected = {
      "self (C-MIB) is under self, whose chain of parents leads back to self",
      "underRing (C-MIB) is under ring2, which is unresolved",
      "ring1 (C-MIB) is under ring3, whose chain of parents leads back to ring1",
      "ring2 (C-MIB) is under ring1, whose chain of parents leads back to ring2",
      "ring3 (C-MIB) is under ring2, whose chain of parents leads back to ring3",
      "bare (C-MIB), whose OID would have 129 sub-identifiers, more than the 128 that SMI allows",
      "underBare (C-MIB) is under bare, which is unresolved",
      "big (C-MIB), whose arc 5000000000 is not a number from 0 to 4294967295",
      "d66 (C-MIB) is under d65, which is unresolved",
  };
  ASSERT_EQ(lines.size(), 8u + 65u);  // d66 to d2; d1 resolves
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 9), expected);
  EXPECT_EQ(lines[lines.size() - 2], "d3 (C-MIB) is under d2, which is unresolved");
  EXPECT_EQ(lines.back(), "d2 (C-MIB) is under d1, past the 64 links of parents that are followed");
}

// A chain is followed through 64 links at most: read from its deep end, the links beyond
// stay unresolved; read from its root, every link resolves.
TEST(MibResolution, LongChainsStopAtTheDepthLimit) {
  std::vector<std::string> lines = {"d1 OBJECT IDENTIFIER ::= { iso 1 }\n"};
  for (int i = 2; i <= 70; ++i) {
    lines.push_back("d" + std::to_string(i) + " OBJECT IDENTIFIER ::= { d" + std::to_string(i - 1) + " 1 }\n");
  }
  std::string forward, reverse;
  for (const auto& l : lines) forward += l;
  for (auto l = lines.rbegin(); l != lines.rend(); ++l) reverse += *l;
  EXPECT_EQ(read(forward).objects.size(), 70u);
  const MibSet set = read(reverse);
  EXPECT_EQ(set.objects.size(), 5u);
  EXPECT_EQ(set.objects.back().oid, "1.1.1.1.1.1");
  EXPECT_EQ(set.unresolved.size(), 65u);
}

// An arc beyond 32 bits (or a negative one) leaves its definition, and all below it,
// unresolved, saying so, rather than placing it at a wrong OID.
TEST(MibResolution, ArcsOutOfRangeLeaveTheDefinitionUnresolved) {
  const MibSet set = read(
      "X-MIB DEFINITIONS ::= BEGIN\n"
      "big OBJECT IDENTIFIER ::= { enterprises 5000000000 }\n"
      "child OBJECT IDENTIFIER ::= { big 1 }\n"
      "named OBJECT IDENTIFIER ::= { enterprises vendor(4294967296) 2 }\n"
      "negative OBJECT IDENTIFIER ::= { enterprises -1 }\n"
      "max OBJECT IDENTIFIER ::= { enterprises 4294967295 }\n");
  EXPECT_EQ(oids(set), (std::vector<std::string>{"max=1.3.6.1.4.1.4294967295"}));
  EXPECT_EQ(unresolved_lines(set), (std::vector<std::string>{
                                       "big (X-MIB), whose arc 5000000000 is not a number from 0 to 4294967295",
                                       "child (X-MIB) is under big, which is unresolved",
                                       "named (X-MIB), whose arc 4294967296 is not a number from 0 to 4294967295",
                                       "negative (X-MIB), whose arc -1 is not a number from 0 to 4294967295",
                                   }));
  EXPECT_TRUE(set.warnings.empty());
}

// SMI allows 128 sub-identifiers: a definition whose OID would have more is left unresolved,
// saying so, and so is everything below it, saying that its parent is unresolved. A chain of 20,000 links gives OIDs
// no longer than that (built whole, they would add up to 400 MB).
TEST(MibResolution, OidsLongerThan128SubIdentifiersAreNotBuilt) {
  std::string chain = "CHAIN-MIB DEFINITIONS ::= BEGIN\nc1 OBJECT IDENTIFIER ::= { iso 1 }\n";
  constexpr int kLinks = 20000;
  for (int i = 2; i <= kLinks; ++i) {
    chain += "c" + std::to_string(i) + " OBJECT IDENTIFIER ::= { c" + std::to_string(i - 1) + " 1 }\n";
  }
  const MibSet set = read(chain);
  ASSERT_EQ(set.objects.size(), 127u);  // iso and c1 to c127: 128 sub-identifiers
  std::string longest = "1";
  for (int i = 0; i < 127; ++i) longest += ".1";
  EXPECT_EQ(set.objects.back().name, "c127");
  EXPECT_EQ(set.objects.back().oid, longest);
  const std::vector<std::string> lines = unresolved_lines(set);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kLinks - 127));
  EXPECT_EQ(lines[0], "c128 (CHAIN-MIB), whose OID would have 129 sub-identifiers, more than the 128 that SMI allows");
  EXPECT_EQ(lines[1], "c129 (CHAIN-MIB) is under c128, which is unresolved");
  EXPECT_EQ(lines.back(), "c20000 (CHAIN-MIB) is under c19999, which is unresolved");
  EXPECT_TRUE(set.warnings.empty());

  // The limit counts the sub-identifiers of a built-in root and of a value without parent.
  auto arcs = [](int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += " 7";
    return out;
  };
  const MibSet edges = read("E-MIB DEFINITIONS ::= BEGIN\n"
                            "rootFull OBJECT IDENTIFIER ::= { mib-2" + arcs(122) + " }\n"
                            "rootOver OBJECT IDENTIFIER ::= { mib-2" + arcs(123) + " }\n"
                            "bareFull OBJECT IDENTIFIER ::= {" + arcs(128) + " }\n"
                            "bareOver OBJECT IDENTIFIER ::= {" + arcs(129) + " }\n"
                            "under OBJECT IDENTIFIER ::= { bareOver 1 }\n");
  ASSERT_EQ(edges.objects.size(), 2u);
  EXPECT_EQ(edges.objects[0].name, "rootFull");
  EXPECT_EQ(edges.objects[1].name, "bareFull");
  EXPECT_EQ(std::count(edges.objects[0].oid.begin(), edges.objects[0].oid.end(), '.'), 127);
  EXPECT_EQ(unresolved_lines(edges),
            (std::vector<std::string>{
                "rootOver (E-MIB), whose OID would have 129 sub-identifiers, more than the 128 that SMI allows",
                "bareOver (E-MIB), whose OID would have 129 sub-identifiers, more than the 128 that SMI allows",
                "under (E-MIB) is under bareOver, which is unresolved"}));
}

// Two vendors' modules that define one descriptor at different places: each module's
// objects stay under its own definition, a module that imports the name follows its import,
// any other the last definition read; the read warns naming both modules.
TEST(MibResolution, ADescriptorDefinedByTwoModulesResolvesInItsOwnModuleFirst) {
  const MibSet set = read({
      {"a.mib", "A-MIB DEFINITIONS ::= BEGIN\n"
                "products OBJECT IDENTIFIER ::= { enterprises 100 }\n"
                "aBox OBJECT IDENTIFIER ::= { products 1 }\nEND\n"},
      {"b.mib", "B-MIB DEFINITIONS ::= BEGIN\n"
                "aBoxAlias OBJECT IDENTIFIER ::= { aBox 9 }\n"  // aBox is A-MIB's alone
                "products OBJECT IDENTIFIER ::= { enterprises 200 }\n"
                "bBox OBJECT IDENTIFIER ::= { products 1 }\nEND\n"},
      {"c.mib", "C-MIB DEFINITIONS ::= BEGIN\nIMPORTS products FROM A-MIB;\n"
                "cBox OBJECT IDENTIFIER ::= { products 3 }\nEND\n"
                "D-MIB DEFINITIONS ::= BEGIN\n"
                "dBox OBJECT IDENTIFIER ::= { products 4 }\nEND\n"},
  });
  EXPECT_EQ(oids(set), (std::vector<std::string>{
                           "products=1.3.6.1.4.1.100", "aBox=1.3.6.1.4.1.100.1", "aBoxAlias=1.3.6.1.4.1.100.1.9",
                           "cBox=1.3.6.1.4.1.100.3", "products=1.3.6.1.4.1.200", "bBox=1.3.6.1.4.1.200.1",
                           "dBox=1.3.6.1.4.1.200.4"}));
  EXPECT_EQ(set.warnings, (std::vector<std::string>{
                              "products is 1.3.6.1.4.1.100 in A-MIB but 1.3.6.1.4.1.200 in B-MIB; each module's "
                              "objects are placed under its own"}));
}

// Two files that declare one module name with different definitions: each file's objects are
// placed under its own definitions, another module's use of a name both define goes to the
// later file, and the read warns once naming both. The same module given twice says nothing.
TEST(MibResolution, AModuleThatTwoFilesDefineDifferently) {
  const MibSet set = read({
      {"old/v.mib", "V-MIB DEFINITIONS ::= BEGIN\n"
                    "products OBJECT IDENTIFIER ::= { enterprises 100 }\n"
                    "box OBJECT IDENTIFIER ::= { products 1 }\n"
                    "oldOnly OBJECT IDENTIFIER ::= { enterprises 7 }\nEND\n"},
      {"new/v.mib", "V-MIB DEFINITIONS ::= BEGIN\n"
                    "products OBJECT IDENTIFIER ::= { enterprises 200 }\n"
                    "box OBJECT IDENTIFIER ::= { products 1 }\n"
                    "newBox OBJECT IDENTIFIER ::= { oldOnly 2 }\nEND\n"},  // defined only in the other file
      {"w.mib", "W-MIB DEFINITIONS ::= BEGIN\nIMPORTS products FROM V-MIB;\n"
                "wBox OBJECT IDENTIFIER ::= { products 3 }\nEND\n"},
      {"copy/w.mib", "W-MIB DEFINITIONS ::= BEGIN\n-- the same module, laid out anew\nIMPORTS products FROM V-MIB;\n"
                     "wBox OBJECT IDENTIFIER ::= {products 3}\nEND\n"},
  });
  EXPECT_EQ(oids(set), (std::vector<std::string>{
                           "oldOnly=1.3.6.1.4.1.7", "newBox=1.3.6.1.4.1.7.2", "products=1.3.6.1.4.1.100",
                           "box=1.3.6.1.4.1.100.1", "products=1.3.6.1.4.1.200", "box=1.3.6.1.4.1.200.1",
                           "wBox=1.3.6.1.4.1.200.3", "wBox=1.3.6.1.4.1.200.3"}));
  EXPECT_EQ(set.warnings, (std::vector<std::string>{
                              "module V-MIB is defined differently in old/v.mib and new/v.mib; each file's objects "
                              "are placed under its own definitions, and another module's use of a name that both "
                              "define resolves to new/v.mib's"}));
}

// One file that declares a module name twice: each declaration's definitions, and its
// imports, resolve within it; a module's use of a name that both define goes to the later,
// and the read warns with the lines of the two headers, as across files. The same module
// twice in one file says nothing.
TEST(MibResolution, AModuleDeclaredTwiceInOneFile) {
  const std::string twice =
      "V-MIB DEFINITIONS ::= BEGIN\n"
      "IMPORTS base FROM A-MIB;\n"
      "products OBJECT IDENTIFIER ::= { enterprises 100 }\n"
      "box OBJECT IDENTIFIER ::= { products 1 }\n"
      "fromBase OBJECT IDENTIFIER ::= { base 1 }\nEND\n"
      "\n"
      "V-MIB DEFINITIONS ::= BEGIN\n"
      "IMPORTS base FROM B-MIB;\n"
      "products OBJECT IDENTIFIER ::= { enterprises 200 }\n"
      "box OBJECT IDENTIFIER ::= { products 1 }\n"
      "fromBase OBJECT IDENTIFIER ::= { base 2 }\nEND\n";
  const MibSource bases{"ab.mib", "A-MIB DEFINITIONS ::= BEGIN\nbase OBJECT IDENTIFIER ::= { iso 5 }\nEND\n"
                                  "B-MIB DEFINITIONS ::= BEGIN\nbase OBJECT IDENTIFIER ::= { iso 6 }\nEND\n"};
  const MibSource user{"w.mib", "W-MIB DEFINITIONS ::= BEGIN\nIMPORTS products FROM V-MIB;\n"
                                "wBox OBJECT IDENTIFIER ::= { products 3 }\nEND\n"};
  const std::string same = "S DEFINITIONS ::= BEGIN\nn OBJECT IDENTIFIER ::= { iso 7 }\nEND\n";
  const std::string kBaseWarning = "base is 1.5 in A-MIB but 1.6 in B-MIB; each module's objects are placed under its own";
  struct Case {
    std::vector<MibSource> files;
    std::vector<std::string> oids;
    std::vector<std::string> warnings;
  };
  const Case cases[] = {
      {{bases, {"v.mib", twice}, user},
       {"products=1.3.6.1.4.1.100", "box=1.3.6.1.4.1.100.1", "products=1.3.6.1.4.1.200", "box=1.3.6.1.4.1.200.1",
        "wBox=1.3.6.1.4.1.200.3", "base=1.5", "fromBase=1.5.1", "base=1.6", "fromBase=1.6.2"},
       {"module V-MIB is defined differently at line 1 of v.mib and line 8 of v.mib; the objects of each are "
        "placed under its own definitions, and another module's use of a name that both define resolves to the "
        "one at line 8 of v.mib",
        kBaseWarning}},
      // Twice in one file and once more in another: every place by its line.
      {{bases, {"v.mib", twice}, {"x/v.mib", "\n\nV-MIB DEFINITIONS ::= BEGIN\nother OBJECT IDENTIFIER ::= { iso 8 }\nEND\n"}},
       {"products=1.3.6.1.4.1.100", "box=1.3.6.1.4.1.100.1", "products=1.3.6.1.4.1.200", "box=1.3.6.1.4.1.200.1",
        "base=1.5", "fromBase=1.5.1", "base=1.6", "fromBase=1.6.2", "other=1.8"},
       {"module V-MIB is defined differently at line 1 of v.mib, line 8 of v.mib and line 3 of x/v.mib; the objects "
        "of each are placed under its own definitions, and another module's use of a name resolves to the last of "
        "these that defines it",
        kBaseWarning}},
      {{{"s.mib", same + same}}, {"n=1.7", "n=1.7"}, {}},
  };
  for (const Case& c : cases) {
    const MibSet set = read(c.files);
    EXPECT_EQ(oids(set), c.oids);
    EXPECT_EQ(set.warnings, c.warnings);
  }
}

TEST(MibReader, SameFileTwice) {
  const std::string text = "M DEFINITIONS ::= BEGIN\nb OBJECT IDENTIFIER ::= { iso 2 }\na OBJECT IDENTIFIER ::= { iso 1 }\n";
  const MibSet set = read({{"one", text}, {"two", text}});
  EXPECT_EQ(set.modules, (std::vector<std::string>{"M", "M"}));
  EXPECT_EQ(oids(set), (std::vector<std::string>{"a=1.1", "a=1.1", "b=1.2", "b=1.2"}));
  EXPECT_TRUE(set.warnings.empty());
}

TEST(MibReader, ObjectsSortByNumbersThenName) {
  const MibSet set = read(
      "t OBJECT IDENTIFIER ::= { mib-2 10 }\n s OBJECT IDENTIFIER ::= { mib-2 2 }\n"
      "r OBJECT IDENTIFIER ::= { mib-2 }\n q OBJECT IDENTIFIER ::= { mib-2 2 }\n");
  EXPECT_EQ(oids(set), (std::vector<std::string>{"r=1.3.6.1.2.1", "q=1.3.6.1.2.1.2", "s=1.3.6.1.2.1.2",
                                                 "t=1.3.6.1.2.1.10"}));
  MibObject a{.name = "z", .oid = "1.2.x.3"}, b{.name = "y", .oid = "1.2.3"}, c{.name = "a", .oid = "1.10"};
  // Parts that are no number are left out: a and b have equal numbers and sort by name.
  EXPECT_TRUE(mib_object_order(b, a));
  EXPECT_FALSE(mib_object_order(a, b));
  EXPECT_TRUE(mib_object_order(a, c) && !mib_object_order(c, b));
}

// Many OIDs of numbers of different lengths come out in the order mib_object_order gives.
TEST(MibReader, ObjectsComeInOidOrder) {
  std::string text;
  unsigned seed = 7;
  auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  const unsigned numbers[] = {0, 1, 2, 9, 10, 11, 99, 100, 4294967295u};
  for (int i = 0; i < 400; ++i) {
    const std::string parent = i < 20 ? "iso" : "n" + std::to_string(next() % i);
    text += "n" + std::to_string(i) + " OBJECT IDENTIFIER ::= { " + parent;
    for (unsigned arcs = next() % 3; arcs > 0; --arcs) text += " " + std::to_string(numbers[next() % 9]);
    text += " }\n";
  }
  const MibSet set = read(text);
  ASSERT_EQ(set.objects.size(), 400u);
  for (std::size_t i = 1; i < set.objects.size(); ++i) {
    EXPECT_FALSE(mib_object_order(set.objects[i], set.objects[i - 1]))
        << set.objects[i - 1].oid << " " << set.objects[i].oid;
  }
}

constexpr const char* kIfMib = R"(
IF-TEST-MIB DEFINITIONS ::= BEGIN
IMPORTS OBJECT-TYPE, mib-2 FROM SNMPv2-SMI;
ifMIB MODULE-IDENTITY
    LAST-UPDATED "200006140000Z"
    DESCRIPTION "The module.
                 Second line."
    REVISION "199602282155Z"
    DESCRIPTION "A revision."
    ::= { mib-2 31 }
interfaces OBJECT IDENTIFIER ::= { mib-2 2 }
ifNumber OBJECT-TYPE
    SYNTAX      Integer32
    MAX-ACCESS  read-only
    ACCESS      write-only
    STATUS      current
    DESCRIPTION
            "The number of network interfaces (regardless of their
            current state) present on this system."
    ::= { interfaces 1 }
ifTable OBJECT-TYPE
    SYNTAX      SEQUENCE
                OF IfEntry
    MAX-ACCESS  not-accessible
    ::= { interfaces 2 }
ifEntry OBJECT-TYPE
    SYNTAX      IfEntry
    MAX-ACCESS  not-accessible
    INDEX   { IMPLIED ifIndex, ifType }
    ::= { ifTable 1 }
IfEntry ::= SEQUENCE { ifIndex InterfaceIndex, ifDescr DisplayString }
ifIndex OBJECT-TYPE
    SYNTAX      InterfaceIndex
    ACCESS      read-only
    ::= { ifEntry 1 }
ifAdminStatus OBJECT-TYPE
    SYNTAX  INTEGER{up(1),down(2),testing(3)}
    UNITS   "seconds"
    ::= { ifEntry 7 }
ifSpeed OBJECT-TYPE
    SYNTAX      OCTET STRING (SIZE(0..255))
    UNITS       kbit
    MAX-ACCESS  { }
    ACCESS      read-only
    ::= { ifEntry 5 }
ifXEntry OBJECT-TYPE
    SYNTAX      IfXEntry
    AUGMENTS    { ifEntry }
    ::= { ifXTable 1 }
ifXTable OBJECT-TYPE SYNTAX SEQUENCE OF IfXEntry ::= { ifMIB 1 }
ifName OBJECT-TYPE SYNTAX DisplayString ::= { ifXEntry 1 }
lostEntry OBJECT-TYPE SYNTAX X AUGMENTS { nowhereEntry } ::= { ifXTable 2 }
ifRange OBJECT-TYPE SYNTAX Integer32 (-2147483648..2147483647) | "a  b" ::= { ifTable 3 }
ifEmpty OBJECT-TYPE SYNTAX ::= { interfaces 9 }
linkUp NOTIFICATION-TYPE OBJECTS { ifIndex } STATUS current DESCRIPTION "Up." ::= { ifMIB 0 4 }
linkDown TRAP-TYPE ENTERPRISE ifMIB VARIABLES { ifIndex } ::= { ifMIB 0 3 }
ifGroup OBJECT-GROUP OBJECTS { ifIndex } STATUS current ::= { ifMIB 2 1 }
ifCompliance MODULE-COMPLIANCE MODULE GROUP ifGroup OBJECT ifSpeed SYNTAX Integer32 (0..9) MIN-ACCESS read-only
    ::= { ifMIB 2 2 }
END
)";

TEST(MibReader, KindsAndClauses) {
  const MibSet set = read(kIfMib);
  struct Case {
    const char* name;
    MibKind kind;
    std::optional<std::string> syntax, access, units;
    std::vector<std::string> index;
  };
  const Case cases[] = {
      {"ifMIB", MibKind::Node, {}, {}, {}, {}},
      {"ifNumber", MibKind::Scalar, "Integer32", "read-only", {}, {}},
      {"ifTable", MibKind::Table, "SEQUENCE OF IfEntry", "not-accessible", {}, {}},
      {"ifEntry", MibKind::Row, "IfEntry", "not-accessible", {}, {"ifIndex", "ifType"}},
      {"ifIndex", MibKind::Column, "InterfaceIndex", "read-only", {}, {}},
      {"ifAdminStatus", MibKind::Column, "INTEGER { up(1), down(2), testing(3) }", {}, "seconds", {}},
      // MAX-ACCESS that does not begin with a word gives no access; ACCESS is not read then.
      {"ifSpeed", MibKind::Column, "OCTET STRING (SIZE (0..255))", {}, {}, {}},
      {"ifXEntry", MibKind::Row, "IfXEntry", {}, {}, {"ifIndex", "ifType"}},
      {"ifName", MibKind::Column, "DisplayString", {}, {}, {}},
      {"lostEntry", MibKind::Row, "X", {}, {}, {}},
      {"ifRange", MibKind::Scalar, "Integer32 (-2147483648..2147483647) | \"a  b\"", {}, {}, {}},
      {"ifEmpty", MibKind::Scalar, "", {}, {}, {}},
      {"linkUp", MibKind::Notification, {}, {}, {}, {}},
      {"linkDown", MibKind::Notification, {}, {}, {}, {}},
      {"ifGroup", MibKind::Conformance, {}, {}, {}, {}},
      {"ifCompliance", MibKind::Conformance, "Integer32 (0..9)", {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MibObject& o = object(set, c.name);
    EXPECT_EQ(o.module, "IF-TEST-MIB");
    EXPECT_EQ(o.kind, c.kind);
    EXPECT_EQ(o.syntax, c.syntax);
    EXPECT_EQ(o.access, c.access);
    EXPECT_EQ(o.units, c.units);
    EXPECT_EQ(words(o.index), c.index);
  }
  EXPECT_EQ(object(set, "ifMIB").description, "The module. Second line.");
  EXPECT_EQ(object(set, "ifNumber").description,
            "The number of network interfaces (regardless of their current state) present on this system.");
  EXPECT_EQ(object(set, "ifTable").description, std::nullopt);
  EXPECT_EQ(object(set, "linkDown").oid, "1.3.6.1.2.1.31.0.3");
}

// A reader fed file after file through one buffer keeps everything it reports.
TEST(MibReader, KeepsWhatItNeedsOfEachFile) {
  MibReader reader;
  std::string name = "first.mib";
  std::string text =
      "A-MIB DEFINITIONS ::= BEGIN\nIMPORTS aRoot FROM B-MIB;\n"
      "aRoot OBJECT IDENTIFIER ::= { enterprises 1 }\naLost OBJECT IDENTIFIER ::= { nowhere 1 }\n"
      "aBig OBJECT IDENTIFIER ::= { aRoot 99999999999 }\n"
      "aRow OBJECT-TYPE SYNTAX ARow INDEX { aIndex } ::= { aRoot 3 }\n";
  reader.add(name, text);
  std::fill(name.begin(), name.end(), 'x');
  std::fill(text.begin(), text.end(), 'y');
  name = "second.mib";
  text = "bRow OBJECT-TYPE SYNTAX BRow AUGMENTS { aRow } ::= { aRoot 2 }\n"
         "bCol OBJECT-TYPE SYNTAX Integer32 UNITS \"s\" DESCRIPTION \"b  c\" ::= { bRow 1 }\n";
  reader.add(name, text);
  std::fill(name.begin(), name.end(), 'x');
  std::fill(text.begin(), text.end(), 'y');
  const MibSet set = reader.finish();
  EXPECT_EQ(set.modules, (std::vector<std::string>{"A-MIB"}));
  EXPECT_EQ(oids(set), (std::vector<std::string>{"aRoot=1.3.6.1.4.1.1", "bRow=1.3.6.1.4.1.1.2",
                                                 "bCol=1.3.6.1.4.1.1.2.1", "aRow=1.3.6.1.4.1.1.3"}));
  const MibObject& column = object(set, "bCol");
  EXPECT_EQ(column.module, "second.mib");
  EXPECT_EQ(column.kind, MibKind::Column);
  EXPECT_EQ(column.units, "s");
  EXPECT_EQ(column.description, "b c");
  EXPECT_EQ(words(object(set, "bRow").index), (std::vector<std::string>{"aIndex"}));
  EXPECT_EQ(unresolved_lines(set), (std::vector<std::string>{
                                       "aLost (A-MIB) is under nowhere, which no given file defines",
                                       "aBig (A-MIB), whose arc 99999999999 is not a number from 0 to 4294967295"}));
  EXPECT_TRUE(set.warnings.empty());
  EXPECT_TRUE(reader.finish().objects.empty());
}

// A text whose reading stops short (a string or literal never closed, a comment that runs
// over lines ended by carriage returns alone, UTF-16 or UTF-32) gives one warning naming the
// file, the line and the cause; what was read is listed as before. A NUL byte in a text read
// whole is warned as what it is.
TEST(MibReader, AFileCutShortSaysWhere) {
  // `text` in code units of `width` bytes, little-endian unless `big`, after `bom`.
  auto wide = [](std::string_view bom, std::string_view text, std::size_t width, bool big = false) {
    std::string out(bom);
    for (const char c : text) {
      std::string unit(width, '\0');
      unit[big ? width - 1 : 0] = c;
      out += unit;
    }
    return out;
  };
  auto utf16 = [&](std::string_view bom, std::string_view text) { return wide(bom, text, 2); };
  using namespace std::string_literals;
  const std::string utf16_read = "f.mib: reading stopped at line 1: the file is UTF-16, not UTF-8";
  const std::string utf32_read = "f.mib: reading stopped at line 1: the file is UTF-32, not UTF-8";
  const std::string fine = "a OBJECT IDENTIFIER ::= { iso 1 }\n";
  struct Case {
    std::string text;
    std::string warning;  // empty for none
    std::size_t objects;
  };
  const Case cases[] = {
      {fine + "b OBJECT-TYPE\n DESCRIPTION \"never closed\n ::= { iso 2 }\nc OBJECT IDENTIFIER ::= { iso 3 }\n",
       "f.mib: reading stopped at line 3: a string that begins there has no closing quote", 1},
      {fine + "b OBJECT-TYPE DEFVAL { 'ff ::= { iso 2 }\n",
       "f.mib: reading stopped at line 2: a quoted literal that begins there has no closing apostrophe", 1},
      {"M DEFINITIONS ::= BEGIN\r-- a comment\ra OBJECT IDENTIFIER ::= { iso 1 }\r-- more --\rEND\r",
       "f.mib: reading stopped at line 2: a comment there runs on past a line ended by a carriage return alone", 0},
      {utf16("\xFF\xFE", fine), utf16_read, 0},
      {utf16("\xEF\xBF\xBD\xEF\xBF\xBD", fine), utf16_read, 0},
      {utf16("", fine), utf16_read, 0},
      {wide("\xFE\xFF", fine, 2, true), utf16_read, 0},
      {"\xEF\xBF\xBD\xEF\xBF\xBD" "\xEF\xBF\xBD" + utf16("", fine), utf16_read, 0},  // a first character beyond ASCII
      {wide("\xFF\xFE\0\0"s, fine, 4), utf32_read, 0},
      {wide("\xEF\xBF\xBD\xEF\xBF\xBD\0\0"s, fine, 4), utf32_read, 0},
      {wide("\0\0\xFE\xFF"s, fine, 4, true), utf32_read, 0},
      {wide("", fine, 4), utf32_read, 0},
      {wide("", fine, 4, true), utf32_read, 0},
      // A NUL among one-byte characters: everything is read.
      {"\0"s + fine, "f.mib: line 1 holds a NUL byte, which is no part of MIB text; reading went on past it", 1},
      {"a\0"s + fine, "f.mib: line 1 holds a NUL byte, which is no part of MIB text; reading went on past it", 1},
      {fine + "\n-- \0\0\0\0\n"s, "f.mib: line 3 holds a NUL byte, which is no part of MIB text; reading went on past it", 1},
      // Line ends of carriage returns alone or with line feeds, where no comment runs over one.
      {"-- a comment --\ra OBJECT IDENTIFIER ::= { iso 1 }\r-- last line\r", "", 1},
      {"-- a comment\r\n" + fine + "-- last line\r\n", "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const MibSet set = read({{"f.mib", c.text}, {"g.mib", "g OBJECT IDENTIFIER ::= { iso 9 }\n"}});
    EXPECT_EQ(set.warnings, c.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.warning});
    EXPECT_EQ(set.objects.size(), c.objects + 1);
  }
}

}  // namespace
}  // namespace hv::mib
