/*
 * Checks how JSON values become table cells, how cells become aligned lines, and how a table file
 * is read back into rows. Most tests run a list of cases through one function and name the failing
 * case by its input. Expected texts are compared byte for byte, so padding, escapes and the final
 * line feed all count. The cell tests come before the one for whole item tables, which depends on
 * the same rules for missing values and times.
 */
#include <gtest/gtest.h>

#include <array>

#include "hv/test/capture.hpp"
#include "hv/cmd/output/table.hpp"

namespace {

using hv::cmd::testing::json;
using hv::core::Json;

TEST(RenderTable, WidthsGutterAndTrailingWhiteSpace) {
  struct Case {
    const char* name;
    std::vector<std::string> headers;
    std::vector<std::vector<std::string>> rows;
    const char* text;
  };
  // A column is as wide as its widest header or cell, then two spaces follow: beside xyz the
  // header A gets two spaces of padding and two of gutter, four in all. Padding is held back at
  // the end of a line, so a row whose last cells are empty ends right after its last visible text.
  const Case cases[] = {
      {"no rows", {"NAME", "KIND"}, {}, "NAME  KIND\n"},
      {"widths from cells", {"A", "LONG"}, {{"xyz", "1"}}, "A    LONG\nxyz  1\n"},
      {"dash kept, empty trailing cells dropped",
       {"A", "B", "C"},
       {{"x", "-", ""}, {"y", "", ""}},
       "A  B  C\nx  -\ny\n"},
      {"short row ends early", {"A", "B"}, {{"x"}}, "A  B\nx\n"},
      {"characters, not bytes", {"N", "K"}, {{"\xc3\xa9", "x"}}, "N  K\n\xc3\xa9  x\n"},
      {"trailing Unicode white space", {"A", "B"}, {{"x", "y\xe3\x80\x80"}}, "A  B\nx  y\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(hv::cmd::render_table(c.headers, c.rows), c.text) << c.name;
}

TEST(RenderKeyValueLines, AlignsOnByteLengthOfLabels) {
  // The colon belongs to the label and the padding comes after it: "owner:" is 6 bytes and "last
  // seen:" is 10, so owner gets four spaces of padding plus the one separator.
  EXPECT_EQ(hv::cmd::render_key_value_lines({{"owner", "x"}, {"last seen", "y"}}),
            "owner:     x\nlast seen: y\n");
  // "é" is two bytes, so "né" pads like a three-letter label: one space less than its
  // two characters suggest.
  EXPECT_EQ(hv::cmd::render_key_value_lines({{"n\xc3\xa9", "1"}, {"abcd", ""}}),
            "n\xc3\xa9:  1\nabcd: \n");
  EXPECT_EQ(hv::cmd::render_key_value_lines({}), "");
  // A value is one line: a line feed, carriage return or tab from the platform shows escaped.
  EXPECT_EQ(hv::cmd::render_key_value_lines({{"name", "web\nowner: mallory"}, {"kind", "a\r\tb"}}),
            "name: web\\nowner: mallory\nkind: a\\r\\tb\n");
}

TEST(OneLineExcerpt, CutToCharactersEscapedAndMarked) {
  EXPECT_EQ(hv::cmd::one_line_excerpt("short\ntext", 200), "short\\ntext");
  // The limit counts the characters kept, and the ellipsis comes on top: limit 2 gives three
  // characters here. TableWriter::line differs, as it keeps one character less so that the
  // ellipsis fits within the maximum.
  EXPECT_EQ(hv::cmd::one_line_excerpt("\xc3\xa9\xc3\xa9\xc3\xa9", 2), "\xc3\xa9\xc3\xa9\u2026");
  EXPECT_EQ(hv::cmd::one_line_excerpt("abc", 3), "abc");
  // A byte that is not valid UTF-8 comes out as U+FFFD, so the excerpt is valid text.
  EXPECT_EQ(hv::cmd::one_line_excerpt("ab\xff", 200), "ab\xef\xbf\xbd");
}

TEST(AppendLine, EachLineOfABlockIsOneLine) {
  std::string block;
  hv::cmd::append_line(block, "plain");
  hv::cmd::append_line(block, "a\nerror: forged\r\n\tb\x1b[2J\xc2\x9b");
  hv::cmd::append_line(block, "");
  EXPECT_EQ(block, "plain\na\\nerror: forged\\r\\n\\tb\\u{1b}[2J\\u{9b}\n\n");
}

TEST(CellText, EveryValueKind) {
  struct Case {
    const char* value;
    const char* cell;
  };
  // A display_name stands for the whole object only when it is a string, and then even an empty
  // one is shown as it is, not as a dash. Otherwise the members are joined in key order, whatever
  // order they were written in. Nested values use the same separators, so a cell such as
  // a=1,2,b=c=- is for reading and cannot be split back.
  const Case cases[] = {
      {"null", "-"},
      {"true", "yes"},
      {"false", "no"},
      {"7", "7"},
      {"-7", "-7"},
      {"7.0", "7.0"},
      {"2.5", "2.5"},
      {R"("")", "-"},
      {R"("a b")", "a b"},
      {"[]", "-"},
      {R"([1, "", null])", "1,-,-"},
      {"{}", "-"},
      {R"({"display_name": "Ops", "a": 1})", "Ops"},
      {R"({"display_name": ""})", ""},
      {R"({"display_name": 3})", "display_name=3"},
      {R"({"b": 2, "a": true})", "a=yes,b=2"},
      {R"({"a": [1, 2], "b": {"c": null}})", "a=1,2,b=c=-"},
  };
  for (const Case& c : cases) EXPECT_EQ(hv::cmd::cell_text(json(c.value)), c.cell) << c.value;
}

TEST(CellText, ControlCharactersFromThePlatformAreShownEscaped) {
  EXPECT_EQ(hv::cmd::cell_text(Json("a\x1b[2Jb")), "a\\u{1b}[2Jb");
  EXPECT_EQ(hv::cmd::cell_text(Json("l1\nl2\tx\r")), "l1\\nl2\\tx\\r");
  // The literal is split because a hex escape takes every hex digit after it, and would swallow
  // the 3 and the 1. U+009B is a control and is escaped; U+00A0 is not and stays.
  EXPECT_EQ(hv::cmd::cell_text(Json("\xc2\x9b" "31m\xc2\xa0")), "\\u{9b}31m\xc2\xa0");
  EXPECT_EQ(hv::cmd::cell_text(Json{{"k\x07", "v\x7f"}}), "k\\u{7}=v\\u{7f}");
  // Table cells are escaped before they are measured.
  EXPECT_EQ(hv::cmd::render_table({"A", "B"}, {{"\x1b", "x"}}), "A       B\n\\u{1b}  x\n");
}

TEST(CellFromItem, MembersAndPointers) {
  const Json item = json(R"({"name": "n", "none": null, "a/b": 1, "m~n": 2,
                              "runner": {"usage": {"products": ["x", "y"]}},
                              "list": [{"k": "first"}, {"k": "second"}]})");
  struct Case {
    const char* field;
    const char* cell;
  };
  // A field that starts with a slash is a JSON Pointer, where ~1 stands for a slash and ~0 for a
  // tilde; any other is a plain member name. An index with a leading zero, one past the end, and a
  // step into a string all give the dash for a missing value, not an error.
  const Case cases[] = {
      {"name", "n"},
      {"none", "-"},
      {"missing", "-"},
      {"/runner/usage/products", "x,y"},
      {"/runner/name", "-"},
      {"/list/1/k", "second"},
      {"/list/2/k", "-"},
      {"/list/01/k", "-"},
      {"/a~1b", "1"},
      {"/m~0n", "2"},
      {"/name/x", "-"},
  };
  for (const Case& c : cases) EXPECT_EQ(hv::cmd::cell_from_item(item, c.field), c.cell) << c.field;
  EXPECT_EQ(hv::cmd::cell_from_item(json("[1]"), "name"), "-");
  EXPECT_EQ(hv::cmd::cell_from_item(json("[1]"), "/0"), "1");
}

TEST(TimeCell, UtcToTheSecond) {
  struct Case {
    const char* value;
    const char* cell;
  };
  // Fractions are cut, not rounded: 30.999 stays 30. Converting can change the date, as 22:00 at
  // -05:30 is 03:30 on the next day, here in the next year. In the last case byte 19, where the
  // seconds would end, falls inside a two-byte character, so a cut there would split it.
  const Case cases[] = {
      {"2024-05-01T10:20:30.123456+00:00", "2024-05-01T10:20:30Z"},
      {"2024-05-01T10:20:30Z", "2024-05-01T10:20:30Z"},
      {"2024-05-01T10:20:30.999Z", "2024-05-01T10:20:30Z"},
      // An offset is converted, never dropped.
      {"2024-05-01T10:20:30+02:00", "2024-05-01T08:20:30Z"},
      {"2024-12-31T22:00:00.5-05:30", "2025-01-01T03:30:00Z"},
      {"2024-03-01T00:30:00+01:00", "2024-02-29T23:30:00Z"},
      // Offsets without a colon or without minutes are converted alike.
      {"2024-05-01T10:20:30+0200", "2024-05-01T08:20:30Z"},
      {"2024-05-01T10:20:30.5-0130", "2024-05-01T11:50:30Z"},
      {"2024-05-01T10:20:30+02", "2024-05-01T08:20:30Z"},
      // Without a zone that can be read the text stands as written, never marked "Z".
      {"2024-05-01", "2024-05-01"},
      {"2024-05-01 10:20:30+00:00", "2024-05-01 10:20:30+00:00"},
      {"2024-05-01T10:20:30 local", "2024-05-01T10:20:30 local"},
      {"2024-05-01T10:20:30.25", "2024-05-01T10:20:30.25"},
      {"2024-05-01T10:20:30+2", "2024-05-01T10:20:30+2"},
      {"2024-05-01T10:20:3\xc3\xa9xx", "2024-05-01T10:20:3\xc3\xa9xx"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hv::cmd::time_cell_from_item(Json{{"t", c.value}}, "t"), c.cell) << c.value;
  }
  EXPECT_EQ(hv::cmd::time_cell_from_item(Json::object(), "t"), "-");
}

TEST(RenderItemsTable, CellsAndTimestampColumns) {
  // Nothing in these specs marks a time column, yet both fields ending in _at come out as UTC to
  // the second.
  static constexpr std::array<hv::cmd::ColumnSpec, 3> kColumns = {{
      {"NAME", "name"},
      {"LAST SEEN", "last_seen_at"},
      {"SINCE", "/runner/started_at"},
  }};
  const Json items = json(R"([
      {"name": "h1", "last_seen_at": "2024-05-01T10:20:30.5+00:00",
       "runner": {"started_at": "2024-05-01T00:00:00+01:00"}},
      {"name": "h2"}])");
  EXPECT_EQ(hv::cmd::render_items_table(items, kColumns),
            "NAME  LAST SEEN             SINCE\n"
            "h1    2024-05-01T10:20:30Z  2024-04-30T23:00:00Z\n"
            "h2    -                     -\n");
  EXPECT_EQ(hv::cmd::render_items_table(json(R"({"items": []})"), kColumns),
            "NAME  LAST SEEN  SINCE\n");
}

// Gives the message of the error, or an empty string when the text is read without one, so an
// unexpected success fails the comparison with the expected message.
std::string table_file_error(std::string_view text) {
  try {
    hv::cmd::read_table_file(text);
    return "";
  } catch (const hv::Error& e) {
    return e.message();
  }
}

TEST(ReadTableFile, JsonTables) {
  auto rows = hv::cmd::read_table_file(R"( [{"code": 200, "name": "ok"}] )");
  ASSERT_EQ(rows.size(), 1u);
  // The code stays a number from JSON; from comma-separated text it is the string "200".
  EXPECT_TRUE(hv::core::json_equal_exact(rows[0], json(R"({"code": 200, "name": "ok"})")));
  EXPECT_TRUE(hv::cmd::read_table_file("[]").empty());
  EXPECT_EQ(table_file_error(R"([{"a": 1}, 2])"), "a JSON table is an array of objects");
}

TEST(ReadTableFile, CommaSeparatedTables) {
  // Blank lines are skipped and cells trimmed, the carriage return included. Quotes have no
  // special meaning and stay in the value. The comma after 404 still opens a second cell, so that
  // row has its two cells.
  auto rows = hv::cmd::read_table_file("\n code , name\r\n\n 200,\"ok\" \r\n404 ,  \n");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], json(R"({"code": "200", "name": "\"ok\""})"));
  EXPECT_EQ(rows[1], json(R"({"code": "404", "name": ""})"));
  // JSON that is no array is read as comma-separated text.
  EXPECT_TRUE(hv::cmd::read_table_file("{}").empty());
  EXPECT_TRUE(hv::cmd::read_table_file("a,b").empty());

  struct Case {
    const char* text;
    const char* error;
  };
  // Row numbers count the header as row 1 and leave out blank lines: the lone 3 is on the fourth
  // line of its text but is reported as row 3. Column names are trimmed before they are compared,
  // and a duplicate is an error even with no rows below.
  const Case cases[] = {
      {"", "an empty table"},
      {" \n\t\r\n", "an empty table"},
      {"a,b\n\n1,2,3\n", "row 2: 3 cells for 2 columns"},
      {"a,b\n1,2\n\n3\n", "row 3: 1 cells for 2 columns"},
      {"a,b,a\n1,2,3\n", "duplicate column a"},
      {"a, b ,b\n", "duplicate column b"},
  };
  for (const Case& c : cases) EXPECT_EQ(table_file_error(c.text), c.error) << c.text;
}

}  // namespace
