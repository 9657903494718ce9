#include "hv/cmd/output/table_writer.hpp"

#include <algorithm>

#include "hv/core/text.hpp"
#include "varint.hpp"

namespace hv::cmd {

namespace {

using detail::get_varint;
using detail::put_varint;

constexpr std::string_view kEllipsis = "\u2026";


// True when every byte is printable ASCII (space to tilde): such a text is shown as it is and
// has as many characters as bytes.
bool printable_ascii(std::string_view text) {
  unsigned char bad = 0;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    bad |= static_cast<unsigned char>(b < 0x20 || b > 0x7E);
  }
  return bad == 0;
}

// A cell as a table shows it (as display_text does: itself, or its escaped form made in
// `escaped`), and its characters.
struct Shown {
  std::string_view text;
  std::size_t chars;
};

Shown shown(std::string_view cell, std::string& escaped) {
  if (printable_ascii(cell)) return {cell, cell.size()};
  if (hv::core::needs_control_escape(cell)) {
    escaped = hv::core::escape_controls(cell, false);
    cell = escaped;
  }
  return {cell, hv::core::char_count(cell)};
}

// The bytes of the first `count` characters of `text`.
std::size_t prefix_bytes(std::string_view text, std::size_t count) {
  std::size_t end = 0;
  for (std::size_t n = 0; n < count && end < text.size(); ++n) end += hv::core::decode_utf8(text, end).length;
  return end;
}

bool ascii_white_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::vector<std::string_view> views(std::span<const std::string> texts) { return {texts.begin(), texts.end()}; }

}  // namespace

TableWriter::TableWriter(std::span<const std::string_view> headers, std::size_t max_cell_chars)
    : headers_(headers.begin(), headers.end()), max_cell_chars_(std::max<std::size_t>(max_cell_chars, 1)) {
  widths_.reserve(headers_.size());
  std::string escaped;
  for (const std::string& header : headers_) widths_.push_back(shown(header, escaped).chars);
}

TableWriter::TableWriter(std::span<const std::string> headers, std::size_t max_cell_chars)
    : TableWriter(views(headers), max_cell_chars) {}

void TableWriter::measure(std::span<const std::string_view> cells) {
  std::string escaped;
  for (std::size_t i = 0; i < cells.size() && i < widths_.size(); ++i) {
    widths_[i] = std::max(widths_[i], std::min(shown(cells[i], escaped).chars, max_cell_chars_));
  }
}

void TableWriter::header_line(std::string& out) const { line(views(headers_), false, out); }

void TableWriter::row_line(std::span<const std::string_view> cells, std::string& out) const { line(cells, true, out); }

void TableWriter::line(std::span<const std::string_view> cells, bool cut_cells, std::string& out) const {
  const std::size_t start = out.size();
  const std::size_t max = cut_cells ? max_cell_chars_ : kUncutCells;
  std::string escaped;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const auto [text, chars] = shown(cells[i], escaped);
    std::size_t used = chars;
    if (used > max) {
      out.append(text.substr(0, prefix_bytes(text, max - 1)));
      out.append(kEllipsis);
      used = max;
    } else {
      out.append(text);
    }
    if (i + 1 == cells.size()) break;
    const std::size_t width = i < widths_.size() ? widths_[i] : 0;
    out.append((width > used ? width - used : 0) + 2, ' ');
  }
  // No white space at the end of a line: the padding first, then any White_Space a cell
  // ends with.
  while (out.size() > start && ascii_white_space(out.back())) out.pop_back();
  if (out.size() > start && static_cast<unsigned char>(out.back()) >= 0x80) {
    out.resize(start + hv::core::trim_end_white_space(std::string_view(out).substr(start)).size());
  }
  out += '\n';
}

TableWriter::Printer::Printer(const TableWriter& table, const CommandContext& ctx)
    : table_(table), out_(ctx, &CommandContext::print) {
  table_.header_line(out_.block());
}

void TableWriter::Printer::row(std::span<const std::string_view> cells) {
  table_.row_line(cells, out_.block());
  out_.done();
}

void TableWriter::Printer::finish() { out_.flush(); }

Table::Table(std::span<const std::string_view> headers) : writer_(headers) {}

Table::Table(std::span<const std::string> headers) : writer_(headers) {}

void Table::add_row(std::span<const std::string_view> cells) {
  writer_.measure(cells);
  std::string& row = packed_;
  row.clear();
  put_varint(row, cells.size());
  for (const std::string_view cell : cells) {
    put_varint(row, cell.size());
    row.append(cell);
  }
  rows_.add(row);
}

void Table::add_row(std::span<const std::string> cells) { add_row(views(cells)); }

template <class Line>
void Table::each_row(Line&& line) const {
  std::vector<std::string_view> cells;
  rows_.each([&](std::string_view row) {
    std::size_t pos = 0;
    cells.resize(get_varint(row, pos));
    for (std::string_view& cell : cells) {
      const std::size_t size = get_varint(row, pos);
      cell = row.substr(pos, size);
      pos += size;
    }
    line(std::span<const std::string_view>(cells));
  });
}

void Table::print(const CommandContext& ctx) const {
  TableWriter::Printer out(writer_, ctx);
  each_row([&](std::span<const std::string_view> cells) { out.row(cells); });
  out.finish();
}

std::string Table::text() const {
  std::string out;
  writer_.header_line(out);
  each_row([&](std::span<const std::string_view> cells) { writer_.row_line(cells, out); });
  return out;
}

}  // namespace hv::cmd
