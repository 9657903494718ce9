// Line diffs of two texts and their unified diff text, as the working-copy `diff` prints it.
//
// Texts are split into lines after each line feed; the line feed stays with its line (a
// carriage return is part of the line's text) and a last line without one is a line too. Two lines are equal
// only when their bytes, line ends included, are equal. The edit script is a shortest one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace hv::cmd {

// One line of an operation: kept, removed from the old text or added from the new text.
enum class LineTag { Equal, Delete, Insert };

struct LineChange {
  LineTag tag = LineTag::Equal;
  std::string_view line;  // with its line end, as in the text
};

// One run of the edit script: unchanged lines, removed lines, added lines, or removed lines
// replaced by added lines. Ranges are 0-based line indices into the old and new line lists;
// an Equal run has old_len == new_len, a Delete run new_len == 0, an Insert run old_len == 0.
enum class DiffOpKind { Equal, Delete, Insert, Replace };

struct DiffOp {
  DiffOpKind kind = DiffOpKind::Equal;
  std::size_t old_index = 0;
  std::size_t old_len = 0;
  std::size_t new_index = 0;
  std::size_t new_len = 0;

  bool operator==(const DiffOp&) const = default;
};

// The line diff of two texts. The line views point into the texts given to
// diff_text_lines, which must outlive the result.
struct LineDiff {
  std::vector<std::string_view> old_lines;
  std::vector<std::string_view> new_lines;
  std::vector<DiffOp> ops;  // in order, covering both line lists; neighbours never share a kind

  // The line changes of one operation, in order (for a Replace: the removed lines first,
  // then the added ones).
  std::vector<LineChange> changes(const DiffOp& op) const;
};

// Splits a text into lines, each with its "\n" (only a line feed ends a line: a "\r" is part
// of the line's text, as patch tools read it); the empty text has no lines.
std::vector<std::string_view> split_text_lines(std::string_view text);

// The line diff of two texts as runs of unchanged, removed, added and replaced lines.
LineDiff diff_text_lines(std::string_view old_text, std::string_view new_text);

// The unified diff of two versions of the file `path`: the empty text when no line differs;
// otherwise "--- a/PATH" and "+++ b/PATH" followed by hunks with three lines of context.
std::string unified_diff_text(std::string_view path, std::string_view old_text,
                              std::string_view new_text);

// The Logstash environment file relative to a target root: "etc/default/logstash".
std::string logstash_default_env_relpath();

}  // namespace hv::cmd
