/*
 * Turns UTF-8 text into escaped, quoted, repaired, case-mapped or trimmed forms, and checks and
 * counts it. The walks go by byte offset: ASCII is handled directly, a byte from 0x80 up goes to
 * the multi-byte decoder, and the offset then moves by the length of what was read, so a length of
 * zero inside the text would loop forever. Broken sequences are handled by each walk in its own
 * way: replaced, escaped, counted or taken as not white. No state is kept between calls, and the
 * trim functions return views that live only as long as the caller's text.
 */
#include "hv/core/text.hpp"

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

#include "utf8_step.hpp"

namespace hv::core {

void append_hex_escape(std::string& out, char32_t c) {
  static constexpr char kHex[] = "0123456789abcdef";
  char buf[8];
  int n = 0;
  auto v = static_cast<std::uint32_t>(c);
  do {
    buf[n++] = kHex[v & 0xF];
    v >>= 4;
  } while (v != 0);
  out += "\\u{";
  while (n > 0) out += buf[--n];
  out += '}';
}

std::string grouped_digits(std::size_t n) {
  std::string digits = std::to_string(n);
  // Commas go in from the right, so the positions still to come do not shift: 1234567 becomes
  // 1234,567 at i = 7, then 1,234,567 at i = 4. Stopping at 3 keeps "123" free of a leading comma.
  for (std::size_t i = digits.size(); i > 3; i -= 3) digits.insert(i - 3, 1, ',');
  return digits;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool is_grapheme_extend(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_GRAPHEME_EXTEND) != 0;
}

bool is_printable(char32_t c) {
  if (c > 0x10FFFF) return false;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return false;
    case U_SPACE_SEPARATOR:
      return c == U' ';
    default:
      return true;
  }
}


// Appends `c` as it stands inside a quoted form; `single` selects the single-character
// form (single quote escaped, double quote not).
void append_quoted_char(std::string& out, char32_t c, bool single) {
  switch (c) {
    case U'\0': out += "\\0"; return;
    case U'\t': out += "\\t"; return;
    case U'\r': out += "\\r"; return;
    case U'\n': out += "\\n"; return;
    case U'\\': out += "\\\\"; return;
    case U'"':
      out += single ? "\"" : "\\\"";
      return;
    case U'\'':
      out += single ? "\\'" : "'";
      return;
    default:
      break;
  }
  if (c >= 0x20 && c < 0x7F) {
    out += static_cast<char>(c);
  } else if (c < 0x80 || c > 0x10FFFF || is_grapheme_extend(c) || !is_printable(c)) {
    // Combining marks need their own test because is_printable lets them through: written raw, one
    // would attach to the character before it, even to the opening quote.
    append_hex_escape(out, c);
  } else {
    append_utf8(out, c);
  }
}

}  // namespace

Utf8Char decode_utf8(std::string_view text, std::size_t pos) {
  // At or past the end the length is 0, so a caller that advances by it must check the bound
  // itself.
  if (pos >= text.size()) return {0, 0, false};
  // Plain char may be signed; without the cast a byte such as 0xC3 would be negative and pass for
  // ASCII.
  const auto b0 = static_cast<unsigned char>(text[pos]);
  if (b0 < 0x80) return {b0, 1, true};
  return detail::decode_utf8_multibyte(text, pos);
}

void append_utf8(std::string& out, char32_t c) {
  // Surrogates and values past the Unicode range have no UTF-8 form; the replacement keeps the
  // appended bytes well-formed.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    // U+00E9, for example: the top bits 3 give C3, the low six bits 0x29 give A9.
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    // Most text is ASCII: eight bytes at a time while it is.
    std::uint64_t word = 0;
    while (text.size() - i >= sizeof word) {
      // memcpy because the offset need not be aligned for a 64-bit read. The mask tests the high
      // bit of each byte, so byte order does not matter.
      std::memcpy(&word, text.data() + i, sizeof word);
      if ((word & 0x8080808080808080u) != 0) break;
      i += sizeof word;
    }
    // The word loop may have used up the text exactly; the read below would then be past its end.
    if (i == text.size()) break;
    // Reached for a tail shorter than eight bytes or for ASCII ahead of a multi-byte character in
    // the same word; after one byte the word loop is tried again.
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const Utf8Char ch = detail::decode_utf8_multibyte(text, i);
    if (!ch.valid) return false;
    i += ch.length;
  }
  return true;
}

std::string to_valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t run = 0;  // start of the bytes not yet copied
  std::size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const Utf8Char ch = detail::decode_utf8_multibyte(text, i);
    if (!ch.valid) {
      // Good bytes are copied only when a broken sequence interrupts them; moving run past that
      // sequence keeps its bytes out of the next copy.
      out.append(text.substr(run, i - run));
      out += "\xEF\xBF\xBD";
      run = i + ch.length;
    }
    i += ch.length;
  }
  out.append(text.substr(run));
  return out;
}

