#include "hv/cmd/unified_diff.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "line_match.hpp"

namespace hv::cmd {

namespace {

constexpr std::size_t kContext = 3;

// True when the line ends with "\n" (a "\r" before it belongs to the line's text).
bool has_line_end(std::string_view line) { return !line.empty() && line.back() == '\n'; }

void append_number(std::string& out, std::size_t value) { out += std::to_string(value); }

// One side of a hunk header: "N", "N,COUNT", or for an empty range the line before it and 0.
void append_range(std::string& out, std::size_t start, std::size_t count) {
  if (count == 0) {
    append_number(out, start);
    out += ",0";
    return;
  }
  append_number(out, start + 1);
  if (count != 1) {
    out += ',';
    append_number(out, count);
  }
}

void append_line(std::string& out, char prefix, std::string_view line) {
  out += prefix;
  out += line;
  if (!has_line_end(line)) out += "\n\\ No newline at end of file\n";
}

}  // namespace

std::vector<std::string_view> split_text_lines(std::string_view text) {
  // Room for lines of 16 bytes on average, reserved, not counted (counting the line ends
  // first cost more than the split): a large list's pages that are never written cost
  // nothing, while growing it writes most of them twice (a 1 MB diff: 0.86x the processor
  // time and 0.88x the page faults of growing it, bench/diff_bench.sh).
  std::vector<std::string_view> lines;
  lines.reserve(text.size() / 16 + 1);
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p != end) {
    const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    const char* const next = nl != nullptr ? static_cast<const char*>(nl) + 1 : end;
    lines.emplace_back(p, static_cast<std::size_t>(next - p));
    p = next;
  }
  return lines;
}

std::vector<LineChange> LineDiff::changes(const DiffOp& op) const {
  std::vector<LineChange> out;
  out.reserve(op.old_len + op.new_len);
  if (op.kind == DiffOpKind::Equal) {
    for (std::size_t k = 0; k < op.old_len; ++k) {
      out.push_back({LineTag::Equal, old_lines[op.old_index + k]});
    }
    return out;
  }
  for (std::size_t k = 0; k < op.old_len; ++k) {
    out.push_back({LineTag::Delete, old_lines[op.old_index + k]});
  }
  for (std::size_t k = 0; k < op.new_len; ++k) {
    out.push_back({LineTag::Insert, new_lines[op.new_index + k]});
  }
  return out;
}

LineDiff diff_text_lines(std::string_view old_text, std::string_view new_text) {
  LineDiff diff;
  diff.old_lines = split_text_lines(old_text);
  diff.new_lines = split_text_lines(new_text);
  std::size_t i = 0;
  std::size_t j = 0;
  auto add_change = [&](std::size_t old_to, std::size_t new_to) {
    if (old_to == i && new_to == j) return;
    DiffOpKind kind = old_to == i   ? DiffOpKind::Insert
                      : new_to == j ? DiffOpKind::Delete
                                    : DiffOpKind::Replace;
    diff.ops.push_back({kind, i, old_to - i, j, new_to - j});
    i = old_to;
    j = new_to;
  };
  // Runs never follow one another without a change between them.
  for (const detail::LineRun& run : detail::match_lines(diff.old_lines, diff.new_lines)) {
    add_change(run.old_index, run.new_index);
    diff.ops.push_back({DiffOpKind::Equal, i, run.length, j, run.length});
    i += run.length;
    j += run.length;
  }
  add_change(diff.old_lines.size(), diff.new_lines.size());
  return diff;
}

std::string unified_diff_text(std::string_view path, std::string_view old_text,
                              std::string_view new_text) {
  if (old_text == new_text) return {};
  const LineDiff diff = diff_text_lines(old_text, new_text);
  const auto& ops = diff.ops;

  std::string out;
  std::size_t k = 0;
  while (k < ops.size()) {
    // The next hunk begins at the next change and takes every later change that follows
    // within 2 * context unchanged lines.
    while (k < ops.size() && ops[k].kind == DiffOpKind::Equal) ++k;
    if (k == ops.size()) break;
    const std::size_t first = k;
    std::size_t last = k;  // last change of the hunk
    while (last + 2 < ops.size() && ops[last + 1].old_len <= 2 * kContext) last += 2;

    const std::size_t before =
        first > 0 ? std::min(kContext, ops[first - 1].old_len) : std::size_t{0};
    const std::size_t after =
        last + 1 < ops.size() ? std::min(kContext, ops[last + 1].old_len) : std::size_t{0};
    const std::size_t old_start = ops[first].old_index - before;
    const std::size_t new_start = ops[first].new_index - before;
    const std::size_t old_count =
        ops[last].old_index + ops[last].old_len + after - old_start;
    const std::size_t new_count =
        ops[last].new_index + ops[last].new_len + after - new_start;

    if (out.empty()) {
      out += "--- a/";
      out += path;
      out += "\n+++ b/";
      out += path;
      out += '\n';
    }
    out += "@@ -";
    append_range(out, old_start, old_count);
    out += " +";
    append_range(out, new_start, new_count);
    out += " @@\n";

    for (std::size_t c = 0; c < before; ++c) {
      append_line(out, ' ', diff.old_lines[old_start + c]);
    }
    for (std::size_t p = first; p <= last; ++p) {
      const DiffOp& op = ops[p];
      if (op.kind == DiffOpKind::Equal) {
        for (std::size_t c = 0; c < op.old_len; ++c) {
          append_line(out, ' ', diff.old_lines[op.old_index + c]);
        }
        continue;
      }
      for (std::size_t c = 0; c < op.old_len; ++c) {
        append_line(out, '-', diff.old_lines[op.old_index + c]);
      }
      for (std::size_t c = 0; c < op.new_len; ++c) {
        append_line(out, '+', diff.new_lines[op.new_index + c]);
      }
    }
    const std::size_t old_after = ops[last].old_index + ops[last].old_len;
    for (std::size_t c = 0; c < after; ++c) {
      append_line(out, ' ', diff.old_lines[old_after + c]);
    }
    k = last + 1;
  }
  return out;
}

std::string logstash_default_env_relpath() { return "etc/default/logstash"; }

}  // namespace hv::cmd
