#include "line_match.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

// dtl's headers include <iostream> for printing functions this file never calls. That include
// would make the program set up the standard streams, and with them the C++ locale, at every
// start: the one name dtl takes from it is declared here as <iostream> declares it, and the
// header itself is not read.
#include <ostream>
#ifndef _GLIBCXX_IOSTREAM
#define _GLIBCXX_IOSTREAM 1
namespace std {
extern ostream cout;
}  // namespace std
#endif
#include <dtl/dtl.hpp>

namespace hv::cmd::detail {

namespace {

// Numbers the distinct lines of the two middles: an open-addressing table of line numbers
// over one flat array, so the interning costs no allocation per line.
class LineIds {
 public:
  explicit LineIds(std::size_t lines) {
    const std::size_t size = std::bit_ceil(std::max<std::size_t>(16, lines * 2));
    slots_.assign(size, 0);
    mask_ = size - 1;
    texts_.reserve(lines);
    hashes_.reserve(lines);
  }

  // The id of the line (ids count from 0 in order of first appearance).
  std::uint32_t intern(std::string_view line) {
    const std::size_t hash = std::hash<std::string_view>{}(line);
    const auto tag = static_cast<std::uint32_t>(hash);
    for (std::size_t slot = hash & mask_;; slot = (slot + 1) & mask_) {
      const std::uint32_t entry = slots_[slot];
      if (entry == 0) {
        texts_.push_back(line);
        hashes_.push_back(tag);
        slots_[slot] = static_cast<std::uint32_t>(texts_.size());
        return entry_id(slots_[slot]);
      }
      const std::uint32_t id = entry_id(entry);
      if (hashes_[id] == tag && texts_[id] == line) return id;
    }
  }

  std::size_t size() const { return texts_.size(); }

 private:
  static std::uint32_t entry_id(std::uint32_t entry) { return entry - 1; }

  std::vector<std::uint32_t> slots_;  // 0 empty, else id + 1
  std::size_t mask_ = 0;
  std::vector<std::string_view> texts_;
  std::vector<std::uint32_t> hashes_;
};

// Collects the matched pairs of dtl's script.
template <typename SesElem, typename Sink>
class PairCollector {
 public:
  explicit PairCollector(Sink& sink) : sink_(sink) {}
  void operator()(const SesElem& e) const {
    if (e.second.type != dtl::SES_COMMON) return;
    sink_.out->emplace_back(static_cast<std::size_t>(e.second.beforeIdx - 1),
                            static_cast<std::size_t>(e.second.afterIdx - 1));
  }

 private:
  Sink& sink_;
};

struct PairSink {
  std::vector<std::pair<std::size_t, std::size_t>>* out;
};

// Myers' linear-space search for a shortest script (the middle snake, then both halves), for
// the searches too large for dtl's recorded path. Appends the matched pairs of the ranges to
// `out`, in order.
class LinearSpaceSearch {
 public:
  LinearSpaceSearch(const std::uint32_t* a, const std::uint32_t* b, std::size_t n,
                    std::size_t m, std::vector<std::pair<std::size_t, std::size_t>>& out)
      : a_(a),
        b_(b),
        out_(out),
        // Left uninitialised: a round reads only the diagonals the round before it wrote, and
        // untouched pages of a large buffer cost nothing.
        forward_(new std::ptrdiff_t[n + m + 4]),
        backward_(new std::ptrdiff_t[n + m + 4]) {}

  // Recursion depth grows with the logarithm of the edit distance, as each split halves it.
  void run(std::size_t a_lo, std::size_t a_hi, std::size_t b_lo, std::size_t b_hi) {
    while (a_lo < a_hi && b_lo < b_hi && a_[a_lo] == b_[b_lo]) {
      out_.emplace_back(a_lo++, b_lo++);
    }
    std::size_t tail = 0;
    while (a_lo < a_hi - tail && b_lo < b_hi - tail &&
           a_[a_hi - 1 - tail] == b_[b_hi - 1 - tail]) {
      ++tail;
    }
    a_hi -= tail;
    b_hi -= tail;
    if (a_lo < a_hi && b_lo < b_hi) {
      // Both sides are left and differ at both ends, so the distance is at least 2 and each
      // half of the split is a strictly smaller problem.
      const Snake s = middle_snake(a_lo, a_hi, b_lo, b_hi);
      run(a_lo, s.x0, b_lo, s.y0);
      for (std::size_t k = 0; k < s.x1 - s.x0; ++k) out_.emplace_back(s.x0 + k, s.y0 + k);
      run(s.x1, a_hi, s.y1, b_hi);
    }
    for (std::size_t k = 0; k < tail; ++k) out_.emplace_back(a_hi + k, b_hi + k);
  }

 private:
  struct Snake {
    std::size_t x0, y0, x1, y1;
  };

