#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "hv/cmd/output/table.hpp"
#include "hv/cmd/output/table_writer.hpp"

namespace {

// The text of a table written row by row: measured first, then line by line.
std::string streamed_table(const std::vector<std::string>& headers, const std::vector<std::vector<std::string>>& rows,
                           std::size_t max_cell_chars = std::string::npos) {
  auto views = [](const std::vector<std::string>& texts) {
    return std::vector<std::string_view>(texts.begin(), texts.end());
  };
  const std::vector<std::string_view> header_views = views(headers);
  hv::cmd::TableWriter writer(header_views, max_cell_chars);
  for (const auto& row : rows) writer.measure(views(row));
  std::string out;
  writer.header_line(out);
  for (const auto& row : rows) writer.row_line(views(row), out);
  return out;
}

// Without a cell limit the lines are render_table's, byte for byte.
TEST(TableWriter, WritesTheLinesOfRenderTable) {
  struct Case {
    const char* name;
    std::vector<std::string> headers;
    std::vector<std::vector<std::string>> rows;
  };
  const Case cases[] = {
      {"no rows", {"NAME", "KIND"}, {}},
      {"widths from cells", {"A", "LONG"}, {{"xyz", "1"}, {"", "22222"}}},
      {"empty trailing cells", {"A", "B", "C"}, {{"x", "-", ""}, {"y", "", ""}, {"", "", ""}}},
      {"short row", {"A", "B"}, {{"x"}}},
      {"characters, not bytes", {"N", "K"}, {{"\xc3\xa9\xc3\xa9", "x"}, {"a", "b"}}},
      {"trailing Unicode white space", {"A", "B"}, {{"x", "y\xe3\x80\x80"}, {"x \xe3\x80\x80 ", ""}}},
      {"controls escaped", {"A", "B"}, {{"a\tb\nc", "x"}, {"\x1b[2J", "\xc2\x85"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(streamed_table(c.headers, c.rows), hv::cmd::render_table(c.headers, c.rows)) << c.name;
}

// A cell that shows wider than the limit is cut to one character less and "…"; the width is
// that of the cell as shown, its escapes included, and never splits a character.
TEST(TableWriter, CutsCellsWiderThanTheLimit) {
  const std::string e_acute = "\xc3\xa9";
  std::string twelve_e;
  for (int i = 0; i < 12; ++i) twelve_e += e_acute;
  struct Case {
    std::string cell;
    std::string shown;
  };
  const Case cases[] = {
      {"0123456789", "0123456789"},
      {"0123456789a", "012345678\u2026"},
      {twelve_e, twelve_e.substr(0, 9 * 2) + "\u2026"},
      {"\t\t\t\t\t\t", "\\t\\t\\t\\t\\\u2026"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(streamed_table({"NAME", "X"}, {{c.cell, "y"}}, 10), hv::cmd::render_table({"NAME", "X"}, {{c.shown, "y"}}))
        << c.cell;
  }
  // Headers are never cut.
  EXPECT_EQ(streamed_table({"A LONG HEADER", "B"}, {{"x", "y"}}, 4), "A LONG HEADER  B\nx              y\n");
}

}  // namespace
