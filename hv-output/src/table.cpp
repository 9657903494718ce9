/*
 * Turns JSON values into one-line cells, lays cells out as tables or label lines, and reads table
 * files into JSON objects. A cell starts from a member name or a JSON pointer, becomes text
 * according to the value's type and, in a timestamp column, is brought to UTC; add_item_row
 * collects such cells and hands them to the Table. Rendering is lenient: a value that is not found
 * shows as "-" and a time that cannot be read stays as written. Reading a table file is strict and
 * throws on a malformed row. No state is kept between calls.
 */
#include "hv/cmd/output/table.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <date/date.h>
#include <optional>
#include <set>

#include "hv/core/error.hpp"
#include "hv/core/text.hpp"

namespace hv::cmd {

using hv::core::Json;

namespace {

using hv::core::trim_white_space;

// Takes exactly `count` digits, so a sign or a space fails. `out` is set only on success.
bool read_digits(std::string_view s, std::size_t pos, std::size_t count, int& out) {
  if (pos + count > s.size()) return false;
  int value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    value = value * 10 + (s[i] - '0');
  }
  out = value;
  return true;
}

// A date-time ("T" between date and time, any fraction) with a zone: "Z", or an offset
// written "+HH:MM", "+HHMM" or "+HH" (or with "-"), as UTC to the second:
// "YYYY-MM-DDTHH:MM:SSZ". None for any other text.
std::optional<std::string> rfc3339_utc_seconds(std::string_view s) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // The length test must come before the single characters are looked at: 19 characters of date
  // and time and at least one of zone make 20, which also covers s[19] below.
  if (!read_digits(s, 0, 4, year) || s.size() < 20 || s[4] != '-' ||
      !read_digits(s, 5, 2, month) || s[7] != '-' || !read_digits(s, 8, 2, day) ||
      s[10] != 'T' || !read_digits(s, 11, 2, hour) || s[13] != ':' ||
      !read_digits(s, 14, 2, minute) || s[16] != ':' || !read_digits(s, 17, 2, second)) {
    return std::nullopt;
  }
  std::size_t i = 19;
  if (s[i] == '.') {
    const std::size_t start = ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    // The digits of a fraction are skipped, not rounded: 12:00:00.999Z gives 12:00:00Z. A point
    // without digits is refused.
    if (i == start) return std::nullopt;
  }
  int offset_minutes = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    const bool negative = s[i] == '-';
    int oh = 0, om = 0;
    if (!read_digits(s, i + 1, 2, oh)) return std::nullopt;
    // Steps over the sign and the two hour digits.
    i += 3;
    if (i < s.size() && s[i] == ':') ++i;  // "+HH:MM", else "+HHMM" or "+HH"
    if (i < s.size()) {
      if (!read_digits(s, i, 2, om)) return std::nullopt;
      i += 2;
    }
    if (oh > 23 || om > 59) return std::nullopt;
    offset_minutes = (oh * 60 + om) * (negative ? -1 : 1);
  } else {
    return std::nullopt;
  }
  // A leap second (:60) is left to the plain rule, which shows it as written.
  if (i != s.size() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  const date::year_month_day ymd{date::year{year}, date::month{static_cast<unsigned>(month)},
                                 date::day{static_cast<unsigned>(day)}};
  // Without this test 30 February would roll over into March.
  if (!ymd.ok()) return std::nullopt;
  const date::sys_seconds local = date::sys_days{ymd} + std::chrono::hours{hour} +
                                  std::chrono::minutes{minute} + std::chrono::seconds{second};
  // The offset is what local time is ahead of UTC, so it is subtracted, and the date may move with
  // it: 2024-01-01T00:30:00+02:00 has an offset of 120 minutes and gives 2023-12-31T22:30:00Z.
  return date::format("%FT%TZ", local - std::chrono::minutes{offset_minutes});
}

// A JSON pointer's token with "~0" and "~1" unescaped; none when it holds another "~".
std::optional<std::string> pointer_token(std::string_view raw) {
  std::string token;
  token.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    // Both escapes are undone in one pass, so that a "~" just produced is not read again: "~01"
    // becomes "~1", not "/".
    if (raw[i] == '~' && i + 1 < raw.size() && (raw[i + 1] == '0' || raw[i + 1] == '1')) {
      token += raw[i + 1] == '0' ? '~' : '/';
      ++i;
    } else if (raw[i] == '~') {
      return std::nullopt;  // not a valid escape
    } else {
      token += raw[i];
    }
  }
  return token;
}

}  // namespace

std::string display_text(std::string_view text) {
  if (!hv::core::needs_control_escape(text)) return std::string(text);
  return hv::core::escape_controls(text, false);
}

// Gives the same text as display_text, but a line without controls is appended without a copy in
// between.
void append_line(std::string& out, std::string_view line) {
  if (hv::core::needs_control_escape(line)) {
    out += hv::core::escape_controls(line, false);
  } else {
    out += line;
  }
  out += '\n';
}

