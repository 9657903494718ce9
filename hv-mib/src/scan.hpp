// The first stage of the MIB reader: a module text into tokens, and the tokens into module
// names, import lists and definitions with their unresolved values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "blocks.hpp"

namespace hv::mib {

enum class MibTokenKind : std::uint8_t { Word, Str, Sym };

// One token; its text views the module text (or a fixed literal), so the text must outlive it.
// Word: an identifier, keyword or number (a quoted bit or hex string is the Word "''").
// Str: the contents of a double-quoted string. Sym: one of ::= .. ( ) , ; [ ] { | }.
struct MibToken {
  MibTokenKind kind;
  std::string_view text;

  bool is_word() const { return kind == MibTokenKind::Word; }
  bool is_word(std::string_view w) const { return kind == MibTokenKind::Word && text == w; }
  bool is_sym(std::string_view s) const { return kind == MibTokenKind::Sym && text == s; }
  bool operator==(const MibToken&) const = default;
};

// Where a text stops being read as its author meant it: the tokens after it are lost or
// garbled (the listing still shows what was read); or, for a NUL byte, where the text holds
// what no MIB text does, read past.
struct MibTextFault {
  enum class Kind : std::uint8_t {
    OpenString,                 // a string without its closing quote takes the rest
    OpenLiteral,                // a quoted literal without its closing apostrophe takes the rest
    CommentPastCarriageReturn,  // a comment runs on past a line ended by a carriage return alone
    Utf16,                      // the text is UTF-16
    Utf32,                      // the text is UTF-32
    NulByte,                    // the first NUL byte of a text that has no other fault
  };
  Kind kind;
  std::size_t offset;  // where it begins, in bytes
};

// Splits a module text into tokens. Never fails: what it does not know it skips.
std::vector<MibToken> tokenize_mib(std::string_view text);
// The same, appended to `out` (so that one buffer serves file after file); returns the first
// fault of the text, if any (a NUL byte only when there is no other).
std::optional<MibTextFault> tokenize_mib(std::string_view text, std::vector<MibToken>& out);

// The line of the byte at `offset`: 1 plus the line ends before it (a line feed, a carriage
// return and line feed, or a carriage return alone).
std::size_t mib_line_at(std::string_view text, std::size_t offset);

// True for the Sym "::=".
inline bool is_assign_symbol(const MibToken& token) { return token.is_sym("::="); }

// A value { parent arcs... } read: the parent name (none for a value of numbers only), the
// arcs below it, and the first arc that is no number from 0 to 4294967295, if any.
struct MibOidValue {
  std::optional<std::string_view> parent;
  std::vector<std::uint32_t> arcs;
  std::optional<std::string_view> bad_arc;
};

// The tokens between "{" and "}" of a value.
MibOidValue parse_oid_value(std::span<const MibToken> tokens);

// One recognised definition: `name MACRO clauses ::= { value }`.
struct MibDefinition {
  std::string_view module;      // the module name in force, else the file name
  std::uint32_t unit = 0;       // the position of its unit (below) among the units scanned
  std::string_view name;
  std::string_view macro_name;  // e.g. "OBJECT-TYPE", or "OBJECT IDENTIFIER"
  std::span<const MibToken> clauses;  // the tokens between the macro and "::="
  MibOidValue value;
};

// A stretch of one file read under one module name: the start of the file up to its first
// module header ("NAME DEFINITIONS"), or a header up to the next. A file that holds one module
// name twice has a unit for each, so that each resolves within itself.
struct MibUnit {
  std::uint32_t file = 0;       // the position of its file among the files scanned
  std::string_view module;      // the module name, or the file name before any header
  bool declared = false;        // begun by a module header
  std::uint32_t line = 0;       // the header's line (0 before any header)
};

// `name` imported into the module of unit `unit` from `from`.
struct MibImport {
  std::uint32_t unit = 0;
  std::string_view name;
  std::string_view from;
};

// A type assignment of unit `unit`: a textual convention (`Name ::= TEXTUAL-CONVENTION ...
// SYNTAX type`) or a type written out (`Name ::= OCTET STRING (SIZE (6))`, `Name ::=
// [APPLICATION 0] IMPLICIT OCTET STRING`): the first word of the type it stands for, and a
// convention's DISPLAY-HINT (without data when it has none).
struct MibTypeAssignment {
  std::uint32_t unit = 0;
  std::string_view name;
  std::string_view syntax;        // e.g. "OCTET", "INTEGER", "IpAddress", "DisplayString"
  std::string_view display_hint;  // e.g. "1x:", "255a"
  std::uint8_t sizes = 0;         // the SIZE written with the type (MibOctetSize bits)
};

// What a SIZE constraint lets an OCTET STRING's length be, as bits: none stated (0), or
// kStated with a bit for each of the lengths 4 and 16 it allows and kOtherLength when it
// allows any other (a range, 0, 6, ...).
namespace MibOctetSize {
inline constexpr std::uint8_t kStated = 1;
inline constexpr std::uint8_t kFour = 2;
inline constexpr std::uint8_t kSixteen = 4;
inline constexpr std::uint8_t kOtherLength = 8;
}  // namespace MibOctetSize

// The SIZE a type written from `tokens` on carries right after its name ("OCTET STRING (SIZE
// (4))", "InetAddress (SIZE (4 | 16))", "DisplayString (SIZE (0..255))"): its MibOctetSize bits,
// 0 when none follows. A size no digits write counts as another length.
std::uint8_t mib_octet_sizes(std::span<const MibToken> tokens);

// Everything the scanner gathers over the files of one read, in reading order.
struct MibScan {
  std::vector<std::string_view> files;  // the file names, in the order scanned
  std::vector<std::string_view> modules;  // the module names of the headers, repeats kept
  std::vector<MibUnit> units;
  BlockList<MibDefinition> definitions;
  std::vector<MibImport> imports;
  std::vector<MibTypeAssignment> types;  // SEQUENCE and CHOICE types left out
};

// Fills in the header line of each unit of `units` that a module header begins, its module
// name still viewing `text`. One pass over the text up to the last header.
void mib_unit_lines(std::string_view text, std::span<MibUnit> units);

// Scans one file's tokens and appends to `out` (the file's name to `files`). The definitions
// view `tokens` and the file name, which must outlive them; the units' lines are left 0 (the
// scanner has no text to count them in: mib_unit_lines does).
void scan_mib_definitions(std::string_view file_name, std::span<const MibToken> tokens,
                          MibScan& out);

// The 21 built-in roots, in their fixed order.
struct MibRoot {
  std::string_view name;
  std::string_view oid;
};
extern const MibRoot kMibOidRoots[21];
// The OID of a built-in root, or none.
std::optional<std::string_view> mib_root_oid(std::string_view name);

}  // namespace hv::mib
