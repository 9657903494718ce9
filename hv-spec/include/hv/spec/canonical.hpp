// The canonical TOML text of a spec document: one fixed layout (key order, line or inline
// table or header table, blank lines) for a spec JSON tree, with the comments of the source
// text put back above their keys and headers, after their values, and at the end.
//
// Two source texts that describe the same document and carry the same comments get the
// same bytes, and the canonical text of a canonical text is itself.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "hv/core/json.hpp"
#include "hv/core/kinds.hpp"

namespace hv::spec {

struct SpecDocument;

// Segments of a key path; an element of an array of tables adds its index in decimal
// ("spec", "stages", "0"). Ordered segment by segment, each by its bytes.
using TomlKeyPath = std::vector<std::string>;

// The comments of a spec file's source text, by key path. Every line starts with '#' and
// carries no line feed.
struct SourceComments {
  std::map<TomlKeyPath, std::vector<std::string>> leading;  // above a key line or a header
  std::map<TomlKeyPath, std::string> same_line;             // after the value of a key line
  std::vector<std::string> tail;                            // after the last entry

  bool empty() const { return leading.empty() && same_line.empty() && tail.empty(); }
};

// The comments of `text`; a text that is not valid TOML gives no comments. Parses the text
// once to check it: a caller that has already parsed it successfully should call
// collect_comments_of_parsed_toml.
SourceComments collect_source_comments(std::string_view text);

// The comments of `text`, which the caller has already read successfully as TOML (no second
// parse). On a text that is not TOML the result is unspecified but the call is safe.
//
// Comment lines above a key line belong to that key (to the first segment of a dotted key).
// Comment lines above a header belong to the header's table, except that lines followed by
// an empty line belong to the outermost table that the header opens implicitly, when it
// opens one (that is where the canonical text writes the comments of a table without a
// header of its own). A comment after a value on its line is that value's; comments after
// a header or inside multi-line values are not collected.
SourceComments collect_comments_of_parsed_toml(std::string_view text);

// The canonical text of a spec JSON tree. Only `apiVersion`, `kind`, `metadata` and `spec`
// are written; the spec table's key order is that of `kind`. Never fails; a document that is
// not an object gives the tail comments alone. The caller enforces the size limit.
std::string write_canonical_toml(const core::Json& document, core::SpecKind kind,
                                 const SourceComments& comments);

// The canonical text of a loaded document whose source `text` has already been read
// successfully as TOML: its spec JSON tree written with the comments of `text`.
std::string canonical_spec_text(const SpecDocument& document, std::string_view text);

}  // namespace hv::spec