  Snake middle_snake(std::size_t a_lo, std::size_t a_hi, std::size_t b_lo, std::size_t b_hi) {
    const auto n = static_cast<std::ptrdiff_t>(a_hi - a_lo);
    const auto m = static_cast<std::ptrdiff_t>(b_hi - b_lo);
    const std::ptrdiff_t delta = n - m;
    const bool odd = (delta & 1) != 0;
    const std::ptrdiff_t max_d = (n + m + 1) / 2;
    const std::ptrdiff_t offset = max_d + 1;
    // vf[k]: furthest x on diagonal k from the start; vb[c]: furthest distance from the end
    // on diagonal c of the reversed texts (diagonal delta - c forward).
    std::ptrdiff_t* vf = forward_.get();
    std::ptrdiff_t* vb = backward_.get();
    vf[offset + 1] = 0;
    vb[offset + 1] = 0;
    const std::uint32_t* a = a_ + a_lo;
    const std::uint32_t* b = b_ + b_lo;
    for (std::ptrdiff_t d = 0; d <= max_d; ++d) {
      for (std::ptrdiff_t k = -d; k <= d; k += 2) {
        std::ptrdiff_t x = (k == -d || (k != d && vf[offset + k - 1] < vf[offset + k + 1]))
                               ? vf[offset + k + 1]
                               : vf[offset + k - 1] + 1;
        std::ptrdiff_t y = x - k;
        const std::ptrdiff_t x0 = x;
        const std::ptrdiff_t y0 = y;
        while (x < n && y < m && a[x] == b[y]) {
          ++x;
          ++y;
        }
        vf[offset + k] = x;
        const std::ptrdiff_t c = delta - k;
        if (odd && c >= -(d - 1) && c <= d - 1 && x + vb[offset + c] >= n) {
          return {a_lo + static_cast<std::size_t>(x0), b_lo + static_cast<std::size_t>(y0),
                  a_lo + static_cast<std::size_t>(x), b_lo + static_cast<std::size_t>(y)};
        }
      }
      for (std::ptrdiff_t c = -d; c <= d; c += 2) {
        std::ptrdiff_t x = (c == -d || (c != d && vb[offset + c - 1] < vb[offset + c + 1]))
                               ? vb[offset + c + 1]
                               : vb[offset + c - 1] + 1;
        std::ptrdiff_t y = x - c;
        const std::ptrdiff_t x0 = x;
        const std::ptrdiff_t y0 = y;
        while (x < n && y < m && a[n - 1 - x] == b[m - 1 - y]) {
          ++x;
          ++y;
        }
        vb[offset + c] = x;
        const std::ptrdiff_t k = delta - c;
        if (!odd && k >= -d && k <= d && x + vf[offset + k] >= n) {
          return {a_lo + static_cast<std::size_t>(n - x), b_lo + static_cast<std::size_t>(m - y),
                  a_lo + static_cast<std::size_t>(n - x0),
                  b_lo + static_cast<std::size_t>(m - y0)};
        }
      }
    }
    // Not reached: the two searches meet by the distance n + m.
    return {a_lo, b_lo, a_lo, b_lo};
  }