// A broken sequence counts as one character per decoder step, so the result equals the count for
// the text after to_valid_utf8.
std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
    } else {
      i += detail::decode_utf8_multibyte(text, i).length;
    }
    ++count;
  }
  return count;
}

std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    // The valid flag is not consulted: a broken sequence is shown as the code the decoder returns
    // for it.
    const Utf8Char ch = decode_utf8(text, i);
    append_quoted_char(out, ch.code, false);
    i += ch.length;
  }
  out += '"';
  return out;
}

std::string quoted_char(char32_t c) {
  std::string out;
  out += '\'';
  append_quoted_char(out, c, true);
  out += '\'';
  return out;
}

namespace {

// The character (or stray byte) at `pos`: its length in bytes and whether it is shown as an
// escape. Controls are C0, DEL and C1 (U+0080 to U+009F, which some terminals obey like
// escape sequences); a byte 0x80 to 0x9F outside a well-formed sequence is one for an 8-bit
// terminal as well. With `keep_lines`, line feeds, tabs and a CR before LF stand as they are.
struct TextUnit {
  std::size_t length;
  bool control;
};

TextUnit text_unit(std::string_view text, std::size_t pos, bool keep_lines) {
  const auto b = static_cast<unsigned char>(text[pos]);
  if (b >= 0x20 && b < 0x7F) return {1, false};
  if (b < 0x80) {
    // The bound check makes a CR at the very end of the text a control, as is a CR before anything
    // but LF.
    const bool kept = keep_lines && (b == '\n' || b == '\t' ||
                                     (b == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n'));
    return {1, !kept};
  }
  const Utf8Char ch = detail::decode_utf8_multibyte(text, pos);
  // A well-formed multi-byte character starts at U+0080, so this picks out just C1: the bytes C2
  // 85 give U+0085, a control of length 2.
  if (ch.valid) return {ch.length, ch.code <= 0x9F};
  // Steps by one byte whatever length the decoder gave, so each byte is judged alone: in E2 82 cut
  // short, E2 stays as it is and 82 becomes \x82.
  return {1, b <= 0x9F};  // one byte of a broken sequence
}

// The visible form of a control: \n, \t, \r, \u{hex} for a code point, \xhh for a stray byte.
void append_control_escape(std::string& out, std::string_view unit) {
  const auto b = static_cast<unsigned char>(unit[0]);
  if (b == '\n') {
    out += "\\n";
  } else if (b == '\t') {
    out += "\\t";
  } else if (b == '\r') {
    out += "\\r";
  } else if (b < 0x80) {
    append_hex_escape(out, static_cast<char32_t>(b));
  } else if (unit.size() == 1) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += "\\x";
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  } else {
    append_hex_escape(out, decode_utf8(unit, 0).code);
  }
}

}  // namespace

// Backslashes in the text are not escaped, so the result is for showing and cannot be turned back:
// a line feed and a written "\n" look alike when keep_lines is false.
std::string escape_controls(std::string_view text, bool keep_lines) {
  std::string out;
  out.reserve(text.size());
  std::size_t run = 0;  // start of the bytes not yet copied
  std::size_t i = 0;
  while (i < text.size()) {
    const TextUnit unit = text_unit(text, i, keep_lines);
    if (unit.control) {
      out.append(text.substr(run, i - run));
      append_control_escape(out, text.substr(i, unit.length));
      run = i + unit.length;
    }
    i += unit.length;
  }
  out.append(text.substr(run));
  return out;
}

// Shares text_unit with escape_controls, so it is true exactly when that function would change the
// text, and it builds no string to find out.
bool needs_control_escape(std::string_view text, bool keep_lines) {
  std::size_t i = 0;
  while (i < text.size()) {
    const TextUnit unit = text_unit(text, i, keep_lines);
    if (unit.control) return true;
    i += unit.length;
  }
  return false;
}

namespace {

// The text is repaired first, so the fallbacks that return source give valid UTF-8 as well. The
// result may differ in length from the input.
std::string map_case(std::string_view text, bool upper) {
  const std::string source = to_valid_utf8(text);
  // Beyond what ICU's 32-bit lengths can hold the text is left as it is.
  if (source.empty() || source.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max() / 4)) {
    return source;
  }
  UErrorCode status = U_ZERO_ERROR;
  // The map is closed on each return path; unique_ptr skips the deleter when opening gave null.
  std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", U_FOLD_CASE_DEFAULT, &status),
                                                           &ucasemap_close);
  if (U_FAILURE(status)) return source;
  const auto length = static_cast<int32_t>(source.size());
  // The mapping may lengthen the text: a first try with room for twice the bytes, then one
  // with the size ICU asks for.
  std::string out(source.size() * 2, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    // ICU calls do nothing when handed a failed status, so the overflow of the first try must be
    // cleared before the second.
    status = U_ZERO_ERROR;
    // The limit of a quarter of the int32 range above keeps the doubled size within int32_t.
    const auto capacity = static_cast<int32_t>(out.size());
    const int32_t needed = upper ? ucasemap_utf8ToUpper(map.get(), out.data(), capacity, source.data(), length, &status)
                                 : ucasemap_utf8ToLower(map.get(), out.data(), capacity, source.data(), length, &status);
    // U+0390 alone shows the need: 2 bytes give room for 4, but its upper case takes 6, so the
    // second try runs with 6. Filling the buffer exactly leaves no terminator, which ICU reports
    // as a warning that U_FAILURE does not count.
    if (status == U_BUFFER_OVERFLOW_ERROR && needed > 0) {
      out.assign(static_cast<std::size_t>(needed), '\0');
      continue;
    }
    if (U_FAILURE(status) || needed < 0) return source;
    out.resize(static_cast<std::size_t>(needed));
    return out;
  }
  return source;
}

}  // namespace

