// The tokenizer, the definition scanner, the value reader, the SYNTAX text and the folding of
// descriptions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chars.hpp"
#include "clauses.hpp"
#include "scan.hpp"

namespace hv::mib {
namespace {

// Tokens as "W:text", "S:text" or "Y:text".
std::vector<std::string> show(const std::vector<MibToken>& tokens) {
  std::vector<std::string> out;
  for (const MibToken& t : tokens) {
    const char* kind = t.kind == MibTokenKind::Word ? "W:" : t.kind == MibTokenKind::Str ? "S:" : "Y:";
    out.push_back(kind + std::string(t.text));
  }
  return out;
}

TEST(MibTokenizer, Tokens) {
  struct Case {
    std::string text;
    std::vector<std::string> tokens;
  };
  const Case cases[] = {
      {"ifIndex OBJECT-TYPE\n\tSYNTAX", {"W:ifIndex", "W:OBJECT-TYPE", "W:SYNTAX"}},
      {"\"a b\nc\"\"d\" \"open", {"S:a b\nc", "S:d", "S:open"}},
      {"{ 'ff'H } { '0101'B} {'ff'} 'open", {"Y:{", "W:''", "Y:}", "Y:{", "W:''", "Y:}", "Y:{", "W:''", "W:''"}},
      {"'ff'\xc3\xa9x", {"W:''", "W:x"}},  // the radix position holds a two-byte character
      {"a -- comment\nb -- inline -- c --", {"W:a", "W:b", "W:c"}},
      {"a-b--c\nd- e", {"W:a-b", "W:d-", "W:e"}},
      {"::= .. ( ) , ; [ ] { | }", {"Y:::=", "Y:..", "Y:(", "Y:)", "Y:,", "Y:;", "Y:[", "Y:]", "Y:{", "Y:|", "Y:}"}},
      {"a:b.c = <x> + @ * / \x01 \xef\xbf\xbd _u", {"W:a", "W:b", "W:c", "W:x", "W:_u"}},
      // Negative numbers keep their sign; a lone hyphen makes no token.
      {"Integer32 (-2147483648..2147483647) - 1 x -y", {"W:Integer32", "Y:(", "W:-2147483648", "Y:..", "W:2147483647",
                                                        "Y:)", "W:1", "W:x", "W:y"}},
      // Unicode letters and digits make words; Unicode white space separates them.
      {"na\xc3\xafve\xc2\xa0x\xe2\x80\xa8\xe6\x95\xb0\xd9\xa3 \xc2\xb2", {"W:na\xc3\xafve", "W:x", "W:\xe6\x95\xb0\xd9\xa3", "W:\xc2\xb2"}},
      {"a\xff" "b", {"W:a", "W:b"}},  // an invalid byte ends a word
  };
  for (const Case& c : cases) {
    EXPECT_EQ(show(tokenize_mib(c.text)), c.tokens) << c.text;
  }
}

TEST(MibValue, ParentAndArcs) {
  struct Case {
    std::string value;
    std::optional<std::string> parent;
    std::vector<std::uint32_t> arcs;
    std::optional<std::string> bad_arc;
  };
  const Case cases[] = {
      {"iso org(3) dod(6) 1", "iso", {3, 6, 1}, {}},
      {"iso(1) org(3) dod(6) 1", "iso", {3, 6, 1}, {}},
      {"ifEntry 1", "ifEntry", {1}, {}},
      {"vendor(9) 1", {}, {9, 1}, {}},
      {"1 3 6 1", {}, {1, 3, 6, 1}, {}},
      {"", {}, {}, {}},
      {"a b 4294967295", "a", {4294967295u}, {}},
      {"ifEntry 5000000000", "ifEntry", {}, "5000000000"},
      {"iso(5000000000) 1", {}, {1}, "5000000000"},
      {"ifEntry x(99999999999)", "ifEntry", {}, "99999999999"},
      {"ifEntry -1", "ifEntry", {}, "-1"},
  };
  for (const Case& c : cases) {
    const auto tokens = tokenize_mib(c.value);
    const MibOidValue v = parse_oid_value(tokens);
    EXPECT_EQ(v.parent, c.parent) << c.value;
    EXPECT_EQ(v.arcs, c.arcs) << c.value;
    EXPECT_EQ(v.bad_arc, c.bad_arc) << c.value;
  }
}

struct Scanned {
  std::vector<std::pair<std::string, std::string>> files;  // viewed by the tokens and definitions
  std::vector<std::vector<MibToken>> tokens;
  MibScan scan;
};

Scanned scan_files(const std::vector<std::pair<std::string, std::string>>& files) {
  Scanned s{files, {}, {}};
  s.tokens.reserve(files.size());
  for (const auto& [name, text] : s.files) {
    s.tokens.push_back(tokenize_mib(text));
    scan_mib_definitions(name, s.tokens.back(), s.scan);
  }
  return s;
}

// "module:name macro parent arcs" per definition.
std::vector<std::string> show(const MibScan& scan) {
  std::vector<std::string> out;
  for (const MibDefinition& d : scan.definitions) {
    std::string line = std::string(d.module) + ":" + std::string(d.name) + " " + std::string(d.macro_name) +
                       " " + std::string(d.value.parent.value_or("-"));
    for (const auto arc : d.value.arcs) line += " " + std::to_string(arc);
    out.push_back(line);
  }
  return out;
}

TEST(MibScanner, ModulesAndDefinitions) {
  const std::string a = R"(
    A-MIB DEFINITIONS ::= BEGIN
    IMPORTS mib-2, OBJECT-TYPE FROM SNMPv2-SMI ifIndex FROM IF-MIB;
    aRoot OBJECT IDENTIFIER ::= { mib-2 99 }
    ATable ::= SEQUENCE { aIndex Integer32, aOid OBJECT IDENTIFIER, aLast INTEGER }
    Alias ::= TEXTUAL-CONVENTION SYNTAX Integer32 ::= { x 1 }
    aScalar OBJECT-TYPE SYNTAX INTEGER { one(1) } MAX-ACCESS read-only ::= { aRoot 1 }
    aTrap TRAP-TYPE ENTERPRISE aRoot VARIABLES { aScalar } ::= 2
    aTrap2 TRAP-TYPE ENTERPRISE aRoot ::= { aRoot 0 3 }
    aEmpty OBJECT IDENTIFIER ::= { }
    END
    B-MIB { iso 3 } DEFINITIONS ::= BEGIN
    bNode OBJECT-IDENTITY STATUS current ::= { aRoot 2 }
    A-MIB DEFINITIONS ::= BEGIN
    aAgain MODULE-IDENTITY ::= { aRoot 3 }
  )";
  const Scanned s = scan_files({{"plain.txt", "p1 OBJECT IDENTIFIER ::= { iso 9 }"}, {"a.mib", a}});
  EXPECT_EQ(s.scan.modules, (std::vector<std::string_view>{"A-MIB", "A-MIB"}));
  EXPECT_EQ(show(s.scan), (std::vector<std::string>{
                              "plain.txt:p1 OBJECT IDENTIFIER iso 9",
                              "A-MIB:aRoot OBJECT IDENTIFIER mib-2 99",
                              "A-MIB:aScalar OBJECT-TYPE aRoot 1",
                              "A-MIB:aTrap2 TRAP-TYPE aRoot 0 3",
                              "A-MIB:aEmpty OBJECT IDENTIFIER -",
                              // The module with an OID before DEFINITIONS keeps the name in force.
                              "A-MIB:bNode OBJECT-IDENTITY aRoot 2",
                              "A-MIB:aAgain MODULE-IDENTITY aRoot 3",
                          }));
  ASSERT_EQ(s.scan.imports.size(), 3u);
  // Units: each file's start, then each module header, one name declared twice giving two.
  std::vector<std::string> units;
  for (const MibUnit& u : s.scan.units) {
    units.push_back(std::to_string(u.file) + ":" + std::string(u.module) + (u.declared ? "" : " (undeclared)"));
  }
  EXPECT_EQ(units, (std::vector<std::string>{"0:plain.txt (undeclared)", "1:a.mib (undeclared)", "1:A-MIB", "1:A-MIB"}));
  EXPECT_EQ(s.scan.definitions[1].unit, 2u);  // aRoot
  EXPECT_EQ(s.scan.definitions[6].unit, 3u);  // aAgain
  EXPECT_EQ(s.scan.imports[2].unit, 2u);
  EXPECT_EQ(s.scan.imports[2].name, "ifIndex");
  EXPECT_EQ(s.scan.imports[2].from, "IF-MIB");
  EXPECT_EQ(s.scan.imports[0].from, "SNMPv2-SMI");
  // The clauses are the tokens between the macro and "::=".
  EXPECT_EQ(show(std::vector<MibToken>(s.scan.definitions[2].clauses.begin(), s.scan.definitions[2].clauses.end())),
            (std::vector<std::string>{"W:SYNTAX", "W:INTEGER", "Y:{", "W:one", "Y:(", "W:1", "Y:)", "Y:}",
                                      "W:MAX-ACCESS", "W:read-only"}));
}

TEST(MibScanner, UnfinishedDefinitionsEndTheFile) {
  // A value without "}" takes the rest of the file; a definition without "::=" ends the scan.
  EXPECT_EQ(show(scan_files({{"f", "a OBJECT IDENTIFIER ::= { iso 1 b OBJECT IDENTIFIER ::= { iso 2 }"}}).scan),
            (std::vector<std::string>{"f:a OBJECT IDENTIFIER iso 1 2"}));
  EXPECT_EQ(show(scan_files({{"f", "a OBJECT IDENTIFIER ::= { iso 1 } b OBJECT-TYPE SYNTAX x"},
                             {"g", "c OBJECT IDENTIFIER ::= { iso 3 }"}})
                     .scan),
            (std::vector<std::string>{"f:a OBJECT IDENTIFIER iso 1", "g:c OBJECT IDENTIFIER iso 3"}));
}

// A SYNTAX value on one line: no space inside a named number, after "(" or before ")", ","
// and "..", where the word before a "(" is the text after the last space, spaces inside
// strings included.
TEST(MibSyntaxText, OneLine) {
  struct Case {
    std::string tokens;
    std::string text;
  };
  const Case cases[] = {
      {"INTEGER{up(1),down(2),testing(3)}", "INTEGER { up(1), down(2), testing(3) }"},
      {"OCTET STRING (SIZE(0..255))", "OCTET STRING (SIZE (0..255))"},
      {"SEQUENCE\n  OF  IfEntry", "SEQUENCE OF IfEntry"},
      {"x(y(z(1)))", "x(y(z(1)))"},
      {"X(y(Z(1)))", "X (y (Z (1)))"},
      {"\"a x\"(1) \"a X\"(2) \"x \"(3)", "\"a x\"(1) \"a X\" (2) \"x \" (3)"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(syntax_text(tokenize_mib(c.tokens)), c.text) << c.tokens;
  }
  // Deeply nested, as one long text: each "(" follows a lower-case word.
  std::string nested;
  for (int i = 0; i < 20000; ++i) nested += "x(";
  EXPECT_EQ(syntax_text(tokenize_mib(nested)), nested);
}

// Every run of White_Space (ASCII and other) becomes one space, none at either end; words
// long and short, controls that are no white space and other characters stay as they are.
TEST(MibText, FoldWhiteSpace) {
  struct Case {
    std::string text;
    std::string folded;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\r\n ", ""},
      {"  a  ", "a"},
      {"The number of octets\n            received on the interface.",
       "The number of octets received on the interface."},
      {"abcdefghijklmnopqrstuvwxyz0123456789\tABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz0123456789 ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
      {"caf\xc3\xa9s\xc2\xa0" "and\xe2\x80\xa8" "na\xc3\xafve\xe3\x80\x80words", "caf\xc3\xa9s and na\xc3\xafve words"},
      {"controls\x01stay\x7f, eight+bytes\x1fhere", "controls\x01stay\x7f, eight+bytes\x1fhere"},
      {"bad \xff byte", "bad \xff byte"},
  };
  for (const Case& c : cases) {
    std::string out(c.text.size(), '?');
    out.resize(fold_white_space(c.text, out.data()));
    EXPECT_EQ(out, c.folded) << c.text;
  }
}

}  // namespace
}  // namespace hv::mib
