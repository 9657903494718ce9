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

// Collects the matched runs of dtl's script.
template <typename SesElem, typename Sink>
class RunCollector {
 public:
  explicit RunCollector(Sink& sink) : sink_(sink) {}
  void operator()(const SesElem& e) const {
    if (e.second.type != dtl::SES_COMMON) return;
    append_run(*sink_.out, static_cast<std::size_t>(e.second.beforeIdx - 1),
               static_cast<std::size_t>(e.second.afterIdx - 1), 1);
  }

 private:
  Sink& sink_;
};

struct RunSink {
  std::vector<LineRun>* out;
};

// Whether `runs` are matched runs of a and b: in range, in order, each of equal lines.
bool valid_runs(const std::vector<LineRun>& runs, std::span<const std::uint32_t> a, std::span<const std::uint32_t> b) {
  std::size_t i = 0;
  std::size_t j = 0;
  for (const LineRun& r : runs) {
    if (r.length == 0 || r.old_index < i || r.new_index < j || r.old_index + r.length > a.size() ||
        r.new_index + r.length > b.size()) {
      return false;
    }
    for (std::size_t k = 0; k < r.length; ++k) {
      if (a[r.old_index + k] != b[r.new_index + k]) return false;
    }
    i = r.old_index + r.length;
    j = r.new_index + r.length;
  }
  return true;
}

// Myers' linear-space search for a shortest script (the middle snake, then both halves), for
// the searches too large for dtl's recorded path. Appends the matched runs of the ranges to
// `out`, in order.
class LinearSpaceSearch {
 public:
  LinearSpaceSearch(const std::uint32_t* a, const std::uint32_t* b, std::size_t n,
                    std::size_t m, std::vector<LineRun>& out)
      : a_(a),
        b_(b),
        out_(out),
        // Left uninitialised: a round reads only the diagonals the round before it wrote, and
        // untouched pages of a large buffer cost nothing.
        forward_(new std::ptrdiff_t[n + m + 4]),
        backward_(new std::ptrdiff_t[n + m + 4]) {}

