/*
 * Answers questions about a parsed Alloy tree and gives approximate values for expressions that
 * are only available as text. The tree functions walk statements and expressions, and hand back
 * copied paths or pointers into the tree. The text functions lex an expression without parsing it,
 * then work on index ranges [begin, end) of that one token vector, with the closing end-of-file
 * token left out. closing() and parts() cut such a range along its brackets and commas, and
 * shape() and literal_parts_of() build their results on these two. Both halves stop at
 * kAlloyMaxDepth: the reference walkers refuse the tree, while the shapes become null.
 */
#include "hv/alloy/queries.hpp"

#include <algorithm>
#include <utility>
#include <system_error>

#include "hv/alloy/lexer.hpp"
#include "hv/core/dir_listing.hpp"
#include "hv/core/text.hpp"

namespace hv::alloy {

namespace {

// The match is case-sensitive and takes the last dot: "a.b.alloy" passes, "a.ALLOY" does not. A
// name whose only dot comes first, such as ".alloy", counts as having no extension.
bool has_alloy_extension(const std::filesystem::path& path) {
  const std::string name = path.filename().native();
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  return std::string_view(name).substr(dot + 1) == "alloy";
}

// Appends in source order and keeps duplicates. `level` is the number of blocks, arrays and
// objects already around `expr`.
void expr_references(const AlloyExpr& expr, std::vector<AlloyPath>& out, std::size_t level) {
  switch (expr.kind) {
    case AlloyExpr::Kind::Reference:
      out.push_back(expr.path);
      return;
    case AlloyExpr::Kind::Raw:
      // A raw value carries the references gathered when it was made, so its text is not read
      // again.
      out.insert(out.end(), expr.references.begin(), expr.references.end());
      return;
    case AlloyExpr::Kind::Array:
      // Entering this array would be one level more, so the check comes before the elements are
      // visited and bounds the recursion.
      if (level >= kAlloyMaxDepth) throw_alloy_tree_too_deep();
      for (const AlloyExpr& element : expr.elements) expr_references(element, out, level + 1);
      return;
    case AlloyExpr::Kind::Object:
      if (level >= kAlloyMaxDepth) throw_alloy_tree_too_deep();
      for (const AlloyObjectEntry& entry : expr.entries) expr_references(entry.value, out, level + 1);
      return;
    default:
      return;
  }
}

// Blocks and the values inside them share one count, as in the parser's depth_: an array in an
// attribute of a top-level block is entered from level 1, not 0.
void statements_references(const AlloyBody& body, std::vector<AlloyPath>& out, std::size_t level) {
  for (const AlloyStatement& statement : body) {
    if (const AlloyAttribute* attribute = statement.attribute()) {
      expr_references(attribute->value, out, level);
    } else {
      if (level >= kAlloyMaxDepth) throw_alloy_tree_too_deep();
      statements_references(statement.block()->body, out, level + 1);
    }
  }
}

using Tokens = std::vector<AlloyToken>;

// The three bracket kinds count alike: closing() matches them by depth, not by kind.
bool opens(const AlloyToken& t) { return t.is_punct("(") || t.is_punct("[") || t.is_punct("{"); }
bool closes(const AlloyToken& t) { return t.is_punct(")") || t.is_punct("]") || t.is_punct("}"); }

// The token that closes the bracket at `open`, or `end` when none before it does.
std::size_t closing(const Tokens& tokens, std::size_t open, std::size_t end) {
  // `open` must be the index of an opening bracket, so that depth is at least 1 before the first
  // decrement. For the tokens [ a ( b ) ] it goes 1, 2, 1, 0 and the result is index 5.
  std::size_t depth = 0;
  for (std::size_t at = open; at < end; ++at) {
    if (opens(tokens[at])) {
      ++depth;
    } else if (closes(tokens[at]) && --depth == 0) {
      return at;
    }
  }
  return end;
}

// The ranges [begin, end) of the comma-separated parts of tokens [begin, end), brackets
// skipped; an empty part (after a trailing comma) left out.
std::vector<std::pair<std::size_t, std::size_t>> parts(const Tokens& tokens, std::size_t begin, std::size_t end) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  std::size_t part = begin;
  for (std::size_t at = begin; at < end; ++at) {
    if (opens(tokens[at])) {
      // Jumping to the closing bracket hides the commas inside. In a , f ( b , c ) , the parts are
      // [0, 1) and [2, 8). Without a closing bracket the loop ends here and the rest becomes the
      // last part.
      at = closing(tokens, at, end);
    } else if (tokens[at].is_punct(",")) {
      if (at > part) out.emplace_back(part, at);
      part = at + 1;
    }
  }
  if (end > part) out.emplace_back(part, end);
  return out;
}

AlloyExpr shape(std::string_view source, const Tokens& tokens, std::size_t begin, std::size_t end, std::size_t level);
AlloyExpr element_shape(std::string_view source, const Tokens& tokens, std::size_t from, std::size_t to,
                        std::size_t level);

// The shape of a call of coalesce: its arguments' shapes that are not null, one alone or all
// of them as a list.
AlloyExpr coalesce_shape(std::string_view source, const Tokens& tokens, std::size_t begin, std::size_t end, std::size_t level) {
  std::vector<AlloyExpr> values;
  // The range skips the name and its opening bracket in front and the closing bracket at the back.
  for (const auto& [from, to] : parts(tokens, begin + 2, end - 1)) {
    AlloyExpr value = shape(source, tokens, from, to, level + 1);
    // Only an argument that itself starts with coalesce is spliced in; an array literal stays one
    // value. So coalesce("a", coalesce("b", "c")) gives three strings, and coalesce(sys.env("A"),
    // "b") gives just "b", since the call has no shape.
    if (value.kind == AlloyExpr::Kind::Array && tokens[from].kind == AlloyToken::Kind::Identifier &&
        tokens[from].text == "coalesce") {
      for (AlloyExpr& element : value.elements) values.push_back(std::move(element));  // a nested coalesce
    } else if (value.kind != AlloyExpr::Kind::Null) {
      values.push_back(std::move(value));
    }
  }
  if (values.empty()) return AlloyExpr::null();
  return values.size() == 1 ? std::move(values.front()) : AlloyExpr::array(std::move(values));
}

// The shape of an element of an array or a value of an object literal: its literal shape, or
// for an expression of another form its source text (AlloyExpr::raw), to be read as any
// expression is ("postgresql://u:p@" + sys.env("HOST") in a list of DSNs).
AlloyExpr element_shape(std::string_view source, const Tokens& tokens, std::size_t from, std::size_t to,
                        std::size_t level) {
  AlloyExpr value = shape(source, tokens, from, to, level);
  // shape() gives null for three reasons: a literal null, the depth limit, or a form it does not
  // know. Only the last is turned into raw text.
  if (value.kind != AlloyExpr::Kind::Null || level >= kAlloyMaxDepth || from >= to ||
      (to - from == 1 && tokens[from].text == "null")) {
    return value;
  }
  // Token offsets index the text that was lexed, so `source` must be that same text. The slice
  // keeps the spacing and comments between the tokens.
  const std::size_t start = tokens[from].start;
  const std::size_t stop = tokens[to - 1].end;
  if (start >= stop || stop > source.size()) return value;
  // The reference list is left empty, so alloy_expr_references() finds nothing in such an element.
  return AlloyExpr::raw(std::string(source.substr(start, stop - start)), {});
}

// The shape of an object literal "{ key = value, … }".
AlloyExpr object_shape(std::string_view source, const Tokens& tokens, std::size_t begin, std::size_t end, std::size_t level) {
  std::vector<AlloyObjectEntry> entries;
  for (const auto& [from, to] : parts(tokens, begin + 1, end - 1)) {
    const AlloyToken& key = tokens[from];
    // An entry needs at least a key, "=" and one value token; others are skipped without an error.
    // Repeated keys are all kept, in order.
    if (to - from < 3 || !tokens[from + 1].is_punct("=") ||
        (key.kind != AlloyToken::Kind::Identifier && key.kind != AlloyToken::Kind::StringLiteral)) {
      continue;
    }
    entries.push_back({key.text, element_shape(source, tokens, from + 2, to, level + 1)});
  }
  return AlloyExpr::object(std::move(entries));
}

// The shape of the expression made of tokens [begin, end).
AlloyExpr shape(std::string_view source, const Tokens& tokens, std::size_t begin, std::size_t end, std::size_t level) {
  // The empty range is tested before tokens[begin] is read. Too much depth gives null here instead
  // of an exception.
  if (level >= kAlloyMaxDepth || begin >= end) return AlloyExpr::null();
  const AlloyToken& first = tokens[begin];
  if (end - begin == 1) {
    if (first.kind == AlloyToken::Kind::StringLiteral) return AlloyExpr::string(first.text);
    if (first.kind == AlloyToken::Kind::NumberLiteral) return AlloyExpr::number(first.text);
    if (first.kind == AlloyToken::Kind::Identifier && (first.text == "true" || first.text == "false")) {
      return AlloyExpr::boolean_value(first.text == "true");
    }
    // A literal null and a lone name such as foo both end here; element_shape() tells them apart
    // by the token's text.
    return AlloyExpr::null();
  }
  // The sign is a token of its own, so a negative number is folded here, as the parser does.
  if (end - begin == 2 && first.is_punct("-") && tokens[begin + 1].kind == AlloyToken::Kind::NumberLiteral) {
    return AlloyExpr::number("-" + tokens[begin + 1].text);
  }
  // The first bracket has to close at the very last token: ["a"][0] and [1] + [2] start with a
  // bracket too but are no array literals.
  if (opens(first) && closing(tokens, begin, end) == end - 1) {
    if (first.is_punct("{")) return object_shape(source, tokens, begin, end, level);
    if (!first.is_punct("[")) return AlloyExpr::null();
    std::vector<AlloyExpr> elements;
    for (const auto& [from, to] : parts(tokens, begin + 1, end - 1)) {
      elements.push_back(element_shape(source, tokens, from, to, level + 1));
    }
    return AlloyExpr::array(std::move(elements));
  }
  // More than five tokens means at least one token between the brackets, and it makes the fixed
  // positions up to begin + 3 valid to read.
  if (end - begin > 5 && first.kind == AlloyToken::Kind::Identifier && first.text == "array" &&
      tokens[begin + 1].is_punct(".") && tokens[begin + 2].text == "concat" && tokens[begin + 3].is_punct("(") &&
      closing(tokens, begin + 3, end) == end - 1) {
    // array.concat: the elements of its arguments, one list.
    std::vector<AlloyExpr> elements;
    for (const auto& [from, to] : parts(tokens, begin + 4, end - 1)) {
      AlloyExpr list = element_shape(source, tokens, from, to, level + 1);
      // An argument that is not known to be a list is kept as one element, so array.concat(["a"],
      // foo.bar) gives "a" and the raw text foo.bar.
      if (list.kind != AlloyExpr::Kind::Array) {
        elements.push_back(std::move(list));
        continue;
      }
      for (AlloyExpr& element : list.elements) elements.push_back(std::move(element));
    }
    return AlloyExpr::array(std::move(elements));
  }
  // Ranges of one token have returned above, so begin + 1 exists. An empty call reaches
  // coalesce_shape() and gives null.
  if (first.kind == AlloyToken::Kind::Identifier && first.text == "coalesce" && tokens[begin + 1].is_punct("(") &&
      closing(tokens, begin + 1, end) == end - 1) {
    return coalesce_shape(source, tokens, begin, end, level);
  }
  return AlloyExpr::null();
}

// The literal parts of a string.format format text, its verbs replaced by the string
// literals among `arguments` where they are, else places.
std::vector<std::string> format_parts(std::string_view format, const std::vector<const AlloyToken*>& arguments) {
  // A new string is begun at each unknown place, so the result has one string more than there are
  // places. The format "u=%s h=%s" with "bob" and a non-literal gives "u=bob h=" and "".
  std::vector<std::string> out(1);
  std::size_t argument = 0;
  for (std::size_t at = 0; at < format.size(); ++at) {
    if (format[at] != '%') {
      out.back() += format[at];
      continue;
    }
    if (at + 1 < format.size() && format[at + 1] == '%') {
      out.back() += '%';
      ++at;
      continue;
    }
    // Flags, width and precision, then the verb's letter.
    const std::size_t verb = format.find_first_not_of("+-# 0123456789.*[]", at + 1);
    // `at` is left on the verb's letter, which the loop's increment then passes: in "%-10s" it
    // goes from the percent sign to the s. A format that ends before its letter ends the loop, but
    // still uses up an argument.
    at = verb == std::string_view::npos ? format.size() : verb;
    // A verb with no argument left becomes a place, as does one whose argument is a number
    // literal.
    const AlloyToken* value = argument < arguments.size() ? arguments[argument] : nullptr;
    ++argument;
    if (value != nullptr && value->kind == AlloyToken::Kind::StringLiteral) {
      out.back() += value->text;
    } else {
      out.emplace_back();
    }
  }
  return out;
}

// Whether tokens [begin, end) are a call of string.format.
bool is_format_call(const Tokens& tokens, std::size_t begin, std::size_t end) {
  return end - begin > 5 && tokens[begin].kind == AlloyToken::Kind::Identifier && tokens[begin].text == "string" &&
         tokens[begin + 1].is_punct(".") && tokens[begin + 2].text == "format" && tokens[begin + 3].is_punct("(") &&
         closing(tokens, begin + 3, end) == end - 1;
}

// The literal parts of a call of string.format made of tokens [begin, end); none when its
// format is no string literal.
std::optional<std::vector<std::string>> format_call_parts(const Tokens& tokens, std::size_t begin, std::size_t end) {
  std::vector<const AlloyToken*> arguments;
  for (const auto& [from, to] : parts(tokens, begin + 4, end - 1)) {
    // An argument of several tokens is held as nullptr and not dropped, so the later arguments
    // still line up with their verbs. The pointers lead into `tokens`.
    arguments.push_back(to - from == 1 ? &tokens[from] : nullptr);
  }
  if (arguments.empty() || arguments.front() == nullptr || arguments.front()->kind != AlloyToken::Kind::StringLiteral) {
    return std::nullopt;
  }
  return format_parts(arguments.front()->text, {arguments.begin() + 1, arguments.end()});
}

// Also takes in the logical operators. The operators "*", "/", "%" and "^" are absent because they
// bind tighter than "+" and so stay within one operand.
bool is_comparison_or_minus(const AlloyToken& t) {
  return t.is_punct("==") || t.is_punct("!=") || t.is_punct("<") || t.is_punct(">") || t.is_punct("<=") ||
         t.is_punct(">=") || t.is_punct("&&") || t.is_punct("||") || t.is_punct("-");
}

// The literal parts of the expression made of tokens [begin, end), as alloy_literal_parts.
std::optional<std::vector<std::string>> literal_parts_of(const Tokens& tokens, std::size_t begin, std::size_t end) {
  // Brackets come off only when the first pair encloses everything: (a) + (b) keeps its own.
  while (end - begin > 2 && tokens[begin].is_punct("(") && closing(tokens, begin, end) == end - 1) {
    ++begin;
    --end;
  }
  if (is_format_call(tokens, begin, end)) return format_call_parts(tokens, begin, end);
  // A chain of "+": its operands between the "+" outside brackets; an operation of lower
  // precedence, or a "-", makes something else.
  std::vector<std::string> out(1);
  std::size_t operand = begin;
  bool chained = false;
  // `at` runs up to `end` itself, which acts as a last "+" and finishes the final operand.
  for (std::size_t at = begin; at <= end; ++at) {
    if (at < end && opens(tokens[at])) {
      at = closing(tokens, at, end);
      if (at == end) return std::nullopt;
      continue;
    }
    if (at < end && is_comparison_or_minus(tokens[at])) return std::nullopt;
    if (at < end && !tokens[at].is_punct("+")) continue;
    if (at == operand) return std::nullopt;  // a "+" with no operand before it
    // Neighbouring literals merge, and any other operand opens a new string: "a" + "b" + x + "c"
    // gives "ab" and "c".
    if (at - operand == 1 && tokens[operand].kind == AlloyToken::Kind::StringLiteral) {
      out.back() += tokens[operand].text;
    } else {
      out.emplace_back();
    }
    chained = chained || at < end;
    operand = at + 1;
  }
  // A lone operand without a "+" is no chain, so a plain string literal yields nothing.
  if (!chained) return std::nullopt;
  return out;
}

}  // namespace

