// Choosing objects by name, MODULE::NAME and everything below them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hv/mib/reader.hpp"
#include "hv/mib/select.hpp"

namespace hv::mib {
namespace {

constexpr const char* kMib = R"(
S-MIB DEFINITIONS ::= BEGIN
system OBJECT IDENTIFIER ::= { mib-2 1 }
sysDescr OBJECT-TYPE SYNTAX DisplayString ::= { system 1 }
sysTen OBJECT-TYPE SYNTAX Integer32 ::= { mib-2 10 }
ifTable OBJECT-TYPE SYNTAX SEQUENCE OF IfEntry ::= { mib-2 2 }
ifEntry OBJECT-TYPE SYNTAX IfEntry INDEX { ifIndex } ::= { ifTable 1 }
ifIndex OBJECT-TYPE SYNTAX Integer32 ::= { ifEntry 1 }
ifDescr OBJECT-TYPE SYNTAX DisplayString ::= { ifEntry 2 }
ifTrap NOTIFICATION-TYPE ::= { ifTable 0 1 }
nothing OBJECT IDENTIFIER ::= { }
nothingElse OBJECT IDENTIFIER ::= { }
END
)";

std::vector<std::string> names(const std::vector<const MibObject*>& objects) {
  std::vector<std::string> out;
  for (const MibObject* o : objects) out.emplace_back(o->name);
  return out;
}

std::vector<std::string> select(const MibSet& set, const std::vector<std::string>& requested) {
  return names(select_mib_objects(set, requested));
}

TEST(MibSelect, NamesBringTheirSubtrees) {
  const MibSet set = read_mib_module(std::vector<MibSource>{{"s.mib", kMib}});
  struct Case {
    std::vector<std::string> requested;
    std::vector<std::string> selected;
  };
  const Case cases[] = {
      {{}, {"nothing", "nothingElse", "system", "sysDescr", "ifTable", "ifTrap", "ifEntry", "ifIndex", "ifDescr",
            "sysTen"}},
      {{"ifTable"}, {"ifTable", "ifTrap", "ifEntry", "ifIndex", "ifDescr"}},
      {{"ifDescr", "system", "ifDescr"}, {"system", "sysDescr", "ifDescr"}},  // reader's order, each once
      {{"system"}, {"system", "sysDescr"}},  // 1.3.6.1.2.1.10 is not below 1.3.6.1.2.1.1
      {{"nothing"}, {"nothing", "nothingElse"}},  // the empty OID is at or below itself only
      {{"S-MIB::ifEntry"}, {"ifEntry", "ifIndex", "ifDescr"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(select(set, c.requested), c.selected) << ::testing::PrintToString(c.requested);
  }
  EXPECT_TRUE(oid_at_or_below("1.3.6.1", "1.3.6.1") && oid_at_or_below("1.3.6.1.2", "1.3.6.1"));
  EXPECT_FALSE(oid_at_or_below("1.3.6.10", "1.3.6.1") || oid_at_or_below("1.3.6", "1.3.6.1"));
}

TEST(MibSelect, SameFileTwiceSelectsBothCopies) {
  const MibSet set = read_mib_module(std::vector<MibSource>{{"a", kMib}, {"b", kMib}});
  EXPECT_EQ(select(set, {"ifDescr"}), (std::vector<std::string>{"ifDescr", "ifDescr"}));
}

TEST(MibSelect, UnknownAndAmbiguousNames) {
  const MibSet set = read_mib_module(std::vector<MibSource>{
      {"s.mib", kMib},
      {"a.mib", "A-MIB DEFINITIONS ::= BEGIN\nproducts OBJECT IDENTIFIER ::= { enterprises 1 }\n"
                "aBox OBJECT IDENTIFIER ::= { products 1 }\nEND\n"},
      {"b.mib", "B-MIB DEFINITIONS ::= BEGIN\nproducts OBJECT IDENTIFIER ::= { enterprises 2 }\nEND\n"},
  });
  struct Case {
    std::vector<std::string> requested;
    std::string message;
  };
  const Case cases[] = {
      {{"sysDescr", "zB", "zA", "zB"}, "unknown object(s): zB, zA, zB"},
      // A numeric OID names the objects at it; a text of dots and digits that is none is a name.
      {{"1.3.6.1.2.1.1.1", "1.3.6.1.2.1.1.9", "1..3", "1.3."}, "unknown object(s): 1.3.6.1.2.1.1.9, 1..3, 1.3."},
      {{"Z-MIB::products", "::products", "A-MIB::", "S-MIB::products"},
       "unknown object(s): Z-MIB::products, ::products, A-MIB::, S-MIB::products"},
      {{"products"},
       "products is 1.3.6.1.4.1.1 in A-MIB but 1.3.6.1.4.1.2 in B-MIB; name one as MODULE::products"},
  };
  for (const Case& c : cases) {
    try {
      select_mib_objects(set, c.requested);
      ADD_FAILURE() << c.message;
    } catch (const hv::Error& e) {
      EXPECT_EQ(e.full(), c.message);
    }
  }
  try {
    select_mib_objects(set, std::vector<std::string>{"zB", "products"});
    ADD_FAILURE();
  } catch (const UnknownObjects& e) {
    EXPECT_EQ(e.names(), (std::vector<std::string>{"zB"}));
  }
  EXPECT_EQ(select(set, {"A-MIB::products"}), (std::vector<std::string>{"products", "aBox"}));
  EXPECT_EQ(select(set, {"B-MIB::products"}), (std::vector<std::string>{"products"}));
}

// Two revisions of one module (a draft and its RFC, both X-MIB) that place some names apart:
// the first file given stands for such a name, whichever way it is named, and a note says how
// to get the other.
TEST(MibSelect, TwoRevisionsOfAModuleTheFirstFileGivenStands) {
  auto x_mib = [](const std::string& root) {
    return "X-MIB DEFINITIONS ::= BEGIN\nxMIB OBJECT IDENTIFIER ::= { " + root +
           " }\nxMoved OBJECT-TYPE SYNTAX Integer32 ::= { xMIB 1 }\n"
           "xKept OBJECT-TYPE SYNTAX Integer32 ::= { mib-2 98 }\nEND\n";
  };
  const MibSource draft{"draft.mib", x_mib("enterprises 99")};
  const MibSource rfc{"rfc.mib", x_mib("mib-2 99")};
  const MibSource other{"y.mib", "Y-MIB DEFINITIONS ::= BEGIN\nxMoved OBJECT-TYPE ::= { enterprises 7 }\nEND\n"};
  // One file that defines xMoved twice (and xMIB under it): the one defined last stands.
  const std::string again = "xMoved OBJECT-TYPE SYNTAX Integer32 ::= { xMIB 7 }\nEND\n";
  std::string once = x_mib("enterprises 99");
  once.resize(once.size() - 4);  // without its END
  const MibSource twice{"twice.mib", once + again};
  // The same in a file that declares X-MIB a second time for it.
  const MibSource split{"twice.mib", x_mib("enterprises 99") + "X-MIB DEFINITIONS ::= BEGIN\n" + again};
  const std::string draft_first =
      "X-MIB::xMoved is 1.3.6.1.4.1.99.1 in draft.mib but 1.3.6.1.2.1.99.1 in rfc.mib (two revisions of X-MIB); the "
      "one in draft.mib, given first, is taken: give rfc.mib first for the other";
  const std::string in_file =
      "X-MIB::xMoved is defined more than once in twice.mib, at 1.3.6.1.4.1.99.1 and 1.3.6.1.4.1.99.7; the one defined "
      "last (1.3.6.1.4.1.99.7) is taken: give --object 1.3.6.1.4.1.99.1 for the other";
  const std::string twice_first =
      "X-MIB::xMoved is 1.3.6.1.4.1.99.7 in twice.mib but 1.3.6.1.2.1.99.1 in rfc.mib (two revisions of X-MIB); the "
      "one in twice.mib, given first, is taken: give rfc.mib first for the other";
  struct Case {
    std::vector<MibSource> files;
    std::vector<std::string> requested;
    std::vector<std::string> selected;  // "name oid"
    std::vector<std::string> notes;
  };
  const Case cases[] = {
      {{draft, rfc}, {"xMoved"}, {"xMoved 1.3.6.1.4.1.99.1"}, {draft_first}},
      {{draft, rfc}, {"X-MIB::xMoved", "xMoved"}, {"xMoved 1.3.6.1.4.1.99.1"}, {draft_first}},
      {{rfc, draft},
       {"xMoved"},
       {"xMoved 1.3.6.1.2.1.99.1"},
       {"X-MIB::xMoved is 1.3.6.1.2.1.99.1 in rfc.mib but 1.3.6.1.4.1.99.1 in draft.mib (two revisions of X-MIB); "
        "the one in rfc.mib, given first, is taken: give draft.mib first for the other"}},
      {{draft, rfc},
       {"xMIB"},
       {"xMIB 1.3.6.1.4.1.99", "xMoved 1.3.6.1.4.1.99.1"},
       {"X-MIB::xMIB is 1.3.6.1.4.1.99 in draft.mib but 1.3.6.1.2.1.99 in rfc.mib (two revisions of X-MIB); the one "
        "in draft.mib, given first, is taken: give rfc.mib first for the other"}},
      {{draft, rfc}, {"xKept"}, {"xKept 1.3.6.1.2.1.98", "xKept 1.3.6.1.2.1.98"}, {}},  // one OID: no choice
      {{draft, rfc, other}, {"X-MIB::xMoved"}, {"xMoved 1.3.6.1.4.1.99.1"}, {draft_first}},
      {{draft, rfc, other}, {"Y-MIB::xMoved"}, {"xMoved 1.3.6.1.4.1.7"}, {}},
      {{twice}, {"xMoved"}, {"xMoved 1.3.6.1.4.1.99.7"}, {in_file}},
      {{split}, {"xMoved"}, {"xMoved 1.3.6.1.4.1.99.7"}, {in_file}},
      {{twice, rfc}, {"X-MIB::xMoved"}, {"xMoved 1.3.6.1.4.1.99.7"}, {in_file, twice_first}},
      // The same file twice: each copy defines it at both OIDs, so no revision is another's.
      {{twice, twice}, {"xMoved"}, {"xMoved 1.3.6.1.4.1.99.7", "xMoved 1.3.6.1.4.1.99.7"}, {in_file}},
      // The other is named by its OID (a leading dot, and leading zeros, as other tools write it).
      {{twice}, {"1.3.6.1.4.1.99.1"}, {"xMoved 1.3.6.1.4.1.99.1"}, {}},
      {{twice}, {".1.3.6.1.4.1.099.1", "1.3.6.1.4.1.99.7"}, {"xMoved 1.3.6.1.4.1.99.1", "xMoved 1.3.6.1.4.1.99.7"}, {}},
      {{twice}, {"1.3.6.1.4.1.99"}, {"xMIB 1.3.6.1.4.1.99", "xMoved 1.3.6.1.4.1.99.1", "xMoved 1.3.6.1.4.1.99.7"}, {}},
  };
  for (const Case& c : cases) {
    const MibSet set = read_mib_module(c.files);
    std::vector<std::string> notes;
    std::vector<std::string> selected;
    for (const MibObject* o : select_mib_objects(set, c.requested, &notes)) {
      selected.push_back(std::string(o->name) + " " + std::string(o->oid));
    }
    EXPECT_EQ(selected, c.selected) << ::testing::PrintToString(c.requested) << " of " << c.files.front().name;
    EXPECT_EQ(notes, c.notes) << ::testing::PrintToString(c.requested);
  }
  // Two modules that place the name apart still want one named; the message names the plain
  // name, whichever way it was asked for.
  const MibSet three = read_mib_module(std::vector<MibSource>{draft, rfc, other});
  try {
    select_mib_objects(three, std::vector<std::string>{"xMoved"});
    ADD_FAILURE();
  } catch (const AmbiguousObject& e) {
    EXPECT_EQ(e.full(), "xMoved is 1.3.6.1.4.1.7 in Y-MIB but 1.3.6.1.4.1.99.1 in X-MIB; name one as MODULE::xMoved");
  }
}

}  // namespace
}  // namespace hv::mib
