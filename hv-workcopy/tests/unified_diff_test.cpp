#include "hv/cmd/unified_diff.hpp"

#include "hv/test/temp_dir.hpp"
#include "line_match.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace hv::cmd {
namespace {

std::string numbered_lines(int from, int to) {
  std::string text;
  for (int i = from; i <= to; ++i) text += std::to_string(i) + "\n";
  return text;
}

struct DiffCase {
  const char* name;
  std::string old_text;
  std::string new_text;
  std::string hunks;  // the expected text after the two header lines
};

// A case shows by its name, in test names and messages alike, never as its bytes.
void PrintTo(const DiffCase& c, std::ostream* os) { *os << c.name; }

class UnifiedDiffCases : public ::testing::TestWithParam<DiffCase> {};

TEST_P(UnifiedDiffCases, WritesHunks) {
  const DiffCase& c = GetParam();
  EXPECT_EQ(unified_diff_text("layers/web.toml", c.old_text, c.new_text),
            "--- a/layers/web.toml\n+++ b/layers/web.toml\n" + c.hunks);
}

std::string replace_line(std::string text, const std::string& line, const std::string& by) {
  const auto pos = text.find(line + "\n");
  return text.replace(pos, line.size(), by);
}

INSTANTIATE_TEST_SUITE_P(
    Format, UnifiedDiffCases,
    ::testing::Values(
        DiffCase{"new_file", "", "a\nb\n", "@@ -0,0 +1,2 @@\n+a\n+b\n"},
        DiffCase{"deleted_file", "a\nb\n", "", "@@ -1,2 +0,0 @@\n-a\n-b\n"},
        DiffCase{"one_line", "a\n", "b\n", "@@ -1 +1 @@\n-a\n+b\n"},
        DiffCase{"final_newline_removed", "a\nb\n", "a\nb",
                 "@@ -1,2 +1,2 @@\n a\n-b\n+b\n\\ No newline at end of file\n"},
        DiffCase{"final_newline_added", "x", "x\n",
                 "@@ -1 +1 @@\n-x\n\\ No newline at end of file\n+x\n"},
        DiffCase{"middle_of_long_file", numbered_lines(1, 20),
                 replace_line(numbered_lines(1, 20), "10", "ten"),
                 "@@ -7,7 +7,7 @@\n 7\n 8\n 9\n-10\n+ten\n 11\n 12\n 13\n"},
        // An empty range names the line before it.
        DiffCase{"deletion_in_middle", numbered_lines(1, 9),
                 "1\n2\n3\n4\n6\n7\n8\n9\n",
                 "@@ -2,7 +2,6 @@\n 2\n 3\n 4\n-5\n 6\n 7\n 8\n"},
        DiffCase{"insertion_at_start", "a\nb\n", "new\na\nb\n", "@@ -1,2 +1,3 @@\n+new\n a\n b\n"},
        DiffCase{"insertion_into_empty_context", "a\n", "a\nb\n", "@@ -1 +1,2 @@\n a\n+b\n"},
        DiffCase{"six_apart_share_a_hunk", numbered_lines(1, 12),
                 replace_line(replace_line(numbered_lines(1, 12), "2", "B"), "9", "I"),
                 "@@ -1,12 +1,12 @@\n 1\n-2\n+B\n 3\n 4\n 5\n 6\n 7\n 8\n-9\n+I\n 10\n 11\n 12\n"},
        DiffCase{"seven_apart_split", numbered_lines(1, 13),
                 replace_line(replace_line(numbered_lines(1, 13), "2", "B"), "10", "J"),
                 "@@ -1,5 +1,5 @@\n 1\n-2\n+B\n 3\n 4\n 5\n"
                 "@@ -7,7 +7,7 @@\n 7\n 8\n 9\n-10\n+J\n 11\n 12\n 13\n"},
        // Only a line feed ends a line: a carriage return is part of the line's text, also
        // at the end of a file, which then lacks its final newline.
        DiffCase{"lone_cr", "a\rb\r", "a\rc\r",
                 "@@ -1 +1 @@\n-a\rb\r\n\\ No newline at end of file\n+a\rc\r\n\\ No newline at end of file\n"},
        DiffCase{"cr_inside_a_line", "x\na\rb\ny\n", "x\na\rc\ny\n", "@@ -1,3 +1,3 @@\n x\n-a\rb\n+a\rc\n y\n"},
        DiffCase{"crlf_differs_from_lf", "a\r\nb\n", "a\nb\n", "@@ -1,2 +1,2 @@\n-a\r\n+a\n b\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UnifiedDiff, EqualTextsGiveNothing) {
  EXPECT_EQ(unified_diff_text("a.toml", "", ""), "");
  EXPECT_EQ(unified_diff_text("a.toml", "x\ny", "x\ny"), "");
}

TEST(UnifiedDiff, LogstashEnvPathIsRelative) {
  EXPECT_EQ(logstash_default_env_relpath(), "etc/default/logstash");
}

TEST(LineDiff, SplitsAfterEachLineEnd) {
  EXPECT_EQ(split_text_lines("a\r\nb\rc\n\nd\r"),
            (std::vector<std::string_view>{"a\r\n", "b\rc\n", "\n", "d\r"}));
  EXPECT_TRUE(split_text_lines("").empty());
}

TEST(LineDiff, OperationsGiveTheirLineChanges) {
  const std::string old_text = "a\nb\nc\nd\n";
  const std::string new_text = "a\nB\nc\nd\ne\n";
  const LineDiff diff = diff_text_lines(old_text, new_text);
  ASSERT_EQ(diff.ops, (std::vector<DiffOp>{{DiffOpKind::Equal, 0, 1, 0, 1},
                                           {DiffOpKind::Replace, 1, 1, 1, 1},
                                           {DiffOpKind::Equal, 2, 2, 2, 2},
                                           {DiffOpKind::Insert, 4, 0, 4, 1}}));
  const auto changes = diff.changes(diff.ops[1]);
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].tag, LineTag::Delete);
  EXPECT_EQ(changes[0].line, "b\n");
  EXPECT_EQ(changes[1].tag, LineTag::Insert);
  EXPECT_EQ(changes[1].line, "B\n");
}

// Length of a longest common subsequence, by dynamic programming.
std::size_t lcs_length(const std::vector<std::string_view>& a,
                       const std::vector<std::string_view>& b) {
  std::vector<std::vector<std::size_t>> t(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = a.size(); i-- > 0;) {
    for (std::size_t j = b.size(); j-- > 0;) {
      t[i][j] = a[i] == b[j] ? t[i + 1][j + 1] + 1 : std::max(t[i + 1][j], t[i][j + 1]);
    }
  }
  return t[0][0];
}

// On random texts over a few lines, the operations cover both texts in order, equal runs
// hold equal lines, each change is named by the sides it takes lines from (Delete: old only,
// Insert: new only, Replace: both), and the script is a shortest one.
TEST(LineDiff, ScriptIsValidAndShortest) {
  std::mt19937 rng(5);
  const char* pieces[] = {"a\n", "b\n", "c\n", "a\r\n", "b", "\n", "d\r"};
  auto random_text = [&](int max_lines) {
    std::string text;
    const int n = static_cast<int>(rng() % static_cast<unsigned>(max_lines + 1));
    for (int i = 0; i < n; ++i) text += pieces[rng() % 7];
    return text;
  };
  for (int round = 0; round < 3000; ++round) {
    const std::string old_text = random_text(round % 3 == 0 ? 40 : 12);
    const std::string new_text = random_text(round % 3 == 1 ? 40 : 12);
    const LineDiff diff = diff_text_lines(old_text, new_text);
    std::size_t i = 0;
    std::size_t j = 0;
    std::size_t equal = 0;
    for (std::size_t k = 0; k < diff.ops.size(); ++k) {
      const DiffOp& op = diff.ops[k];
      ASSERT_EQ(op.old_index, i);
      ASSERT_EQ(op.new_index, j);
      if (k > 0) {
        ASSERT_NE(op.kind == DiffOpKind::Equal, diff.ops[k - 1].kind == DiffOpKind::Equal);
      }
      if (op.kind == DiffOpKind::Equal) {
        ASSERT_EQ(op.old_len, op.new_len);
        for (std::size_t c = 0; c < op.old_len; ++c) {
          ASSERT_EQ(diff.old_lines[i + c], diff.new_lines[j + c]);
        }
        equal += op.old_len;
      } else {
        ASSERT_TRUE(op.old_len > 0 || op.new_len > 0);
        ASSERT_EQ(op.kind, op.old_len == 0   ? DiffOpKind::Insert
                           : op.new_len == 0 ? DiffOpKind::Delete
                                             : DiffOpKind::Replace);
      }
      i += op.old_len;
      j += op.new_len;
    }
    ASSERT_EQ(i, diff.old_lines.size());
    ASSERT_EQ(j, diff.new_lines.size());
    ASSERT_EQ(equal, lcs_length(diff.old_lines, diff.new_lines))
        << "old: " << old_text << "\nnew: " << new_text;
  }
}

// LCS length in linear memory, for long inputs.
template <typename T>
std::size_t lcs_length_rolling(const std::vector<T>& a, const std::vector<T>& b) {
  std::vector<std::uint32_t> row(b.size() + 1, 0);
  std::vector<std::uint32_t> next(b.size() + 1, 0);
  for (std::size_t i = a.size(); i-- > 0;) {
    for (std::size_t j = b.size(); j-- > 0;) {
      next[j] = a[i] == b[j] ? row[j + 1] + 1 : std::max(row[j], next[j + 1]);
    }
    std::swap(row, next);
  }
  return row[0];
}

// The pairs of matched lines that runs stand for.
std::vector<std::pair<std::size_t, std::size_t>> pairs_of(const std::vector<detail::LineRun>& runs) {
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  for (const auto& r : runs) {
    EXPECT_GT(r.length, 0u);
    for (std::size_t k = 0; k < r.length; ++k) pairs.emplace_back(r.old_index + k, r.new_index + k);
  }
  return pairs;
}

template <typename T>
void expect_valid_pairs(const std::vector<std::pair<std::size_t, std::size_t>>& pairs,
                        const std::vector<T>& a, const std::vector<T>& b) {
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    const auto [i, j] = pairs[k];
    ASSERT_LT(i, a.size());
    ASSERT_LT(j, b.size());
    ASSERT_EQ(a[i], b[j]);
    if (k > 0) {
      ASSERT_GT(i, pairs[k - 1].first);
      ASSERT_GT(j, pairs[k - 1].second);
    }
  }
  ASSERT_EQ(pairs.size(), lcs_length_rolling(a, b));
}