TextHead text_head(std::string_view text, std::size_t max_chars) {
  // No character takes more than four bytes (an invalid byte becomes one): of a longer text,
  // only the bytes that can be shown are read.
  const std::size_t shown = max_chars < SIZE_MAX / 4 - 1 ? max_chars * 4 + 4 : text.size();
  // The four bytes beyond the limit leave room for one character more, which is how a cut is
  // noticed: for 10 characters, 44 bytes are read. A character split at that edge lies past the
  // limit and is never shown. A limit too large to multiply takes the whole text.
  std::string valid = hv::core::to_valid_utf8(text.substr(0, shown));
  std::size_t end = 0;
  std::size_t count = 0;
  while (end < valid.size() && count < max_chars) {
    end += hv::core::decode_utf8(valid, end).length;
    ++count;
  }
  const bool cut = end < valid.size();
  valid.resize(end);
  return {std::move(valid), cut};
}

std::string one_line_excerpt(std::string_view text, std::size_t max_chars) {
  const TextHead head = text_head(text, max_chars);
  // Escaping comes after the cut, so the result can be longer than `max_chars` when controls are
  // written out.
  return display_text(head.text) + (head.cut ? "\u2026" : "");
}

std::string cell_text(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "-";
    case Json::value_t::boolean: return value.get<bool>() ? "yes" : "no";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return hv::core::to_compact_json(value);
    case Json::value_t::string: {
      const auto& s = value.get_ref<const std::string&>();
      return s.empty() ? std::string("-") : display_text(s);
    }
    case Json::value_t::array: {
      // Elements go through cell_text again, so nested values follow the same rules: [1,[],"a"]
      // becomes "1,-,a".
      if (value.empty()) return "-";
      std::string out;
      bool first = true;
      for (const Json& element : value) {
        if (!first) out += ',';
        first = false;
        out += cell_text(element);
      }
      return out;
    }
    case Json::value_t::object: {
      if (value.empty()) return "-";
      auto name = value.find("display_name");
      if (name != value.end() && name->is_string()) {
        return display_text(name->get_ref<const std::string&>());
      }
      // Nesting is not marked by brackets: {"a":1,"b":{"c":true}} becomes "a=1,b=c=yes".
      std::string out;
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out += ',';
        first = false;
        out += display_text(it.key());
        out += '=';
        out += cell_text(it.value());
      }
      return out;
    }
    default: return "-";
  }
}

// The result points into `item`, so it is valid only as long as that value lives unchanged.
const Json* json_pointer_find(const Json& item, std::string_view pointer) {
  if (pointer.empty()) return &item;
  if (pointer.front() != '/') return nullptr;
  const Json* current = &item;
  std::size_t pos = 1;
  while (true) {
    const std::size_t slash = pointer.find('/', pos);
    const std::string_view raw =
        pointer.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
    // Unescaping follows the split at "/", so an escaped slash stays inside its name: "/a~1b/0"
    // looks up "a/b" and then element 0.
    const std::optional<std::string> token = pointer_token(raw);
    if (!token) return nullptr;
    if (current->is_object()) {
      auto it = current->find(*token);
      if (it == current->end()) return nullptr;
      current = &*it;
    } else if (current->is_array()) {
      // A decimal index without leading zeros.
      if (token->empty() || token->size() > 19 || (token->size() > 1 && (*token)[0] == '0')) {
        return nullptr;
      }
      // At most 19 digits get here, and the largest such number is below 2^64, so the sum cannot
      // overflow.
      std::uint64_t index = 0;
      for (char c : *token) {
        if (c < '0' || c > '9') return nullptr;
        index = index * 10 + static_cast<std::uint64_t>(c - '0');
      }
      if (index >= current->size()) return nullptr;
      current = &(*current)[static_cast<std::size_t>(index)];
    } else {
      return nullptr;
    }
    if (slash == std::string_view::npos) return current;
    pos = slash + 1;
  }
}

// A value that is missing and one that is null both show as "-". A plain name looks only at the
// item's own members, and an item that is not an object has none.
std::string cell_from_item(const Json& item, std::string_view field) {
  const Json* value = nullptr;
  if (!field.empty() && field.front() == '/') {
    value = json_pointer_find(item, field);
  } else if (item.is_object()) {
    auto it = item.find(field);
    if (it != item.end()) value = &*it;
  }
  return value == nullptr ? std::string("-") : cell_text(*value);
}

std::string field_member(std::string_view field) {
  if (!field.starts_with('/')) return std::string(field);
  // (A token with a stray "~" finds nothing: keeping it as it is keeps nothing else.)
  const std::string_view raw = field.substr(1, field.find('/', 1) - 1);
  // For "/spec/name" the second slash is at 5, so 4 characters are taken: "spec". Without a second
  // slash the count is far past the end, and substr stops at the end of the text.
  return pointer_token(raw).value_or(std::string(raw));
}