  // Recursion depth grows with the logarithm of the edit distance, as each split halves it.
  void run(std::size_t a_lo, std::size_t a_hi, std::size_t b_lo, std::size_t b_hi) {
    std::size_t head = 0;
    while (a_lo + head < a_hi && b_lo + head < b_hi && a_[a_lo + head] == b_[b_lo + head]) ++head;
    append_run(out_, a_lo, b_lo, head);
    a_lo += head;
    b_lo += head;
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
      append_run(out_, s.x0, s.y0, s.x1 - s.x0);
      run(s.x1, a_hi, s.y1, b_hi);
    }
    append_run(out_, a_hi, b_hi, tail);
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
  std::vector<LineRun>& out_;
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

std::vector<LineRun> shortest_script(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b,
                                     bool linear_space_only) {
  std::vector<LineRun> runs;
  const std::uint64_t shorter = std::min(a.size(), b.size());
  const std::uint64_t delta = std::max(a.size(), b.size()) - shorter;
  const bool dtl_allowed = !linear_space_only && a.size() + b.size() <= kDtlMaxLines;
  bool use_dtl = dtl_allowed && dtl_path_fits(shorter, delta);
  const std::vector<std::uint32_t> a_seq = dtl_allowed ? std::vector<std::uint32_t>(a.begin(), a.end())
                                                       : std::vector<std::uint32_t>();
  const std::vector<std::uint32_t> b_seq = dtl_allowed ? std::vector<std::uint32_t>(b.begin(), b.end())
                                                       : std::vector<std::uint32_t>();
  if (!use_dtl && dtl_allowed) {
    // The edit distance alone needs no recorded path.
    dtl::Diff<std::uint32_t> distance(a_seq, b_seq);
    distance.onOnlyEditDistance();
    distance.compose();
    const auto d = static_cast<std::uint64_t>(distance.getEditDistance());
    use_dtl = d >= delta && dtl_path_fits((d - delta) / 2, delta);
  }
  if (use_dtl) {
    dtl::Diff<std::uint32_t> diff(a_seq, b_seq);
    diff.compose();
    RunSink sink{&runs};
    diff.storeSES<RunSink, RunCollector>(sink);
    if (valid_runs(runs, a, b)) return runs;
    runs.clear();
  }
  LinearSpaceSearch(a.data(), b.data(), a.size(), b.size(), runs).run(0, a.size(), 0, b.size());
  return runs;
}

namespace {

// The lines of both sides numbered by their text, with the lines that occur on one side only
// left out: such a line can never be matched, and leaving it out of the search keeps the
// script shortest and keeps a rewritten text from costing quadratic time. (Line ids are 32
// bits, so are the places.)
struct NumberedLines {
  std::vector<std::uint32_t> a, b;              // the ids of the lines kept
  std::vector<std::uint32_t> a_index, b_index;  // where each kept line stands in its list
};

NumberedLines number_shared_lines(std::span<const std::string_view> old_lines,
                                  std::span<const std::string_view> new_lines, std::size_t offset) {
  LineIds ids(old_lines.size() + new_lines.size());
  std::vector<std::uint32_t> old_ids(old_lines.size());
  for (std::size_t i = 0; i < old_lines.size(); ++i) old_ids[i] = ids.intern(old_lines[i]);
  const std::size_t old_distinct = ids.size();
  // Per id of an old line: 1 once a new line bears it too.
  std::vector<std::uint8_t> in_both(old_distinct, 0);
  NumberedLines out;
  out.b.reserve(new_lines.size());
  out.b_index.reserve(new_lines.size());
  for (std::size_t j = 0; j < new_lines.size(); ++j) {
    const std::uint32_t id = ids.intern(new_lines[j]);
    if (id >= old_distinct) continue;
    in_both[id] = 1;
    out.b.push_back(id);
    out.b_index.push_back(static_cast<std::uint32_t>(offset + j));
  }
  out.a.reserve(old_ids.size());
  out.a_index.reserve(old_ids.size());
  for (std::size_t i = 0; i < old_ids.size(); ++i) {
    if (in_both[old_ids[i]] == 0) continue;
    out.a.push_back(old_ids[i]);
    out.a_index.push_back(static_cast<std::uint32_t>(offset + i));
  }
  return out;
}

// Appends the matched runs of the middle of two line lists (from `offset` on in both, the
// common head and tail already taken off).
void match_middle(std::span<const std::string_view> old_lines, std::span<const std::string_view> new_lines,
                  std::size_t offset, std::vector<LineRun>& runs) {
  // Lines become small integers, so the search compares numbers rather than texts.
  const NumberedLines lines = number_shared_lines(old_lines, new_lines, offset);
  const std::span<const std::uint32_t> a = lines.a;
  const std::span<const std::uint32_t> b = lines.b;
  // Runs of kept lines map to runs of the lists, cut where a left-out line stood between.
  auto add = [&](std::size_t i, std::size_t j, std::size_t length) {
    for (std::size_t k = 0; k < length; ++k) append_run(runs, lines.a_index[i + k], lines.b_index[j + k], 1);
  };
  // Without the one-sided lines, more of the two ends is often common (a text whose lines
  // were only replaced, inserted or deleted needs no search at all).
  std::size_t head = 0;
  while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
  std::size_t tail = 0;
  while (tail < a.size() - head && tail < b.size() - head && a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) {
    ++tail;
  }
  add(0, 0, head);
  if (head < a.size() - tail && head < b.size() - tail) {
    const auto a_mid = a.subspan(head, a.size() - tail - head);
    const auto b_mid = b.subspan(head, b.size() - tail - head);
    for (const LineRun& r : shortest_script(a_mid, b_mid)) add(head + r.old_index, head + r.new_index, r.length);
  }
  add(a.size() - tail, b.size() - tail, tail);
}

}  // namespace

std::vector<LineRun> match_lines(std::span<const std::string_view> old_lines,
                                 std::span<const std::string_view> new_lines) {
  const std::size_t n = old_lines.size();
  const std::size_t m = new_lines.size();
  std::vector<LineRun> runs;

  // The common head and tail belong to every shortest script; only the middle is searched.
  std::size_t head = 0;
  while (head < n && head < m && old_lines[head] == new_lines[head]) ++head;
  std::size_t tail = 0;
  while (tail < n - head && tail < m - head && old_lines[n - 1 - tail] == new_lines[m - 1 - tail]) {
    ++tail;
  }
  append_run(runs, 0, 0, head);
  if (head < n - tail && head < m - tail) {
    match_middle(old_lines.subspan(head, n - tail - head), new_lines.subspan(head, m - tail - head), head, runs);
  }
  append_run(runs, n - tail, m - tail, tail);
  return runs;
}

}  // namespace hv::cmd::detail
