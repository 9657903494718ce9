/*
 * Three-way merge of texts by lines. merge3 diffs each side against the common base, gathers hunks
 * of both sides that overlap or touch into one group, and copies the base lines between groups
 * unchanged. For each group it rebuilds both sides' version of the same base range and writes one
 * of them, or both between conflict markers. Lines stay views into the three input texts until
 * they are appended to the result, so hunks must not outlive those texts.
 */
#include "hv/cmd/merge3.hpp"

#include <algorithm>

#include "hv/cmd/unified_diff.hpp"
#include "line_match.hpp"

namespace hv::cmd {

namespace {

using Lines = std::span<const std::string_view>;

void ensure_newline(std::string& out) {
  if (!out.empty() && out.back() != '\n') out += '\n';
}

// Adds no separators: each line has to carry its own newline, and only a text's last line may lack
// one.
void append_lines(std::string& out, Lines lines) {
  for (const auto line : lines) out += line;
}

bool ends_with_newline(std::string_view text) { return !text.empty() && text.back() == '\n'; }

}  // namespace

std::vector<Hunk> merge3_diff_hunks(Lines base, Lines side) {
  // Every stretch between two matched lines that is not empty on both sides is one hunk, so
  // deletions, insertions and replacements next to each other are already joined.
  std::vector<Hunk> hunks;
  // `i` and `j` are the first base and side lines not yet covered, so the runs must come in
  // ascending order on both sides. With base a b c and side a X c, the runs at 0/0 and 2/2 leave
  // the hunk {1, 2, [X]}; a pure insertion has start == end.
  std::size_t i = 0;
  std::size_t j = 0;
  for (const detail::LineRun& run : detail::match_lines(base, side)) {
    if (run.old_index != i || run.new_index != j) {
      hunks.push_back({i, run.old_index, {side.begin() + static_cast<std::ptrdiff_t>(j),
                                          side.begin() + static_cast<std::ptrdiff_t>(run.new_index)}});
    }
    i = run.old_index + run.length;
    j = run.new_index + run.length;
  }
  if (i != base.size() || j != side.size()) {
    hunks.push_back({i, base.size(), {side.begin() + static_cast<std::ptrdiff_t>(j), side.end()}});
  }
  return hunks;
}

// One side's version of base lines [start, end): the gaps between hunks come from the base. The
// hunks must be sorted and lie inside that range. For base a b c, range 0 to 2 and hunk {1, 2,
// [X]} this gives a X.
std::vector<std::string_view> merge3_apply_hunks(Lines base, std::size_t start, std::size_t end,
                                                 std::span<const Hunk> hunks) {
  std::vector<std::string_view> out;
  std::size_t q = start;
  for (const auto& hunk : hunks) {
    out.insert(out.end(), base.begin() + static_cast<std::ptrdiff_t>(q),
               base.begin() + static_cast<std::ptrdiff_t>(hunk.start));
    out.insert(out.end(), hunk.lines.begin(), hunk.lines.end());
    q = hunk.end;
  }
  out.insert(out.end(), base.begin() + static_cast<std::ptrdiff_t>(q),
             base.begin() + static_cast<std::ptrdiff_t>(end));
  return out;
}

Merge3Result merge3(std::string_view base, std::string_view ours, std::string_view theirs,
                    std::string_view label_ours, std::string_view label_theirs) {
  // An unchanged side yields the other one byte for byte, its missing final newline included.
  if (ours == theirs || theirs == base) return {std::string(ours), 0};
  if (ours == base) return {std::string(theirs), 0};

  const auto base_lines = split_text_lines(base);
  const auto ours_lines = split_text_lines(ours);
  const auto theirs_lines = split_text_lines(theirs);
  const auto ours_hunks = merge3_diff_hunks(base_lines, ours_lines);
  const auto theirs_hunks = merge3_diff_hunks(base_lines, theirs_lines);
  const Lines all(base_lines);

  Merge3Result result;
  std::string& out = result.text;
  out.reserve(std::max({base.size(), ours.size(), theirs.size()}) + 64);

  std::size_t p = 0;
  std::size_t oi = 0;
  std::size_t ti = 0;
  while (oi < ours_hunks.size() || ti < theirs_hunks.size()) {
    const bool ours_first =
        ti == theirs_hunks.size() ||
        (oi < ours_hunks.size() && ours_hunks[oi].start <= theirs_hunks[ti].start);
    const std::size_t o_begin = oi;
    const std::size_t t_begin = ti;
    const Hunk& opening = ours_first ? ours_hunks[oi++] : theirs_hunks[ti++];
    const std::size_t s = opening.start;
    std::size_t e = opening.end;
    // Hunks that overlap or touch the group's range join it, until neither side adds one.
    for (bool grew = true; grew;) {
      grew = false;
      // `<=` also joins hunks that merely touch: ours {0, 1} and theirs {1, 2} form the group 0 to
      // 2, which conflicts unless both regions come out equal.
      while (oi < ours_hunks.size() && ours_hunks[oi].start <= e) {
        e = std::max(e, ours_hunks[oi++].end);
        grew = true;
      }
      while (ti < theirs_hunks.size() && theirs_hunks[ti].start <= e) {
        e = std::max(e, theirs_hunks[ti++].end);
        grew = true;
      }
    }

    append_lines(out, all.subspan(p, s - p));
    ensure_newline(out);

    const std::span<const Hunk> group_ours(ours_hunks.data() + o_begin, oi - o_begin);
    const std::span<const Hunk> group_theirs(theirs_hunks.data() + t_begin, ti - t_begin);
    // With no hunks of ours in the group this is the plain base range, so a differing theirs
    // region is then a change of theirs alone and no conflict.
    const auto ours_region = merge3_apply_hunks(all, s, e, group_ours);
    if (group_theirs.empty()) {
      append_lines(out, ours_region);
      ensure_newline(out);
    } else {
      const auto theirs_region = merge3_apply_hunks(all, s, e, group_theirs);
      if (ours_region == theirs_region) {
        append_lines(out, ours_region);
        ensure_newline(out);
      } else if (!group_ours.empty()) {
        out += "<<<<<<< ";
        out += label_ours;
        out += '\n';
        append_lines(out, ours_region);
        ensure_newline(out);
        out += "=======\n";
        append_lines(out, theirs_region);
        ensure_newline(out);
        out += ">>>>>>> ";
        out += label_theirs;
        out += '\n';
        ++result.conflicts;
      } else {
        append_lines(out, theirs_region);
        ensure_newline(out);
      }
    }
    // Every hunk starting at or before `e` is in the group, so the next group starts beyond `p`
    // and the subspan length cannot underflow.
    p = e;
  }
  append_lines(out, all.subspan(p));
  ensure_newline(out);

  // Takes back the newline ensure_newline added when none of the inputs ends with one; an empty
  // input counts as such. After a conflict it stays, as it may end the closing marker line.
  if (!ends_with_newline(base) && !ends_with_newline(ours) && !ends_with_newline(theirs) &&
      !out.empty() && out.back() == '\n' && result.conflicts == 0) {
    out.pop_back();
  }
  return result;
}

}  // namespace hv::cmd
