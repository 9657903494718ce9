#include "hv/cmd/output/table_writer.hpp"

#include <algorithm>

#include "hv/cmd/output/table.hpp"
#include "hv/core/text.hpp"

namespace hv::cmd {

namespace {

constexpr std::string_view kEllipsis = "\u2026";

bool continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Characters of valid UTF-8 text: the bytes that are not continuation bytes.
std::size_t chars(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) { return !continuation_byte(c); }));
}

// `text` (valid UTF-8) cut to `max` characters: its first max - 1 and "…".
void cut(std::string& text, std::size_t max) {
  std::size_t kept = 0;  // characters before `end`
  std::size_t end = 0;
  while (end < text.size() && kept < max - 1) {
    ++end;
    while (end < text.size() && continuation_byte(text[end])) ++end;
    ++kept;
  }
  text.resize(end);
  text.append(kEllipsis);
}

bool ascii_white_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// True when every byte is printable ASCII (space to tilde): such a text is shown as it is,
// whatever the escaping rule does with controls.
bool printable_ascii(std::string_view text) {
  unsigned char bad = 0;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    bad |= static_cast<unsigned char>(b < 0x20 || b > 0x7E);
  }
  return bad == 0;
}

// Characters of the cell as a table shows it.
std::size_t shown_chars(std::string_view cell) {
  return printable_ascii(cell) ? cell.size() : chars(display_text(cell));
}

}  // namespace

TableWriter::TableWriter(std::span<const std::string_view> headers, std::size_t max_cell_chars)
    : headers_(headers.begin(), headers.end()), max_cell_chars_(std::max<std::size_t>(max_cell_chars, 1)) {
  widths_.reserve(headers_.size());
  for (const std::string_view header : headers_) widths_.push_back(chars(display_text(header)));
}

void TableWriter::measure(std::span<const std::string_view> cells) {
  for (std::size_t i = 0; i < cells.size() && i < widths_.size(); ++i) {
    widths_[i] = std::max(widths_[i], std::min(shown_chars(cells[i]), max_cell_chars_));
  }
}

void TableWriter::header_line(std::string& out) const { line(headers_, false, out); }

void TableWriter::row_line(std::span<const std::string_view> cells, std::string& out) const { line(cells, true, out); }

void TableWriter::line(std::span<const std::string_view> cells, bool cut_cells, std::string& out) const {
  const std::size_t start = out.size();
  for (std::size_t i = 0; i < cells.size(); ++i) {
    std::size_t used = 0;
    if (printable_ascii(cells[i]) && (!cut_cells || cells[i].size() <= max_cell_chars_)) {
      out += cells[i];
      used = cells[i].size();
    } else {
      std::string shown = display_text(cells[i]);
      used = chars(shown);
      if (cut_cells && used > max_cell_chars_) {
        cut(shown, max_cell_chars_);
        used = max_cell_chars_;
      }
      out += shown;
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

}  // namespace hv::cmd
