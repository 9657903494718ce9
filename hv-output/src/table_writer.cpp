#include "hv/cmd/output/table_writer.hpp"

#include <algorithm>

#include "hv/core/text.hpp"

namespace hv::cmd {

namespace {

constexpr std::string_view kEllipsis = "\u2026";

// Lines go to standard output in blocks of about this size.
constexpr std::size_t kBlockBytes = std::size_t{64} << 10;
// The sizes of the chunks of a Table's packed cells: the first small, for the many small
// tables, each next one twice the last up to the largest (a larger row gets a chunk of its
// own size).
constexpr std::size_t kFirstChunkBytes = std::size_t{4} << 10;
constexpr std::size_t kChunkBytes = std::size_t{1} << 20;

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

void put_varint(std::string& out, std::size_t n) {
  while (n >= 0x80) {
    out.push_back(static_cast<char>((n & 0x7F) | 0x80));
    n >>= 7;
  }
  out.push_back(static_cast<char>(n));
}

std::size_t varint_bytes(std::size_t n) {
  std::size_t bytes = 1;
  for (; n >= 0x80; n >>= 7) ++bytes;
  return bytes;
}

// Reads what put_varint wrote at `pos` and moves past it.
std::size_t get_varint(std::string_view in, std::size_t& pos) {
  std::size_t n = 0;
  for (unsigned shift = 0;; shift += 7) {
    const auto byte = static_cast<unsigned char>(in[pos++]);
    n |= static_cast<std::size_t>(byte & 0x7F) << shift;
    if (byte < 0x80) return n;
  }
}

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

TableWriter::Printer::Printer(const TableWriter& table, const CommandContext& ctx) : table_(table), ctx_(ctx) {
  block_.reserve(kBlockBytes + 1024);
  table_.header_line(block_);
}

void TableWriter::Printer::row(std::span<const std::string_view> cells) {
  table_.row_line(cells, block_);
  if (block_.size() >= kBlockBytes) {
    ctx_.print(block_);
    block_.clear();
  }
}

void TableWriter::Printer::finish() {
  if (!block_.empty()) ctx_.print(block_);
  block_.clear();
}

Table::Table(std::span<const std::string_view> headers) : writer_(headers) {}

Table::Table(std::span<const std::string> headers) : writer_(headers) {}

void Table::add_row(std::span<const std::string_view> cells) {
  writer_.measure(cells);
  std::size_t size = varint_bytes(cells.size());
  for (const std::string_view cell : cells) size += varint_bytes(cell.size()) + cell.size();
  if (chunks_.empty() || chunks_.back().capacity() - chunks_.back().size() < size) {
    const std::size_t next = chunks_.empty() ? kFirstChunkBytes : std::min(kChunkBytes, 2 * chunks_.back().capacity());
    chunks_.emplace_back().reserve(std::max(next, size));
  }
  std::string& chunk = chunks_.back();
  put_varint(chunk, cells.size());
  for (const std::string_view cell : cells) {
    put_varint(chunk, cell.size());
    chunk.append(cell);
  }
}

void Table::add_row(std::span<const std::string> cells) { add_row(views(cells)); }

template <class Line>
void Table::each_row(Line&& line) const {
  std::vector<std::string_view> cells;
  for (const std::string_view chunk : chunks_) {
    std::size_t pos = 0;
    while (pos < chunk.size()) {
      cells.resize(get_varint(chunk, pos));
      for (std::string_view& cell : cells) {
        const std::size_t size = get_varint(chunk, pos);
        cell = chunk.substr(pos, size);
        pos += size;
      }
      line(std::span<const std::string_view>(cells));
    }
  }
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
