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
// garbled (the listing still shows what was read).
struct MibTextFault {
  enum class Kind : std::uint8_t {
    OpenString,                 // a string without its closing quote takes the rest
    OpenLiteral,                // a quoted literal without its closing apostrophe takes the rest
    CommentPastCarriageReturn,  // a comment runs on past a line ended by a carriage return alone
    Utf16,                      // the text is UTF-16
  };
  Kind kind;
  std::size_t offset;  // where it begins, in bytes
};

// Splits a module text into tokens. Never fails: what it does not know it skips.
std::vector<MibToken> tokenize_mib(std::string_view text);
// The same, appended to `out` (so that one buffer serves file after file); returns the first
// fault of the text, if any.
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
  std::uint32_t file = 0;       // the position of its file among the files scanned
  std::string_view name;
  std::string_view macro_name;  // e.g. "OBJECT-TYPE", or "OBJECT IDENTIFIER"
  std::span<const MibToken> clauses;  // the tokens between the macro and "::="
  MibOidValue value;
};

// `name` imported into `module` from `from`.
struct MibImport {
  std::string_view module;
  std::string_view name;
  std::string_view from;
};

// Everything the scanner gathers over the files of one read, in reading order.
struct MibScan {
  std::vector<std::string_view> files;  // the file names, in the order scanned
  std::vector<std::string_view> modules;
  std::vector<std::uint32_t> module_files;  // per entry of `modules`, the file it is in
  BlockList<MibDefinition> definitions;
  std::vector<MibImport> imports;
};

// Scans one file's tokens and appends to `out` (the file's name to `files`). The definitions
// view `tokens` and the file name, which must outlive them.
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
