// Text mode building blocks: cells from JSON values, column tables, key/value views, and
// the small table files given to `vector-vrl --table`.
//
// Every render function returns the whole text, each line ending in "\n"; printers write it
// with one CommandContext::print. A list is printed as a Table (table_writer.hpp), which
// writes it a block of lines at a time.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hv/cmd/output/table_writer.hpp"
#include "hv/core/json.hpp"

namespace hv::cmd {

// One column of an items table: its title and where its cell comes from (a member name, or a
// JSON pointer when it begins with "/"). A field ending in "_at" is a timestamp column.
struct ColumnSpec {
  std::string_view header;
  std::string_view field;
};

// A label and its value in a key/value view.
using KeyValue = std::pair<std::string, std::string>;

// Platform text as one line: every control character, line feeds and tabs included, is
// written as a visible escape (\t, \n, \r, or \u{hex}), so that cells keep their width and
// lines their shape; everything else is unchanged. (The writers escape all other text.)
std::string display_text(std::string_view text);
// Appends `line` as one line (display_text) and a line feed: every line of a block that a
// renderer builds from the texts of an answer, a file or an argument is added through it (or
// is a table or key/value line), so that no text it quotes can add a line to the block.
void append_line(std::string& out, std::string_view line);
// At most the first `max_chars` characters of `text`, invalid UTF-8 replaced, and whether the
// text was longer. Of a longer text, no more is read than those characters can take.
struct TextHead {
  std::string text;
  bool cut = false;
};
TextHead text_head(std::string_view text, std::size_t max_chars);
// At most the first `max_chars` characters of `text` as one line: invalid UTF-8 replaced,
// controls escaped as display_text does, and "…" added when the text was cut. For texts of
// any length that a message shows, such as the body of an error answer.
std::string one_line_excerpt(std::string_view text, std::size_t max_chars);

// The one-line cell of a JSON value: null "-", booleans "yes"/"no", numbers as the JSON
// writer writes them, strings as they are ("-" when empty), arrays joined with ",", objects
// by their "display_name" string or as "key=value" pieces joined with ",". Control
// characters are escaped (display_text).
std::string cell_text(const hv::core::Json& value);
// The value at `field` in `item` (a member name, or a JSON pointer beginning with "/") as a
// cell; "-" when there is none.
std::string cell_from_item(const hv::core::Json& item, std::string_view field);
// The member of an item that cell_from_item reads for `field`: the field, or the first name of
// the JSON pointer.
std::string field_member(std::string_view field);
// cell_from_item shown as a timestamp: a date-time with "Z" or an offset ("+02:00", "+0200",
// "+02") becomes UTC, to the second, with "Z"; any other text is returned unchanged.
std::string time_cell_from_item(const hv::core::Json& item, std::string_view field);
// The timestamp rule on a cell text.
std::string time_cell_text(std::string text);

// The value at a JSON pointer (RFC 6901), or null when there is none.
const hv::core::Json* json_pointer_find(const hv::core::Json& item, std::string_view pointer);

// A table of the elements of `items` (no rows when it is not an array): one cell per column,
// time_cell_from_item for a field ending in "_at", cell_from_item for the others.
Table items_table(const hv::core::Json& items, std::span<const ColumnSpec> columns);
// Adds the row items_table makes of `item` to `table` (`row` is room for the cells).
void add_item_row(Table& table, const hv::core::Json& item, std::span<const ColumnSpec> columns,
                  std::vector<std::string>& row);
// Its text.
std::string render_items_table(const hv::core::Json& items, std::span<const ColumnSpec> columns);
// The text of a plain column table (as Table makes it) of the headers and rows.
std::string render_table(const std::vector<std::string>& headers,
                         const std::vector<std::vector<std::string>>& rows);
// "label: value" lines, the values aligned one space after the colon of the longest label
// (measured in bytes). A value is one line: its controls, line feeds and tabs included, are
// escaped (display_text), so no value can add a line to the view.
std::string render_key_value_lines(const std::vector<KeyValue>& pairs);

// The text of a table file: a JSON array of objects, or comma-separated lines with a header
// line. Throws hv::Error with the reason ("a JSON table is an array of objects",
// "an empty table", "row {}: {} cells for {} columns", "duplicate column {}").
std::vector<hv::core::Json> read_table_file(std::string_view text);

}  // namespace hv::cmd