std::string to_upper_full(std::string_view text) { return map_case(text, true); }
std::string to_lower_full(std::string_view text) { return map_case(text, false); }

// Appends to what out already holds, quotes included. The escapes used are ones that StringReader
// in toml_string.cpp decodes.
void append_toml_basic_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.push_back('"');
  for (std::size_t pos = 0; pos < text.size();) {
    // A run of characters that stand for themselves, at once.
    std::size_t end = pos;
    while (end < text.size()) {
      const auto byte = static_cast<unsigned char>(text[end]);
      // Non-ASCII bytes end the run too, since they must be decoded to tell C1 controls and broken
      // sequences from text that can be copied.
      if (byte < 0x20 || byte >= 0x7F || byte == '"' || byte == '\\') break;
      ++end;
    }
    if (end > pos) {
      out.append(text.substr(pos, end - pos));
      pos = end;
      continue;
    }
    const Utf8Char ch = decode_utf8(text, pos);
    switch (ch.code) {
      case 0x08: out += "\\b"; break;
      case 0x09: out += "\\t"; break;
      case 0x0A: out += "\\n"; break;
      case 0x0C: out += "\\f"; break;
      case 0x0D: out += "\\r"; break;
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      default:
        if (ch.code < 0x20 || (ch.code >= 0x7F && ch.code <= 0x9F)) {
          out += "\\u";
          // Four digits are enough, as the codes here are at most 0x9F: U+0085 gives 0, 0, 8, 5.
          for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(ch.code >> shift) & 0xF]);
        } else if (ch.valid) {
          out.append(text.substr(pos, ch.length));
        } else {
          append_utf8(out, 0xFFFD);
        }
    }
    pos += ch.length;
  }
  out.push_back('"');
}

bool is_white_space(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE) != 0; }

bool is_alphabetic(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) != 0; }

// Wider than decimal digits: letter numbers such as U+2167 and others such as U+00BD count as
// well.
bool is_numeric(char32_t c) {
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

bool is_alphanumeric(char32_t c) { return is_alphabetic(c) || is_numeric(c); }

std::string_view trim_ascii_white_space(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\v\f";
  const std::size_t first = text.find_first_not_of(kSpace);
  // Without this, text of nothing but white space would call substr with npos, which throws.
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

std::string_view trim_start_white_space(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const Utf8Char c = decode_utf8(text, pos);
    if (!c.valid || !is_white_space(c.code)) break;
    pos += c.length;
  }
  return text.substr(pos);
}

std::string_view trim_end_white_space(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    // Steps back over continuation bytes to a possible lead byte: for U+3000 (E3 80 80) at the
    // end, start moves back from the last byte to E3.
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const Utf8Char c = decode_utf8(text, start);
    // Continuation bytes that do not end one sequence are no white space either.
    if (!c.valid || start + c.length != end || !is_white_space(c.code)) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim_white_space(std::string_view text) {
  // A begin equal to the size means that no content has been met; offsets in the loop are smaller,
  // so the two cannot be confused.
  std::size_t begin = text.size();
  std::size_t end = 0;
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char c = decode_utf8(text, i);
    if (!c.valid || !is_white_space(c.code)) {
      if (begin == text.size()) begin = i;
      // Moves past each character that is not white, so inner white space stays and trailing white
      // space is left out: " a b " ends with begin 1 and end 4. Broken sequences count as content.
      end = i + c.length;
    }
    i += c.length;
  }
  // Holds for empty text and for text that is all white space, where end is still 0.
  if (begin >= end) return {};
  return text.substr(begin, end - begin);
}

}  // namespace hv::core