// Both searches give valid shortest scripts, including the linear-space one that takes over
// from dtl on large searches.
TEST(LineDiff, BothSearchesAreShortest) {
  std::mt19937 rng(9);
  for (int round = 0; round < 2000; ++round) {
    const unsigned letters = 2 + rng() % 4;
    std::vector<std::uint32_t> a(rng() % 30);
    std::vector<std::uint32_t> b(rng() % 30);
    for (auto& x : a) x = rng() % letters;
    for (auto& x : b) x = rng() % letters;
    for (const bool linear : {false, true}) {
      expect_valid_pairs(pairs_of(detail::shortest_script(a, b, linear)), a, b);
      if (HasFatalFailure()) return;
    }
  }
}

// Rewrites of texts made of repeated lines need long searches: within dtl's recorded path
// after a first pass for the distance alone, beyond it, and on texts too long for dtl. Each
// script is valid and shortest.
TEST(LineDiff, LongSearchesOfRepeatedLines) {
  const struct {
    unsigned distinct;
    int old_lines;
    int new_lines;
  } cases[] = {{3, 2000, 2050}, {50, 2000, 2040}, {3, 5000, 5200}};
  std::mt19937 rng(4);
  for (const auto& c : cases) {
    std::string old_text;
    std::string new_text;
    for (int i = 0; i < c.old_lines; ++i) old_text += "line " + std::to_string(rng() % c.distinct) + "\n";
    for (int i = 0; i < c.new_lines; ++i) new_text += "line " + std::to_string(rng() % c.distinct) + "\n";
    const LineDiff diff = diff_text_lines(old_text, new_text);
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    for (const auto& op : diff.ops) {
      if (op.kind != DiffOpKind::Equal) continue;
      for (std::size_t k = 0; k < op.old_len; ++k) {
        pairs.emplace_back(op.old_index + k, op.new_index + k);
      }
    }
    expect_valid_pairs(pairs, diff.old_lines, diff.new_lines);
    if (HasFatalFailure()) return;
  }
}

