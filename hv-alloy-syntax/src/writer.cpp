/*
 * Turns an Alloy tree back into source text, with helpers that quote strings, write object keys
 * and replace tabs. The free functions wrap a Writer that appends to a string: statements writes
 * attributes and blocks and calls itself for block bodies, while expr writes values and calls
 * itself for the items of arrays and objects. Both carry a depth, which sets the indentation, and
 * a level, which counts nesting against kAlloyMaxDepth and throws beyond it.
 */
#include "hv/alloy/writer.hpp"

#include <vector>

#include "hv/alloy/lexer.hpp"
#include "hv/core/text.hpp"

namespace hv::alloy {

namespace {

// Longest one-line array or object: the items with ", " after each, below this many bytes.
constexpr std::size_t kOneLineLimit = 101;

constexpr char kHexDigits[] = "0123456789abcdef";

// Writes exactly the given number of digits, highest first: 0x2028 with 4 digits shifts by 12, 8,
// 4 and 0 and gives "2028".
void append_hex(std::string& out, char32_t code, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHexDigits[(code >> shift) & 0xF];
}

// Raw is not simple because its text may span lines or hold comments. An empty array or object is
// not simple either, so a list that holds one is broken over lines.
bool is_simple(const AlloyExpr& expr) {
  switch (expr.kind) {
    case AlloyExpr::Kind::Array:
    case AlloyExpr::Kind::Object:
    case AlloyExpr::Kind::Raw:
      return false;
    default:
      return true;
  }
}

// Keeps a reference to the output and a view of the indent, so both must outlive the Writer.
class Writer {
 public:
  Writer(std::string& out, std::string_view indent) : out_(out), indent_(indent) {}

  void statements(const AlloyBody& body, std::size_t depth, std::size_t level) {
    // One blank line sets a block apart from its neighbours, while attributes follow each other
    // directly. Only the attribute branch needs this flag, since a block that is not first writes
    // its own blank line.
    bool after_block = false;
    for (std::size_t i = 0; i < body.size(); ++i) {
      if (const AlloyAttribute* attribute = body[i].attribute()) {
        if (after_block) out_ += '\n';
        pad(depth);
        out_ += attribute->name;
        out_ += " = ";
        expr(attribute->value, depth, level);
        out_ += '\n';
        after_block = false;
        continue;
      }
      const AlloyBlock& block = *body[i].block();
      if (i > 0) out_ += '\n';
      for (const std::string& comment : block.comments) {
        pad(depth);
        // An empty comment gets no trailing space. For the others, the added space is the one the
        // lexer takes off when it reads the comment.
        out_ += comment.empty() ? "//" : "// ";
        out_ += comment;
        out_ += '\n';
      }
      pad(depth);
      for (std::size_t s = 0; s < block.name.size(); ++s) {
        if (s > 0) out_ += '.';
        out_ += block.name[s];
      }
      if (block.label) {
        out_ += ' ';
        out_ += quote_alloy_string(*block.label);
      }
      if (block.body.empty()) {
        out_ += " { }\n";
      } else {
        // Only a body with statements uses up a level. Checking before the call bounds the
        // recursion; what was written so far stays in out_ when this throws.
        if (level >= kAlloyMaxDepth) throw_alloy_tree_too_deep();
        out_ += " {\n";
        statements(block.body, depth + 1, level + 1);
        pad(depth);
        out_ += "}\n";
      }
      after_block = true;
    }
  }

  // Writes the value at the current position without padding its first line. depth is the
  // indentation of the line it starts on, used for the closing bracket and, plus one, for the
  // items.
  void expr(const AlloyExpr& e, std::size_t depth, std::size_t level) {
    switch (e.kind) {
      case AlloyExpr::Kind::Null:
        out_ += "null";
        return;
      case AlloyExpr::Kind::Bool:
        out_ += e.boolean ? "true" : "false";
        return;
      case AlloyExpr::Kind::Number:
      case AlloyExpr::Kind::Raw:
        out_ += e.text;
        return;
      case AlloyExpr::Kind::String:
        out_ += quote_alloy_string(e.text);
        return;
      case AlloyExpr::Kind::Reference:
        for (std::size_t s = 0; s < e.path.size(); ++s) {
          if (s > 0) out_ += '.';
          out_ += e.path[s];
        }
        return;
      case AlloyExpr::Kind::Array:
        if (e.elements.empty()) {
          out_ += "[]";
          return;
        }
        break;
      case AlloyExpr::Kind::Object:
        if (e.entries.empty()) {
          out_ += "{}";
          return;
        }
        break;
    }
    // Scalars, raw text and empty arrays or objects have returned by now, so the limit applies
    // only to arrays and objects with items.
    if (level >= kAlloyMaxDepth) throw_alloy_tree_too_deep();
    const bool is_array = e.kind == AlloyExpr::Kind::Array;
    if (write_one_line(e, is_array)) return;

    out_ += is_array ? "[\n" : "{\n";
    const std::size_t count = is_array ? e.elements.size() : e.entries.size();
    for (std::size_t k = 0; k < count; ++k) {
      pad(depth + 1);
      if (is_array) {
        expr(e.elements[k], depth + 1, level + 1);
      } else {
        out_ += format_alloy_key(e.entries[k].key);
        out_ += " = ";
        expr(e.entries[k].value, depth + 1, level + 1);
      }
      // The last item gets a comma too, which the parser accepts.
      out_ += ",\n";
    }
    pad(depth);
    out_ += is_array ? ']' : '}';
  }

 private:
  void pad(std::size_t depth) {
    for (std::size_t k = 0; k < depth; ++k) out_ += indent_;
  }