// Gives nothing for text that does not lex, is empty, or is neither a "+" chain nor a
// string.format call with a literal format.
std::optional<std::vector<std::string>> alloy_literal_parts(std::string_view expression) {
  AlloyLexResult lexed;
  try {
    lexed = lex_alloy(expression);
  } catch (const AlloySyntaxError&) {
    return std::nullopt;
  }
  if (lexed.tokens.size() < 2) return std::nullopt;
  return literal_parts_of(lexed.tokens, 0, lexed.tokens.size() - 1);  // without the end of file
}

// Null covers text that does not lex, a literal null and an unknown form alike. Only elements
// inside a list or object fall back to raw text, not the expression as a whole.
AlloyExpr alloy_literal_shape(std::string_view expression) {
  AlloyLexResult lexed;
  try {
    lexed = lex_alloy(expression);
  } catch (const AlloySyntaxError&) {
    return AlloyExpr::null();
  }
  return shape(expression, lexed.tokens, 0, lexed.tokens.size() - 1, 0);  // without the end of file
}

std::vector<std::filesystem::path> list_alloy_files(const std::filesystem::path& dir,
                                                    std::vector<std::string>& warnings) {
  return core::list_directory(
      dir, core::Missing::error,
      [](const std::filesystem::path& path, const std::filesystem::file_status&) {
        // The name alone decides; the file status is ignored.
        return has_alloy_extension(path);
      },
      warnings);
}

