// Column tables: each column as wide as its widest header or cell, counted in characters;
// every cell but the last of a line padded with spaces to its column's width plus two; no
// white space at the end of a line; "\n" after each line. Headers and cells are shown as
// display_text shows them (controls escaped), measured as shown. A row may have fewer cells
// than there are headers: its line ends early.
//
// The widths depend on every row, so the rows are measured before the first line is made.
// TableWriter does the measuring and the lines and keeps no row: for rows its caller keeps
// anyway, walked twice. Table keeps the cells of the rows added to it, packed (spooled to a
// temporary file once they pass a few MiB), and makes the lines afterwards. Either writes to
// standard output a block at a time, and a line as its pieces come (a column as wide as one
// long cell pads every line with as many spaces), so no table, nor any line of it, is ever held
// as one text unless one is asked for: a cell costs memory by its own width, never by the
// width it gives its column.
#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hv/cmd/context.hpp"
#include "hv/cmd/output/output_blocks.hpp"
#include "hv/cmd/output/spool.hpp"

namespace hv::cmd {

// No limit on the characters of a cell.
inline constexpr std::size_t kUncutCells = std::numeric_limits<std::size_t>::max();

class TableWriter {
 public:
  // Where the pieces of a line go, in order.
  using Put = std::function<void(std::string_view piece)>;

  // `headers` are never cut; a row cell that shows wider than `max_cell_chars` characters is
  // cut to `max_cell_chars` - 1 characters and "…".
  explicit TableWriter(std::span<const std::string_view> headers, std::size_t max_cell_chars = kUncutCells);
  explicit TableWriter(std::span<const std::string> headers, std::size_t max_cell_chars = kUncutCells);

  // First pass: widens the columns to the cells of one row (cells past the last header do not
  // count).
  void measure(std::span<const std::string_view> cells);

  // Second pass: appends the header line, and the line of one row, to `out`.
  void header_line(std::string& out) const;
  void row_line(std::span<const std::string_view> cells, std::string& out) const;

  // The second pass onto standard output: the header line when made, then each row's line;
  // the lines go out a block at a time, the last of them on finish(). Throws hv::IoError.
  class Printer {
   public:
    Printer(const TableWriter& table, const CommandContext& ctx);
    Printer(const Printer&) = delete;
    Printer& operator=(const Printer&) = delete;
    void row(std::span<const std::string_view> cells);
    void finish();

   private:
    const TableWriter& table_;
    detail::OutputBlocks out_;
    Put put_;
  };

 private:
  void line(std::span<const std::string_view> cells, bool cut, const Put& put) const;

  std::vector<std::string> headers_;
  std::vector<std::size_t> widths_;
  std::size_t max_cell_chars_;
};

class Table {
 public:
  explicit Table(std::span<const std::string_view> headers);
  explicit Table(std::span<const std::string> headers);
  Table(std::initializer_list<std::string_view> headers) : Table(std::span(headers.begin(), headers.size())) {}

  // Measures the row and keeps a copy of its cells.
  void add_row(std::span<const std::string_view> cells);
  void add_row(std::span<const std::string> cells);
  void add_row(std::initializer_list<std::string_view> cells) { add_row(std::span(cells.begin(), cells.size())); }

  // Writes the table to standard output a block of lines at a time. Throws hv::IoError.
  void print(const CommandContext& ctx) const;
  // The whole table as one text, for a table shown inside a larger text.
  std::string text() const;
  // The bytes the table holds in memory for its rows (the rest are in its spool's file).
  std::size_t memory_held() const { return rows_.memory_held() + heads_.capacity(); }

 private:
  template <class Line>
  void each_row(Line&& line) const;

  TableWriter writer_;
  // The rows in order, each packed as its cell count and then each cell's length and bytes
  // (counts and lengths as base-128 varints): in memory while they are few, in a temporary file
  // past that, so a table of any length holds a few MiB.
  Spool rows_;
  // The varints of the row being added and its parts, kept for their room.
  std::string heads_;
  std::vector<std::string_view> parts_;
};

}  // namespace hv::cmd
