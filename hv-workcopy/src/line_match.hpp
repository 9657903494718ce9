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

// A pair of equal lines kept by the edit script: index into the old list, index into the
// new list.
struct LineMatch {
  std::size_t old_index;
  std::size_t new_index;
};

// The matched lines of a shortest edit script from `old_lines` to `new_lines`, in order (both
// indices strictly increasing). Every line not matched is removed (old) or added (new).
// Lines are compared byte for byte.
std::vector<LineMatch> match_lines(std::span<const std::string_view> old_lines,
                                   std::span<const std::string_view> new_lines);

// The search behind match_lines, on lines numbered by their text: the matched pairs (indices
// into a and b, in order) of a shortest script. dtl searches short texts while its recorded
// path stays small; other searches, and all of them with `linear_space_only`, use Myers'
// linear-space refinement.
std::vector<std::pair<std::size_t, std::size_t>> shortest_script(
    const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b,
    bool linear_space_only = false);

}  // namespace hv::cmd::detail
