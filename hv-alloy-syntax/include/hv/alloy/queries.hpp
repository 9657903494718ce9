// Read-only questions about a parsed Alloy tree and about Alloy files on disk: which .alloy
// files a directory holds, the blocks of a body, block names, attribute values, the paths that
// expressions refer to, and the mapping of a block label onto instance-key characters.
//
// None of them changes the tree. The walks refuse a tree deeper than kAlloyMaxDepth (which
// the parser never makes) with an hv::Error rather than recursing without bound.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hv/alloy/syntax.hpp"

namespace hv::alloy {

// The entries of `dir` whose extension is exactly "alloy" (a.alloy and b.c.alloy, not
// a.ALLOY, a.alloy.bak or .alloy), whatever their kind, sorted by file name byte by byte;
// subdirectories are not entered. Throws "reading {dir}" with the system's error when the
// directory cannot be listed; an entry that cannot be read is skipped with a warning.
std::vector<std::filesystem::path> list_alloy_files(const std::filesystem::path& dir,
                                                    std::vector<std::string>& warnings);

// The blocks of a body, in order (nested bodies are not entered).
std::vector<const AlloyBlock*> alloy_body_blocks(const AlloyBody& body);
// The blocks of a body that carry a label, in order.
std::vector<const AlloyBlock*> alloy_labelled_blocks(const AlloyBody& body);

// The name segments joined with ".".
std::string alloy_block_name(const AlloyBlock& block);
// alloy_block_name, then "." and the label as stored (unquoted) when there is one.
std::string alloy_block_display_name(const AlloyBlock& block);

// The value of the first attribute of the block's own body named exactly `name`, or null.
const AlloyExpr* find_alloy_attribute(const AlloyBlock& block, std::string_view name);

// Appends the paths an expression refers to: a Reference its path, Raw its stored paths,
// arrays and objects those of their elements and values, in order.
void alloy_expr_references(const AlloyExpr& expr, std::vector<AlloyPath>& out);
// Appends the paths the statements refer to (attribute values, and block bodies to any depth).
void alloy_statements_references(const AlloyBody& body, std::vector<AlloyPath>& out);
// The paths a block's body refers to.
std::vector<AlloyPath> alloy_block_references(const AlloyBlock& block);

// What an expression kept as its source text (AlloyExpr::Kind::Raw) is known to be from its
// text alone, as a literal value: string, number and boolean literals as themselves; array and
// object literals element by element and member by member; coalesce(...), which gives its
// first argument that is not empty, as the values its arguments may take, one alone or all of
// them as an array (coalesce(sys.env("PUSH_PASSWORD"), "Sup3rS3cret") is "Sup3rS3cret", nested
// calls of coalesce adding theirs); array.concat as the elements of its arguments, one list;
// anything else (a reference, sys.env("VAR"), any other call or operation, a text that does
// not read, nesting deeper than kAlloyMaxDepth) is null, but for an element of an array or a
// value of an object, which is its source text (AlloyExpr::Kind::Raw) to be read as any
// expression: ["postgresql://u:p@" + sys.env("HOST")] is a list of that one expression.
AlloyExpr alloy_literal_shape(std::string_view expression);

// The literal texts of a string that an expression builds around values known only as Alloy
// runs: the operands of a "+" chain (string literals side by side joined into one part, every
// other operand a place between parts), or the format text of string.format (each verb a
// place, or its argument where that is a string literal; "%%" a "%"). One part more than
// places, in order, empty parts kept: "Sup3r" + sys.env("X") gives "Sup3r" and "",
// "Bearer " + local.file.t.content gives "Bearer " and "", "a" + "b" the one part "ab". None
// for an expression of another form (a comparison, a lone call or reference, a text that does
// not read).
std::optional<std::vector<std::string>> alloy_literal_parts(std::string_view expression);

// Appends one byte per character of `text`: A-Z lower-cased, a-z 0-9 "_" kept, every other
// character "_".
void append_sanitized_label(std::string_view text, std::string& out);

}  // namespace hv::alloy
