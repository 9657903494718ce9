// The longest common subsequence of two line lists, shared by the unified diff and the
// three-way merge.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace hv::cmd::detail {

// A run of equal lines kept by the edit script: `length` lines from `old_index` in the old
// list and from `new_index` in the new list.
struct LineRun {
  std::size_t old_index;
  std::size_t new_index;
  std::size_t length;

  bool operator==(const LineRun&) const = default;
};

// Appends `length` matched pairs from (old_index, new_index) on to `runs`, lengthening the
// last run where they follow it. Nothing for a length of 0.
inline void append_run(std::vector<LineRun>& runs, std::size_t old_index, std::size_t new_index,
                       std::size_t length) {
  if (length == 0) return;
  if (!runs.empty()) {
    LineRun& last = runs.back();
    if (last.old_index + last.length == old_index && last.new_index + last.length == new_index) {
      last.length += length;
      return;
    }
  }
  runs.push_back({old_index, new_index, length});
}

// The matched lines of a shortest edit script from `old_lines` to `new_lines`, as runs in
// order (both indices strictly increasing, no run empty, no two runs that could be one).
// Every line not matched is removed (old) or added (new). Lines are compared byte for byte.
std::vector<LineRun> match_lines(std::span<const std::string_view> old_lines,
                                 std::span<const std::string_view> new_lines);

// The search behind match_lines, on lines numbered by their text: the matched runs (indices
// into a and b, in order) of a shortest script. dtl searches short texts while its recorded
// path stays small; other searches, and all of them with `linear_space_only`, use Myers'
// linear-space refinement.
std::vector<LineRun> shortest_script(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b,
                                     bool linear_space_only = false);

}  // namespace hv::cmd::detail
