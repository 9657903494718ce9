#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "hv/cmd/context.hpp"
#include "hv/cmd/output/table.hpp"
#include "hv/cmd/output/table_writer.hpp"
#include "hv/core/io.hpp"
#include "hv/test/temp_dir.hpp"
#include "hv/cmd/output/output_blocks.hpp"

namespace {

using Rows = std::vector<std::vector<std::string>>;

std::vector<std::string_view> views(const std::vector<std::string>& texts) { return {texts.begin(), texts.end()}; }

// The text of a table written from rows its caller keeps: measured first, then line by line.
std::string streamed_table(const std::vector<std::string>& headers, const Rows& rows,
                           std::size_t max_cell_chars = hv::cmd::kUncutCells) {
  const std::vector<std::string_view> header_views = views(headers);
  hv::cmd::TableWriter writer(header_views, max_cell_chars);
  for (const auto& row : rows) writer.measure(views(row));
  std::string out;
  writer.header_line(out);
  for (const auto& row : rows) writer.row_line(views(row), out);
  return out;
}

// Keeps every write apart.
class RecordingWriter : public hv::core::Writer {
 public:
  explicit RecordingWriter(std::vector<std::string>& writes) : writes_(writes) {}
  void write_all(std::string_view bytes) override { writes_.emplace_back(bytes); }

 private:
  std::vector<std::string>& writes_;
};

// The same bytes whether the rows are kept by the caller (TableWriter) or by the table
// (Table, as render_table uses it).
TEST(TableWriter, LinesOfEveryShape) {
  struct Case {
    const char* name;
    std::vector<std::string> headers;
    Rows rows;
    std::string text;
  };
  const Case cases[] = {
      {"no rows", {"NAME", "KIND"}, {}, "NAME  KIND\n"},
      {"widths from cells", {"A", "LONG"}, {{"xyz", "1"}, {"", "22222"}}, "A    LONG\nxyz  1\n     22222\n"},
      {"empty trailing cells", {"A", "B", "C"}, {{"x", "-", ""}, {"y", "", ""}, {"", "", ""}}, "A  B  C\nx  -\ny\n\n"},
      {"short row", {"A", "B"}, {{"x"}}, "A  B\nx\n"},
      {"cells past the headers", {"A", "B"}, {{"x", "yy", "zzz"}}, "A  B\nx  yy  zzz\n"},
      {"characters, not bytes", {"N", "K"}, {{"\xc3\xa9\xc3\xa9", "x"}, {"a", "b"}}, "N   K\n\xc3\xa9\xc3\xa9  x\na   b\n"},
      {"trailing Unicode white space",
       {"A", "B"},
       {{"x", "y\xe3\x80\x80"}, {"x \xe3\x80\x80 ", ""}},
       "A     B\nx     y\nx\n"},
      {"controls escaped and measured as shown",
       {"A", "B\x1b"},
       {{"a\tb\nc", "x"}, {"\x1b[2J", "\xc2\x85"}},
       "A          B\\u{1b}\na\\tb\\nc    x\n\\u{1b}[2J  \\u{85}\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(streamed_table(c.headers, c.rows), c.text) << c.name;
    EXPECT_EQ(hv::cmd::render_table(c.headers, c.rows), c.text) << c.name;
  }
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

// A Table keeps its rows packed in chunks: cells of every length (across the boundaries of
// the length encoding, and longer than a chunk; last, so that no line is padded to them),
// rows of any cell count and enough rows for many chunks come back as they went in.
TEST(Table, KeepsEveryRowAsGiven) {
  Rows rows;
  for (const std::size_t size : {0, 1, 127, 128, 16383, 16384, 3 << 20}) {
    rows.push_back({"y", "z", std::string(size, 'a')});
  }
  rows.push_back({});
  rows.push_back({"only"});
  for (int i = 0; i < 40000; ++i) rows.push_back({"row" + std::to_string(i), "c", std::string(i % 300, 'b')});
  EXPECT_EQ(hv::cmd::render_table({"A", "B", "C"}, rows), streamed_table({"A", "B", "C"}, rows));
}

// Printed, a table goes out in blocks of whole lines, never as one text.
TEST(Table, PrintsBlocksOfWholeLines) {
  hv::cmd::Table table{"NAME", "VALUE"};
  for (int i = 0; i < 20000; ++i) table.add_row({"name-" + std::to_string(i), "v"});
  std::vector<std::string> writes;
  hv::cmd::CommandContext ctx;
  ctx.stdout_ = std::make_unique<RecordingWriter>(writes);
  table.print(ctx);

  const std::string text = table.text();
  ASSERT_GT(writes.size(), 2u);
  std::string joined;
  for (const std::string& block : writes) {
    EXPECT_TRUE(block.ends_with('\n'));
    EXPECT_LT(block.size(), text.size() / 2);
    joined += block;
  }
  EXPECT_EQ(joined, text);

  // A table with no rows is its header line, in one write.
  writes.clear();
  hv::cmd::Table{"A", "B"}.print(ctx);
  EXPECT_EQ(writes, std::vector<std::string>{"A  B\n"});
}

// A cell costs memory by its own width: a long one is not kept beside the rows once added, and
// the lines that its column pads to its width go out in pieces, never held whole, byte for byte
// the table's text.
TEST(Table, AWideCellCostsItsOwnWidthNotItsColumns) {
  hv::test::TempDir dir;
  const hv::test::TmpdirAt tmp(dir.path());
  const std::size_t wide = hv::cmd::kSpoolMemoryBytes + 1000;
  hv::cmd::Table table{"NAME", "KIND", "LABELS"};
  table.add_row({"small-1", "linux", "a=1"});
  table.add_row({"wide", std::string(wide, 'k'), "a=2"});
  // (The rows' memory takes its whole bound's room at once, so the table holds less than the
  // cell, never the cell beside it.)
  EXPECT_LT(table.memory_held(), wide);
  for (int i = 0; i < 2; ++i) table.add_row({"small-" + std::to_string(i + 2), "linux", "a=3"});
  EXPECT_LT(table.memory_held(), wide);

  std::vector<std::string> writes;
  hv::cmd::CommandContext ctx;
  ctx.stdout_ = std::make_unique<RecordingWriter>(writes);
  table.print(ctx);
  std::string joined;
  for (const std::string& w : writes) {
    // One write is the wide cell itself; every other one a block, at most a long line's piece.
    if (w != std::string(wide, 'k')) EXPECT_LE(w.size(), hv::cmd::detail::OutputBlocks::kLineBytes);
    joined += w;
  }
  EXPECT_EQ(joined, table.text());
  const std::string pad(wide - 5 + 2, ' ');
  EXPECT_TRUE(joined.starts_with("NAME     KIND" + std::string(wide - 4 + 2, ' ') + "LABELS\nsmall-1  linux" + pad + "a=1\n"));
  EXPECT_EQ(std::count(joined.begin(), joined.end(), '\n'), 5);
}

}  // namespace
