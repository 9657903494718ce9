// Line-by-line three-way merge of two edited versions of one text against their common base,
// with conflict blocks where the edits collide.
//
// A line runs up to and including "\n" (the last line may lack it; "\r" is an ordinary
// character). Lines are compared byte for byte.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hv::cmd {

struct Merge3Result {
  std::string text;
  std::size_t conflicts = 0;  // number of conflict blocks written

  bool operator==(const Merge3Result&) const = default;
};

// Merges `ours` and `theirs` against `base`. Conflict blocks read
//   <<<<<<< LABEL_OURS / ours' lines / ======= / theirs' lines / >>>>>>> LABEL_THEIRS
// Every input merges; the merged text lacks a final newline only when none of the three
// texts has one and there is no conflict.
Merge3Result merge3(std::string_view base, std::string_view ours, std::string_view theirs,
                    std::string_view label_ours, std::string_view label_theirs);

// One change of a side against the base: base lines [start, end) give way to `lines`
// (start == end for an insertion before base line `start`).
struct Hunk {
  std::size_t start = 0;
  std::size_t end = 0;
  std::vector<std::string_view> lines;

  bool operator==(const Hunk&) const = default;
};

// The changes of `side` against `base` in base order; hunks never overlap or touch.
std::vector<Hunk> merge3_diff_hunks(std::span<const std::string_view> base,
                                          std::span<const std::string_view> side);

// Base lines [start, end) with the given hunks (all inside that range, in order) applied.
std::vector<std::string_view> merge3_apply_hunks(std::span<const std::string_view> base,
                                                 std::size_t start, std::size_t end,
                                                 std::span<const Hunk> hunks);

}  // namespace hv::cmd