std::string time_cell_text(std::string text) {
  // A cheap test that lets most other cells through unparsed; the length is checked first so that
  // text[10] exists.
  if (text.size() < 20 || text[10] != 'T') return text;
  // A time whose zone cannot be read is shown as written: marking it "Z" would pass a local
  // time off as UTC.
  if (auto utc = rfc3339_utc_seconds(text)) return *utc;
  return text;
}

std::string time_cell_from_item(const Json& item, std::string_view field) {
  return time_cell_text(cell_from_item(item, field));
}

void add_item_row(Table& table, const Json& item, std::span<const ColumnSpec> columns, std::vector<std::string>& row) {
  // Keeps the strings of the row before for their room. Each one is assigned below, so no old cell
  // can show through.
  row.resize(columns.size());
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const std::string_view field = columns[i].field;
    row[i] = field.ends_with("_at") ? time_cell_from_item(item, field) : cell_from_item(item, field);
  }
  table.add_row(row);
}

Table items_table(const Json& items, std::span<const ColumnSpec> columns) {
  std::vector<std::string_view> headers;
  headers.reserve(columns.size());
  for (const ColumnSpec& column : columns) headers.push_back(column.header);
  Table table(headers);
  // The table still has its headers, so its text is the header line alone.
  if (!items.is_array()) return table;
  std::vector<std::string> row;
  for (const Json& item : items) add_item_row(table, item, columns, row);
  return table;
}

std::string render_items_table(const Json& items, std::span<const ColumnSpec> columns) {
  return items_table(items, columns).text();
}

std::string render_table(const std::vector<std::string>& headers,
                         const std::vector<std::vector<std::string>>& rows) {
  Table table(headers);
  for (const auto& row : rows) table.add_row(row);
  return table.text();
}

std::string render_key_value_lines(const std::vector<KeyValue>& pairs) {
  std::size_t width = 0;
  for (const auto& [label, value] : pairs) width = std::max(width, label.size());
  std::string out;
  for (const auto& [label, value] : pairs) {
    out += label;
    out += ':';
    // With the labels "id" and "status" the width is 6: "id:" gets 5 spaces and "status:" gets 1,
    // so both values begin in the same column.
    out.append(width - label.size() + 1, ' ');
    out += display_text(value);
    out += '\n';
  }
  return out;
}

std::vector<Json> read_table_file(std::string_view text) {
  std::optional<Json> document;
  try {
    document = hv::core::parse_json(text);
  } catch (const hv::Error&) {
    // Not JSON: read as comma-separated text below.
  }
  if (document && document->is_array()) {
    std::vector<Json> rows;
    rows.reserve(document->size());
    for (Json& element : *document) {
      if (!element.is_object()) throw hv::Error("a JSON table is an array of objects");
      rows.push_back(std::move(element));
    }
    return rows;
  }

  // Splits at every comma; quotes have no special meaning. Empty cells count, the one after a last
  // comma too: "a, b," gives "a", "b" and "".
  auto split_cells = [](std::string_view line) {
    std::vector<std::string> cells;
    std::size_t pos = 0;
    while (true) {
      const std::size_t comma = line.find(',', pos);
      cells.emplace_back(trim_white_space(line.substr(pos, comma == std::string_view::npos
                                                               ? std::string_view::npos
                                                               : comma - pos)));
      if (comma == std::string_view::npos) return cells;
      pos = comma + 1;
    }
  };

  std::vector<std::string> columns;
  bool have_header = false;
  // The header counts as row 1, so the first row of data is reported as row 2. Blank lines are not
  // counted.
  std::size_t row_number = 1;
  std::vector<Json> rows;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    std::string_view line = text.substr(pos, end == std::string_view::npos ? text.size() - pos
                                                                           : end - pos);
    // Moved on before the line is looked at, because the `continue` statements below would
    // otherwise read the same line for ever.
    pos = end == std::string_view::npos ? text.size() : end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (trim_white_space(line).empty()) continue;
    if (!have_header) {
      columns = split_cells(line);
      // Holds views into `columns`, which must not change while the names are checked.
      std::set<std::string_view> seen;
      for (const std::string& name : columns) {
        // Two equal names would make one column silently replace the other.
        if (!seen.insert(name).second) throw hv::Error("duplicate column " + name);
      }
      have_header = true;
      continue;
    }
    ++row_number;
    std::vector<std::string> cells = split_cells(line);
    if (cells.size() != columns.size()) {
      throw hv::Error("row " + std::to_string(row_number) + ": " + std::to_string(cells.size()) +
                      " cells for " + std::to_string(columns.size()) + " columns");
    }
    Json row = Json::object();
    // Cells stay strings, even those that look like numbers. The widths were compared above, so
    // each cell has its column.
    for (std::size_t i = 0; i < cells.size(); ++i) row[columns[i]] = std::move(cells[i]);
    rows.push_back(std::move(row));
  }
  // Only a text without a non-blank line fails here; a header alone gives an empty list of rows.
  if (!have_header) throw hv::Error("an empty table");
  return rows;
}

}  // namespace hv::cmd
