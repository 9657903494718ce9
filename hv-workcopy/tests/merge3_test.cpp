#include "hv/cmd/merge3.hpp"
#include "hv/cmd/unified_diff.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace hv::cmd {
namespace {

struct MergeCase {
  const char* name;
  const char* base;
  const char* ours;
  const char* theirs;
  const char* merged;
  std::size_t conflicts;
};

// A case shows by its name, in test names and messages alike, never as its bytes.
void PrintTo(const MergeCase& c, std::ostream* os) { *os << c.name; }

class Merge3Cases : public ::testing::TestWithParam<MergeCase> {};

TEST_P(Merge3Cases, MergesAsExpected) {
  const MergeCase& c = GetParam();
  const Merge3Result result = merge3(c.base, c.ours, c.theirs, "working copy", "r7");
  EXPECT_EQ(result.text, c.merged);
  EXPECT_EQ(result.conflicts, c.conflicts);
}

INSTANTIATE_TEST_SUITE_P(
    Edges, Merge3Cases,
    ::testing::Values(
        // Whole texts equal, or one side unchanged: that input comes back byte for byte.
        MergeCase{"same_texts", "a\n", "b", "b", "b", 0},
        MergeCase{"theirs_unchanged", "a\nb\n", "a\nB", "a\nb\n", "a\nB", 0},
        MergeCase{"ours_unchanged", "a\nb\n", "a\nb\n", "a", "a", 0},
        // The same change on both sides is written once.
        MergeCase{"same_change", "1\n2\n3\n4\n5\n6\n", "1\nX\n3\n4\n5\n6\nours\n",
                  "1\nX\n3\n4\n5\n6\n", "1\nX\n3\n4\n5\n6\nours\n", 0},
        MergeCase{"apart", "1\n2\n3\n4\n5\n6\n", "1\nO\n3\n4\n5\n6\n", "1\n2\n3\n4\nT\n6\n",
                  "1\nO\n3\n4\nT\n6\n", 0},
        // An insertion right after a changed line touches it: one conflict block.
        MergeCase{"insert_after_change", "1\n2\n3\n", "1\nX\n3\n", "1\n2\nnew\n3\n",
                  "1\n<<<<<<< working copy\nX\n=======\n2\nnew\n>>>>>>> r7\n3\n", 1},
        MergeCase{"two_insertions", "1\n2\n", "1\nA\n2\n", "1\nB\n2\n",
                  "1\n<<<<<<< working copy\nA\n=======\nB\n>>>>>>> r7\n2\n", 1},
        MergeCase{"ours_deleted_theirs_changed", "1\n2\n3\n", "1\n3\n", "1\nX\n3\n",
                  "1\n<<<<<<< working copy\n=======\nX\n>>>>>>> r7\n3\n", 1},
        MergeCase{"theirs_deleted_ours_changed", "1\n2\n3\n", "1\nX\n3\n", "1\n3\n",
                  "1\n<<<<<<< working copy\nX\n=======\n>>>>>>> r7\n3\n", 1},
        MergeCase{"deleted_on_both_sides", "1\n2\n3\n4\n", "1\n3\n4\nA\n", "1\n3\n4\n",
                  "1\n3\n4\nA\n", 0},
        // No final newline anywhere: kept without conflicts, added with one.
        MergeCase{"no_final_newline", "a\nm\nb", "A\nm\nb", "a\nm\nB", "A\nm\nB", 0},
        // Changes of neighbouring lines touch, so they collide.
        MergeCase{"neighbour_lines", "a\nb\n", "A\nb\n", "a\nB\n",
                  "<<<<<<< working copy\nA\nb\n=======\na\nB\n>>>>>>> r7\n", 1},
        MergeCase{"no_final_newline_conflict", "a\nb", "A\nb", "Z\nb",
                  "<<<<<<< working copy\nA\n=======\nZ\n>>>>>>> r7\nb\n", 1},
        MergeCase{"ours_last_line_open", "a\nb\n", "a\nB", "a\nC\n",
                  "a\n<<<<<<< working copy\nB\n=======\nC\n>>>>>>> r7\n", 1},
        MergeCase{"only_ours_lacks_newline", "a\nb\nc\n", "A\nb\nc", "a\nb\nc\nd\n",
                  "A\nb\n<<<<<<< working copy\nc\n=======\nc\nd\n>>>>>>> r7\n", 1},
        MergeCase{"crlf_kept", "a\r\nb\r\nc\r\n", "A\r\nb\r\nc\r\n", "a\r\nb\r\nC\r\n",
                  "A\r\nb\r\nC\r\n", 0},
        MergeCase{"cr_only_change", "a\nb\nc\n", "a\r\nb\nc\n", "a\nb\nC\n", "a\r\nb\nC\n", 0},
        MergeCase{"empty_base", "", "x\n", "y\n",
                  "<<<<<<< working copy\nx\n=======\ny\n>>>>>>> r7\n", 1},
        MergeCase{"theirs_empties_text", "a\nb\n", "a\nb\nc\n", "",
                  "<<<<<<< working copy\na\nb\nc\n=======\n>>>>>>> r7\n", 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Merge3, HunksJoinTouchingRunsAndApplyInsideARange) {
  const auto base = split_text_lines("1\n2\n3\n4\n5");
  const auto side = split_text_lines("1\nX\nY\n4\n5\nZ\n");
  ASSERT_EQ(base.size(), 5u);
  EXPECT_EQ(base.back(), "5");
  const auto hunks = merge3_diff_hunks(base, side);
  // "5" and "5\n" differ, so the last line is replaced together with the appended one.
  ASSERT_EQ(hunks.size(), 2u);
  EXPECT_EQ(hunks[0], (Hunk{1, 3, {"X\n", "Y\n"}}));
  EXPECT_EQ(hunks[1], (Hunk{4, 5, {"5\n", "Z\n"}}));
  const auto region = merge3_apply_hunks(base, 0, 4, std::span<const Hunk>(hunks).first(1));
  EXPECT_EQ(region, (std::vector<std::string_view>{"1\n", "X\n", "Y\n", "4\n"}));
}

// Edits in separate halves of a text, split by a line that occurs once, always merge cleanly
// into ours' first half and theirs' second half.
TEST(Merge3, DisjointEditsMergeCleanly) {
  std::mt19937 rng(11);
  auto random_text = [&](const char* letters, int max_lines) {
    std::string text;
    const int n = static_cast<int>(rng() % static_cast<unsigned>(max_lines + 1));
    for (int i = 0; i < n; ++i) {
      text += letters[rng() % 3];
      text += '\n';
    }
    return text;
  };
  for (int round = 0; round < 2000; ++round) {
    const std::string a = random_text("abc", 8);
    const std::string b = random_text("def", 8);
    const std::string a2 = random_text("abc", 8);
    const std::string b2 = random_text("def", 8);
    const std::string sep = "=== separator ===\n";
    const auto result = merge3(a + sep + b, a2 + sep + b, a + sep + b2, "o", "t");
    ASSERT_EQ(result.conflicts, 0u) << a << "|" << b << "|" << a2 << "|" << b2;
    ASSERT_EQ(result.text, a2 + sep + b2);
  }
}

}  // namespace
}  // namespace hv::cmd