// Takes the direct blocks only, not those nested in them. The pointers lead into `body` and hold
// only while it is alive and unchanged.
std::vector<const AlloyBlock*> alloy_body_blocks(const AlloyBody& body) {
  std::vector<const AlloyBlock*> out;
  for (const AlloyStatement& statement : body) {
    if (const AlloyBlock* block = statement.block()) out.push_back(block);
  }
  return out;
}

std::vector<const AlloyBlock*> alloy_labelled_blocks(const AlloyBody& body) {
  std::vector<const AlloyBlock*> out;
  for (const AlloyStatement& statement : body) {
    const AlloyBlock* block = statement.block();
    if (block != nullptr && block->label) out.push_back(block);
  }
  return out;
}

std::string alloy_block_name(const AlloyBlock& block) {
  std::string out;
  for (const std::string& segment : block.name) {
    if (!out.empty()) out += '.';
    out += segment;
  }
  return out;
}

// The label follows as one more segment: foo.bar "x" gives foo.bar.x.
std::string alloy_block_display_name(const AlloyBlock& block) {
  std::string out = alloy_block_name(block);
  if (block.label) {
    out += '.';
    out += *block.label;
  }
  return out;
}

// Looks at the block's own statements, not at nested blocks, and the first of several equal names
// wins. The pointer leads into `block`.
const AlloyExpr* find_alloy_attribute(const AlloyBlock& block, std::string_view name) {
  for (const AlloyStatement& statement : block.body) {
    const AlloyAttribute* attribute = statement.attribute();
    if (attribute != nullptr && attribute->name == name) return &attribute->value;
  }
  return nullptr;
}