  // The one-line form when every item is simple and the items fit; false (nothing written)
  // otherwise.
  bool write_one_line(const AlloyExpr& e, bool is_array) {
    // Items are collected apart from out_, so a refusal halfway leaves the output untouched and
    // the caller can start over with the broken form.
    std::vector<std::string> items;
    std::size_t length = 0;
    const std::size_t count = is_array ? e.elements.size() : e.entries.size();
    items.reserve(count);
    for (std::size_t k = 0; k < count; ++k) {
      const AlloyExpr& value = is_array ? e.elements[k] : e.entries[k].value;
      if (!is_simple(value)) return false;
      std::string item;
      if (!is_array) {
        item = format_alloy_key(e.entries[k].key);
        item += " = ";
      }
      // A simple value never reaches the code that uses depth or level, so zeros do for both.
      Writer(item, indent_).expr(value, 0, 0);
      // The two bytes stand for the ", " after an item, counted for the last one as well. Three
      // items of 31 bytes make 99 and fit, three of 32 make 102 and do not. Brackets, indentation
      // and the attribute name are left out of the sum.
      length += item.size() + 2;
      if (length >= kOneLineLimit) return false;
      items.push_back(std::move(item));
    }
    out_ += is_array ? "[" : "{ ";
    for (std::size_t k = 0; k < items.size(); ++k) {
      if (k > 0) out_ += ", ";
      out_ += items[k];
    }
    out_ += is_array ? "]" : " }";
    return true;
  }

  std::string& out_;
  std::string_view indent_;
};

}  // namespace

std::string format_alloy_body(const AlloyBody& body, std::size_t depth, std::string_view indent) {
  std::string out;
  write_alloy_statements(out, body, depth, indent);
  return out;
}

std::string format_alloy_document(const AlloyDocument& document, std::string_view indent) {
  std::string out;
  for (const std::string& comment : document.comments) {
    out += comment.empty() ? "//" : "// ";
    out += comment;
    out += '\n';
  }
  // The blank line is written only when there is something on both sides of it.
  if (!document.comments.empty() && !document.body.empty()) out += '\n';
  write_alloy_statements(out, document.body, 0, indent);
  return out;
}

void write_alloy_statements(std::string& out, const AlloyBody& body, std::size_t depth,
                            std::string_view indent) {
  // Nesting is counted from this body, at level 0, however far it is indented.
  Writer(out, indent).statements(body, depth, 0);
}

void write_alloy_expr(std::string& out, const AlloyExpr& expr, std::size_t depth,
                      std::string_view indent) {
  Writer(out, indent).expr(expr, depth, 0);
}

// Copies the text in one pass, tracking whether it stands in code, a literal or a comment. Tabs in
// code and comments are replaced; those inside "..." and `...` stay, because there they belong to
// the value.
std::string replace_alloy_tabs(std::string_view text, std::string_view with) {
  std::string out;
  out.reserve(text.size());
  enum class In { code, quoted, backquoted, line_comment, block_comment } in = In::code;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    switch (in) {
      case In::code:
        if (c == '"') {
          in = In::quoted;
        } else if (c == '`') {
          in = In::backquoted;
        } else if (c == '/' && next == '/') {
          in = In::line_comment;
        } else if (c == '/' && next == '*') {
          out += "/*";
          ++i;
          in = In::block_comment;
          continue;
        }
        break;
      case In::quoted:
        if (c == '\\' && i + 1 < text.size()) {
          out += c;
          out += next;
          ++i;
          continue;
        }
        if (c == '"') in = In::code;
        break;
      case In::backquoted:
        if (c == '`') in = In::code;
        break;
      case In::line_comment:
        if (c == '\n') in = In::code;
        break;
      case In::block_comment:
        if (c == '*' && next == '/') {
          out += "*/";
          ++i;
          in = In::code;
          continue;
        }
        break;
    }
    // The state may already have changed for c, but only a quote, slash or line break changes it
    // on the way here, so a tab is judged by the state it stands in.
    const bool literal = in == In::quoted || in == In::backquoted;
    if (c == '\t' && !literal) {
      out += with;
    } else {
      out += c;
    }
  }
  return out;
}

// The words null, true and false are quoted although they are identifiers in form, because bare
// they are literals.
std::string format_alloy_key(std::string_view key) {
  if (is_alloy_identifier(key) && key != "null" && key != "true" && key != "false") {
    return std::string(key);
  }
  return quote_alloy_string(key);
}

std::string quote_alloy_string(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < value.size();) {
    const auto b = static_cast<unsigned char>(value[i]);
    // Printable ASCII other than the quote and the backslash is copied without decoding.
    if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\') {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    const core::Utf8Char c = core::decode_utf8(value, i);
    // Taking at least one byte keeps the loop moving whatever length the decoder reports.
    const std::size_t length = std::max<std::size_t>(c.length, 1);
    switch (c.code) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        // Two digits suffice below 0x80: code 0x01 becomes \x01.
        if (c.code < 0x20 || c.code == 0x7F) {
          out += "\\x";
          append_hex(out, c.code, 2);
        } else if ((c.code >= 0x80 && c.code <= 0x9F) || c.code == 0x2028 || c.code == 0x2029 ||
                   c.code == 0xFEFF) {
          out += "\\u";
          append_hex(out, c.code, 4);
        } else if (c.valid) {
          out.append(value.substr(i, length));
        } else {
          core::append_utf8(out, c.code);  // U+FFFD for a byte that is not UTF-8
        }
        break;
    }
    i += length;
  }
  out += '"';
  return out;
}

}  // namespace hv::alloy