// The hunks agree with the system's `diff -u` where the formats coincide: texts whose lines
// are all distinct (so the shortest script is unique), "\n" line ends, with or without a
// final newline, and carriage returns inside and at the end of lines.
class DiffAgainstSystemDiff : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access("/usr/bin/diff", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/diff";
    tmp_.emplace();
    dir_ = tmp_->path();
  }

  // The outputs of diff -u for each pair of texts, without their label lines. One run of
  // diff over two directories compares them all.
  std::vector<std::string> system_hunks(
      const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::filesystem::create_directories(dir_ / "old");
    std::filesystem::create_directories(dir_ / "new");
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      std::ofstream(dir_ / "old" / std::to_string(i), std::ios::binary) << pairs[i].first;
      std::ofstream(dir_ / "new" / std::to_string(i), std::ios::binary) << pairs[i].second;
    }
    const std::string command =
        "cd '" + dir_.string() + "' && /usr/bin/diff -ru old new > out; [ $? -le 1 ]";
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(dir_ / "out", std::ios::binary);
    const std::string out(std::istreambuf_iterator<char>(in), {});
    // Each file's part begins with "diff -ru old/N new/N" and its two label lines.
    std::vector<std::string> outs(pairs.size());
    const std::string marker = "diff -ru old/";
    std::size_t pos = out.find(marker);
    while (pos != std::string::npos) {
      const std::size_t next = out.find("\n" + marker, pos);
      const std::size_t end = next == std::string::npos ? out.size() : next + 1;
      const std::string part = out.substr(pos, end - pos);
      const std::size_t index = std::stoul(part.substr(marker.size()));
      const std::size_t body = part.find('\n');
      outs.at(index) = drop_labels(part.substr(body + 1));
      pos = next == std::string::npos ? next : next + 1;
    }
    return outs;
  }

  static std::string drop_labels(const std::string& text) {
    std::size_t pos = 0;
    for (int i = 0; i < 2 && pos != std::string::npos; ++i) {
      pos = text.find('\n', pos);
      if (pos != std::string::npos) ++pos;
    }
    return pos == std::string::npos ? std::string() : text.substr(pos);
  }

  std::optional<hv::test::TempDir> tmp_;
  std::filesystem::path dir_;
};