// Adds to `out` without clearing it; the parser's parse_collection() relies on this to gather the
// references of several values.
void alloy_expr_references(const AlloyExpr& expr, std::vector<AlloyPath>& out) {
  expr_references(expr, out, 0);
}

void alloy_statements_references(const AlloyBody& body, std::vector<AlloyPath>& out) {
  statements_references(body, out, 0);
}

std::vector<AlloyPath> alloy_block_references(const AlloyBlock& block) {
  std::vector<AlloyPath> out;
  // Starts at level 1 because the statements already lie inside one block, which gives the same
  // limit as a walk from the top level.
  statements_references(block.body, out, 1);
  return out;
}

void append_sanitized_label(std::string_view text, std::string& out) {
  for (std::size_t i = 0; i < text.size();) {
    const core::Utf8Char c = core::decode_utf8(text, i);
    // Steps by whole characters, so a multi-byte one gives a single underscore: "Größe-1" becomes
    // "gr__e_1". The minimum of 1 keeps the loop moving if a decoded length is 0. Different texts
    // can end up equal, such as "a-b" and "a.b".
    i += std::max<std::size_t>(c.length, 1);
    if (c.code >= 'A' && c.code <= 'Z') {
      out += static_cast<char>(c.code - 'A' + 'a');
    } else if ((c.code >= 'a' && c.code <= 'z') || (c.code >= '0' && c.code <= '9') || c.code == '_') {
      out += static_cast<char>(c.code);
    } else {
      out += '_';
    }
  }
}

}  // namespace hv::alloy
