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

// Spaces handed out a piece at a time: a column as wide as a long cell pads each line with as
// many, and no line is ever held whole.
constexpr std::size_t kSpacePiece = 4096;
const std::string& space_piece() {
  static const std::string spaces(kSpacePiece, ' ');
  return spaces;
}

// The pieces of one line to `put`, with no white space at its end: the white space of the line so
// far (padding, the White_Space a cell ends with) waits until something else follows it.
class LinePieces {
 public:
  explicit LinePieces(const TableWriter::Put& put) : put_(put) {}

  void text(std::string_view piece) {
    const std::string_view body =
        piece.empty() || (piece.back() != ' ' && static_cast<unsigned char>(piece.back()) < 0x80)
            ? piece
            : hv::core::trim_end_white_space(piece);
    if (!body.empty()) {
      release();
      put_(body);
    }
    if (body.size() < piece.size()) waiting_.push_back({std::string(piece.substr(body.size())), 0});
  }

  void spaces(std::size_t count) {
    if (waiting_.empty()) waiting_.emplace_back();
    waiting_.back().spaces += count;
  }

  void end() {
    waiting_.clear();
    put_("\n");
  }

 private:
  struct Waiting {
    std::string text;
    std::size_t spaces = 0;
  };

  void release() {
    for (const Waiting& w : waiting_) {
      if (!w.text.empty()) put_(w.text);
      for (std::size_t left = w.spaces; left > 0;) {
        const std::size_t n = std::min(left, kSpacePiece);
        put_(std::string_view(space_piece()).substr(0, n));
        left -= n;
      }
    }
    waiting_.clear();
  }

  const TableWriter::Put& put_;
  std::vector<Waiting> waiting_;
};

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

void TableWriter::header_line(std::string& out) const {
  line(views(headers_), false, [&](std::string_view piece) { out.append(piece); });
}

void TableWriter::row_line(std::span<const std::string_view> cells, std::string& out) const {
  line(cells, true, [&](std::string_view piece) { out.append(piece); });
}

void TableWriter::line(std::span<const std::string_view> cells, bool cut_cells, const Put& put) const {
  const std::size_t max = cut_cells ? max_cell_chars_ : kUncutCells;
  LinePieces out(put);
  std::string escaped;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const auto [text, chars] = shown(cells[i], escaped);
    std::size_t used = chars;
    if (used > max) {
      out.text(text.substr(0, prefix_bytes(text, max - 1)));
      out.text(kEllipsis);
      used = max;
    } else {
      out.text(text);
    }
    if (i + 1 == cells.size()) break;
    const std::size_t width = i < widths_.size() ? widths_[i] : 0;
    out.spaces((width > used ? width - used : 0) + 2);
  }
  out.end();
}

TableWriter::Printer::Printer(const TableWriter& table, const CommandContext& ctx)
    : table_(table), out_(ctx, &CommandContext::print), put_([this](std::string_view piece) { out_.part(piece); }) {
  table_.line(views(table_.headers_), false, put_);
  out_.done();
}

void TableWriter::Printer::row(std::span<const std::string_view> cells) {
  table_.line(cells, true, put_);
  out_.done();
}

void TableWriter::Printer::finish() { out_.flush(); }

Table::Table(std::span<const std::string_view> headers) : writer_(headers) {}

Table::Table(std::span<const std::string> headers) : writer_(headers) {}

void Table::add_row(std::span<const std::string_view> cells) {
  writer_.measure(cells);
  // The row's varints first, then the record as parts: each varint and cell where it is, so a
  // long cell is never copied for the spool.
  heads_.clear();
  put_varint(heads_, cells.size());
  for (const std::string_view cell : cells) put_varint(heads_, cell.size());
  parts_.clear();
  std::size_t pos = 0;
  const std::string_view heads(heads_);
  const auto head = [&] {
    const std::size_t start = pos;
    get_varint(heads, pos);
    parts_.push_back(heads.substr(start, pos - start));
  };
  head();
  for (const std::string_view cell : cells) {
    head();
    parts_.push_back(cell);
  }
  rows_.add(parts_);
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