  const std::uint32_t* a_;
  const std::uint32_t* b_;
  std::vector<std::pair<std::size_t, std::size_t>>& out_;
  std::unique_ptr<std::ptrdiff_t[]> forward_;
  std::unique_ptr<std::ptrdiff_t[]> backward_;
};

// The number of path points dtl records when its search ends after P rounds of the distance
// delta + 2P.
std::uint64_t dtl_path_points(std::uint64_t p, std::uint64_t delta) {
  return (p + 1) * (delta + 1) + p * (p + 1);
}

// dtl records every line of its script and every point of its search path; past a few
// thousand lines that bookkeeping costs far more than the linear-space search (on a 1 MB
// text with scattered edits, some 20 times as much), so longer searches go there.
constexpr std::size_t kDtlMaxLines = 4096;

// dtl stops recording at MAX_CORDINATES_SIZE path points and then goes on from a partial
// path, which gives a longer script or, in the version at hand, an inconsistent one.
// Searches that would come near that size go to the linear-space search.
bool dtl_path_fits(std::uint64_t p, std::uint64_t delta) {
  // Both factors are below 2^32, so the products do not overflow.
  return p < (1ull << 31) && delta < (1ull << 31) &&
         dtl_path_points(p, delta) < dtl::MAX_CORDINATES_SIZE / 2;
}

}  // namespace

std::vector<std::pair<std::size_t, std::size_t>> shortest_script(
    const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b,
    bool linear_space_only) {
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  const std::uint64_t shorter = std::min(a.size(), b.size());
  const std::uint64_t delta = std::max(a.size(), b.size()) - shorter;
  const bool dtl_allowed = !linear_space_only && a.size() + b.size() <= kDtlMaxLines;
  bool use_dtl = dtl_allowed && dtl_path_fits(shorter, delta);
  if (!use_dtl && dtl_allowed) {
    // The edit distance alone needs no recorded path.
    dtl::Diff<std::uint32_t> distance(a, b);
    distance.onOnlyEditDistance();
    distance.compose();
    const auto d = static_cast<std::uint64_t>(distance.getEditDistance());
    use_dtl = d >= delta && dtl_path_fits((d - delta) / 2, delta);
  }
  if (use_dtl) {
    dtl::Diff<std::uint32_t> diff(a, b);
    diff.compose();
    PairSink sink{&pairs};
    diff.storeSES<PairSink, PairCollector>(sink);
    bool consistent = true;
    for (std::size_t k = 0; k < pairs.size() && consistent; ++k) {
      const auto [i, j] = pairs[k];
      consistent = i < a.size() && j < b.size() && a[i] == b[j] &&
                   (k == 0 || (i > pairs[k - 1].first && j > pairs[k - 1].second));
    }
    if (consistent) return pairs;
    pairs.clear();
  }
  LinearSpaceSearch(a.data(), b.data(), a.size(), b.size(), pairs).run(0, a.size(), 0, b.size());
  return pairs;
}

std::vector<LineMatch> match_lines(std::span<const std::string_view> old_lines,
                                   std::span<const std::string_view> new_lines) {
  const std::size_t n = old_lines.size();
  const std::size_t m = new_lines.size();
  std::vector<LineMatch> matches;

  // The common head and tail belong to every shortest script; only the middle is searched.
  std::size_t head = 0;
  while (head < n && head < m && old_lines[head] == new_lines[head]) ++head;
  std::size_t tail = 0;
  while (tail < n - head && tail < m - head &&
         old_lines[n - 1 - tail] == new_lines[m - 1 - tail]) {
    ++tail;
  }
  const std::size_t old_end = n - tail;
  const std::size_t new_end = m - tail;
  matches.reserve(std::min(n, m));
  for (std::size_t i = 0; i < head; ++i) matches.push_back({i, i});

  if (head < old_end && head < new_end) {
    // Lines become small integers, so the search compares numbers rather than texts.
    LineIds ids((old_end - head) + (new_end - head));
    std::vector<std::uint32_t> old_ids(old_end - head);
    std::vector<std::uint32_t> new_ids(new_end - head);
    for (std::size_t i = head; i < old_end; ++i) old_ids[i - head] = ids.intern(old_lines[i]);
    const std::size_t old_distinct = ids.size();
    std::vector<std::uint8_t> in_both(old_distinct, 0);
    for (std::size_t j = head; j < new_end; ++j) {
      const std::uint32_t id = ids.intern(new_lines[j]);
      new_ids[j - head] = id;
      if (id < old_distinct) in_both[id] = 1;
    }

    // A line that occurs on one side only can never be matched: leaving it out of the search
    // keeps the script shortest and keeps a rewritten text from costing quadratic time.
    std::vector<std::uint32_t> a;
    std::vector<std::uint32_t> b;
    std::vector<std::size_t> a_index;
    std::vector<std::size_t> b_index;
    a.reserve(old_ids.size());
    a_index.reserve(old_ids.size());
    b.reserve(new_ids.size());
    b_index.reserve(new_ids.size());
    for (std::size_t i = 0; i < old_ids.size(); ++i) {
      if (in_both[old_ids[i]] != 0) {
        a.push_back(old_ids[i]);
        a_index.push_back(head + i);
      }
    }
    for (std::size_t j = 0; j < new_ids.size(); ++j) {
      if (new_ids[j] < old_distinct && in_both[new_ids[j]] != 0) {
        b.push_back(new_ids[j]);
        b_index.push_back(head + j);
      }
    }
    // Without the one-sided lines, more of the two ends is often common (a text whose lines
    // were only replaced, inserted or deleted needs no search at all).
    std::size_t head2 = 0;
    while (head2 < a.size() && head2 < b.size() && a[head2] == b[head2]) ++head2;
    std::size_t tail2 = 0;
    while (tail2 < a.size() - head2 && tail2 < b.size() - head2 &&
           a[a.size() - 1 - tail2] == b[b.size() - 1 - tail2]) {
      ++tail2;
    }
    for (std::size_t k = 0; k < head2; ++k) matches.push_back({a_index[k], b_index[k]});
    if (head2 < a.size() - tail2 && head2 < b.size() - tail2) {
      const std::vector<std::uint32_t> a_mid(a.begin() + static_cast<std::ptrdiff_t>(head2),
                                             a.end() - static_cast<std::ptrdiff_t>(tail2));
      const std::vector<std::uint32_t> b_mid(b.begin() + static_cast<std::ptrdiff_t>(head2),
                                             b.end() - static_cast<std::ptrdiff_t>(tail2));
      a_index.erase(a_index.begin(), a_index.begin() + static_cast<std::ptrdiff_t>(head2));
      b_index.erase(b_index.begin(), b_index.begin() + static_cast<std::ptrdiff_t>(head2));
      for (const auto& [i, j] : shortest_script(a_mid, b_mid)) {
        matches.push_back({a_index[i], b_index[j]});
      }
    }
    for (std::size_t k = tail2; k > 0; --k) {
      matches.push_back({a_index[a_index.size() - k], b_index[b_index.size() - k]});
    }
  }

  for (std::size_t k = 0; k < tail; ++k) matches.push_back({old_end + k, new_end + k});
  return matches;
}

}  // namespace hv::cmd::detail
