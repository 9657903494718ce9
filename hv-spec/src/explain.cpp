/*
 * Renders explain entries as text: one line for an entry's path and value, then an indented line
 * for each of its sources, in the order given. Names go through append_name and values through the
 * TOML writer.
 */
#include "hv/spec/explain.hpp"

#include <string_view>

#include "hv/core/text.hpp"
#include "hv/spec/toml_text.hpp"

namespace hv::spec {
namespace {

// Text from a file or the answer, with its control characters shown as escapes.
void append_name(std::string& out, std::string_view text) {
  if (core::needs_control_escape(text)) {
    out += core::escape_controls(text, false);
  } else {
    out += text;
  }
}

// Both a template file and a use are needed for the long form, such as "t.toml via a.toml (use u,
// reading x, y)"; otherwise the source's file stands alone.
void append_origin(std::string& out, const ExplainSource& source) {
  if (!(source.template_file && source.use)) {
    append_name(out, source.file);
    return;
  }
  append_name(out, *source.template_file);
  out += " via ";
  append_name(out, source.file);
  out += " (use ";
  append_name(out, *source.use);
  if (!source.target_sets.empty()) {
    out += ", reading ";
    for (std::size_t i = 0; i < source.target_sets.size(); ++i) {
      if (i != 0) out += ", ";
      append_name(out, source.target_sets[i]);
    }
  }
  out += ")";
}

}  // namespace

std::string render_explain_text(const std::vector<ExplainEntry>& entries) {
  std::string out;
  for (const ExplainEntry& entry : entries) {
    append_name(out, entry.path);
    out += " = ";
    if (entry.value) {
      append_inline_toml_value(out, *entry.value);
    } else {
      out += "(removed)";
    }
    out += '\n';

    for (const ExplainSource& source : entry.sources) {
      out += "  \u2190 ";
      append_origin(out, source);
      out += "  (";
      // A source without a precedence shows "route" in its place, so the parentheses are not left
      // empty: "(50, d)" with directive d, or "(route)" with neither.
      if (source.precedence) {
        out += std::to_string(*source.precedence);
      } else {
        out += "route";
      }
      if (source.directive) {
        out += ", ";
        append_name(out, *source.directive);
      }
      out += ")";
      if (source.value) {
        out += ' ';
        append_inline_toml_value(out, *source.value);
      }
      out += '\n';
    }
  }
  return out;
}

}  // namespace hv::spec