TEST_F(DiffAgainstSystemDiff, HunksAgree) {
  std::mt19937 rng(3);
  int fresh = 0;
  std::vector<std::pair<std::string, std::string>> pairs;
  for (int round = 0; round < 300; ++round) {
    const int n = static_cast<int>(rng() % 60);
    std::vector<std::string> old_lines;
    for (int i = 0; i < n; ++i) {
      old_lines.push_back("line " + std::to_string(i) + (i % 7 == 3 ? "\rx" : "") + (i % 5 == 1 ? "\r" : ""));
    }
    std::vector<std::string> new_lines;
    const unsigned rate = 2 + rng() % 15;  // edits every few lines, or seldom
    for (const auto& line : old_lines) {
      switch (rng() % rate) {
        case 0: break;  // deleted
        case 1: new_lines.push_back("new " + std::to_string(fresh++)); break;  // replaced
        case 2:
          new_lines.push_back("new " + std::to_string(fresh++));  // inserted before
          new_lines.push_back(line);
          break;
        default: new_lines.push_back(line);
      }
    }
    if (rng() % 4 == 0) new_lines.push_back("new " + std::to_string(fresh++));
    auto join = [&](const std::vector<std::string>& lines, bool final_newline) {
      std::string text;
      for (std::size_t i = 0; i < lines.size(); ++i) {
        text += lines[i];
        if (i + 1 < lines.size() || final_newline) text += '\n';
      }
      return text;
    };
    const bool old_newline = rng() % 5 != 0;
    const bool new_newline = rng() % 5 != 0;
    pairs.emplace_back(join(old_lines, old_newline), join(new_lines, new_newline));
  }
  const auto expected = system_hunks(pairs);
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const auto& [old_text, new_text] = pairs[i];
    EXPECT_EQ(drop_labels(unified_diff_text("f.toml", old_text, new_text)), expected[i])
        << "old:\n" << old_text << "\nnew:\n" << new_text;
  }
}

}  // namespace
}  // namespace hv::cmd
