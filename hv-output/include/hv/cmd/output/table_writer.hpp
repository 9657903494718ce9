// A column table written as it goes, for tables too large to build whole in memory: the
// columns are measured over every row first, then the lines are made one at a time. The
// lines are those render_table makes of the same cells, except that a cell may be cut.
#pragma once

#include <cstddef>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hv::cmd {

class TableWriter {
 public:
  // `headers` are never cut; a row cell that shows wider than `max_cell_chars` characters
  // (after escaping, as render_table escapes it) is cut to `max_cell_chars` - 1 characters
  // and "…".
  explicit TableWriter(std::span<const std::string_view> headers,
                       std::size_t max_cell_chars = std::numeric_limits<std::size_t>::max());

  // First pass: widens the columns to the cells of one row (at most one cell per header).
  void measure(std::span<const std::string_view> cells);

  // Second pass: appends the header line to `out`, then one line per row.
  void header_line(std::string& out) const;
  void row_line(std::span<const std::string_view> cells, std::string& out) const;

 private:
  void line(std::span<const std::string_view> cells, bool cut, std::string& out) const;

  std::vector<std::string_view> headers_;
  std::vector<std::size_t> widths_;
  std::size_t max_cell_chars_;
};

}  // namespace hv::cmd
