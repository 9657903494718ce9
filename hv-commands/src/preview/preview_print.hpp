// The printers of the preview commands, the rows of an explain answer and the impact summary.
//
// Every printer writes the answer unchanged in JSON mode and one text in text mode; the only
// error it throws is the hv::IoError of a failed write to standard output.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hv/cmd/context.hpp"
#include "hv/core/json.hpp"
#include "hv/spec/explain.hpp"

namespace hv::cmd {

// One source that contributed a value to an explained path: the record that the explain
// text is laid out from (its `template_name` holds the answer's "template").
using ExplainSource = hv::spec::ExplainSource;

// One explained path with its sources, the winner (when there is one) first.
using ExplainEntry = hv::spec::ExplainEntry;

// A source of an explain answer. Members are read only from an object and every missing or
// mistyped member gives the field's absent value: "directive" other than "set" and
// "absent"; "file" (empty when missing); "template", "template_file" and "use" when texts;
// the text elements of "target_sets"; "precedence" when an integer in the signed 64-bit
// range; "value" unless null. Never fails.
ExplainSource parse_explain_source(const hv::core::Json& value);
// The rows of the answer's "entries" (none when that is not an array). Never fails.
std::vector<ExplainEntry> explain_entries(const hv::core::Json& answer);

// "kind:name" of an object reference "Kind/name": the part before the first "/" lower-cased
// (full Unicode mapping), ":", and the rest unchanged; a text without "/" gives the whole
// text lower-cased and ":".
std::string object_origin_text(std::string_view object);

// The impact summary text; `keys` are the group-by keys (empty: those of the first group).
// The count lines, an empty line and the group table, an empty line and the requirement
// lines, each block only when the answer has it; the empty text when it has none.
std::string render_impact_summary(const hv::core::Json& answer, const std::vector<std::string>& keys);

// The diagnostics of a validate answer (with a non-empty `selection`, those of files outside
// it skipped, the errors among them counted) and the summary line, "ok" or "failed" by `ok`.
void print_validation_result(const CommandContext& ctx, const hv::core::Json& answer,
                             const std::vector<std::string>& selection, bool ok);
// One line per explained path and one per source.
void print_explain(const CommandContext& ctx, const hv::core::Json& answer);
// The text of render_impact_summary.
void print_impact(const CommandContext& ctx, const hv::core::Json& answer, const std::vector<std::string>& keys);

}  // namespace hv::cmd
