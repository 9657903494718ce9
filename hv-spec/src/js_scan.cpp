/*
 * Finds the top-level imports of a JavaScript module, and rejects its exports, without parsing the
 * whole language. The text is first cut into tokens that carry their byte range, line and brace
 * depth; strings, comments, regular expressions and templates are recognised there so that words
 * inside them are not mistaken for statements. A lexical error ends the work at once with that
 * single error. Otherwise a walk over the tokens tracks nesting, reads import statements and
 * gathers errors as it goes, and one error is enough to empty the returned scan.
 */
#include "hv/spec/js_scan.hpp"

#include <optional>
#include <utility>

#include "hv/core/kinds.hpp"
#include "hv/core/text.hpp"

namespace hv::spec {

namespace {

// `start` and `end` are byte offsets with `end` exclusive. Numbers, regular expressions and
// template pieces are Other with empty text. In `{a}` at top level the depths are 0, 1, 1, since a
// closing brace still counts as inside.
struct JsToken {
  enum class Kind : std::uint8_t { Identifier, String, Punctuator, Other };
  Kind kind = Kind::Other;
  std::string text;        // Identifier: the word; String: the value; Punctuator: its characters
  std::size_t start = 0;
  std::size_t end = 0;
  std::size_t depth = 0;   // brace depth before the token
  std::uint32_t line = 0;
};

bool is_ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
// Beyond ASCII only: the ASCII letters and digits are told apart by the callers.
bool is_alphabetic(char32_t c) { return c >= 0x80 && core::is_alphabetic(c); }
bool is_numeric(char32_t c) { return c >= 0x80 && core::is_numeric(c); }
using core::is_white_space;
bool is_identifier_start(char32_t c) { return is_ascii_letter(c) || c == '$' || c == '_' || is_alphabetic(c); }
bool is_identifier_part(char32_t c) {
  return is_ascii_letter(c) || is_ascii_digit(c) || c == '_' || c == '$' || is_alphabetic(c) || is_numeric(c);
}
// Letters are included so that 0xFF, 1e5 and 10n are single tokens. A sign is not, so 1e+5 becomes
// three tokens, which makes no difference to the import walk.
bool is_number_part(char32_t c) {
  return is_ascii_letter(c) || is_ascii_digit(c) || c == '_' || c == '.' || is_alphabetic(c) || is_numeric(c);
}

// Words after which a "/" starts a regular expression rather than a division.
bool is_regex_keyword(std::string_view word) {
  for (std::string_view keyword : {"do", "in", "of", "new", "case", "else", "void", "throw", "return", "typeof",
                                   "delete", "default"}) {
    if (word == keyword) return true;
  }
  return false;
}

// Holds a view of the text, which must outlive it, and keeps its position and any error between
// calls, so an instance serves for one run.
class Tokenizer {
 public:
  explicit Tokenizer(std::string_view text) : s_(text) {}

  // The tokens, or the first error.
  std::optional<JsModuleError> run(std::vector<JsToken>& tokens) {
    while (pos_ < s_.size() && !error_) {
      const char32_t c = peek();
      if (c == '\n') {
        advance_line();
        ++pos_;
      } else if (is_white_space(c)) {
        pos_ += width();
      } else if (c == '"' || c == '\'') {
        string_literal(tokens);
      } else if (c == '/' && peek(1) == '*') {
        // Both comment forms must be tested before the regular expression, which could otherwise
        // claim their opening slash.
        block_comment();
      } else if (c == '/' && peek(1) == '/') {
        while (pos_ < s_.size() && s_[pos_] != '\n') ++pos_;
      } else if (c == '/' && regex_allowed(tokens)) {
        regular_expression(tokens);
      } else if (c == '`' || (c == '}' && !templates_.empty() && templates_.back() == depth_)) {
        // A `}` resumes a template only at the brace depth where its "${" was opened. In `${ {x:1}
        // }` the inner brace raises the depth to 1, so the first `}` is plain punctuation and the
        // second ends the substitution.
        template_piece(tokens);
      } else if (is_identifier_start(c)) {
        word(tokens, JsToken::Kind::Identifier, is_identifier_part);
      } else if (is_ascii_digit(c) || (c == '.' && is_ascii_digit(peek(1)))) {
        word(tokens, JsToken::Kind::Other, is_number_part);
      } else {
        punctuator(tokens);
      }
    }
    return error_;
  }

 private:
  // The character at pos_ + `ahead` bytes (0 past the end); only ASCII is looked ahead at.
  char32_t peek(std::size_t ahead = 0) const {
    const std::size_t at = pos_ + ahead;
    if (at >= s_.size()) return 0;
    const auto byte = static_cast<unsigned char>(s_[at]);
    if (byte < 0x80) return byte;
    return core::decode_utf8(s_, at).code;
  }
  // Needs pos_ inside the text. The minimum of 1 keeps the loops moving forward even if decoding
  // reports a length of 0.
  std::size_t width() const {
    if (static_cast<unsigned char>(s_[pos_]) < 0x80) return 1;
    return std::max<std::size_t>(1, core::decode_utf8(s_, pos_).length);
  }
  void advance_line() {
    if (line_ < UINT32_MAX) ++line_;
  }
  // Only records the error; the caller must return straight after it, and the loop in run() then
  // stops.
  void fail(std::string message, std::uint32_t line) { error_ = js_module_error(std::move(message), line); }

  // The end of the token is taken from pos_, so call this after consuming it. The line is passed
  // in because strings and templates can span several.
  void push(std::vector<JsToken>& tokens, JsToken::Kind kind, std::string text, std::size_t start,
            std::size_t depth, std::uint32_t line) {
    tokens.push_back(JsToken{kind, std::move(text), start, pos_, depth, line});
  }

  void string_literal(std::vector<JsToken>& tokens) {
    const std::size_t start = pos_;
    const std::uint32_t line = line_;
    const char quote = s_[pos_++];
    std::string value;
    while (true) {
      if (pos_ >= s_.size()) return fail("unterminated string", line);
      const char c = s_[pos_];
      if (c == quote) {
        ++pos_;
        break;
      }
      if (c == '\n') return fail("unterminated string", line_);
      if (c != '\\') {
        // Copying byte by byte keeps UTF-8 intact, because no byte of a multi-byte character
        // equals a quote, newline or backslash.
        value.push_back(c);
        ++pos_;
        continue;
      }
      if (++pos_ >= s_.size()) return fail("unterminated string", line);
      const char e = s_[pos_];
      // A backslash before a newline continues the string and adds nothing to the value, but the
      // line still has to be counted.
      if (e == '\n') {
        advance_line();
        ++pos_;
      } else if (e == 'n' || e == 'r' || e == 't') {
        value.push_back(e == 'n' ? '\n' : e == 'r' ? '\r' : '\t');
        ++pos_;
      } else {
        const std::size_t n = width();
        value.append(s_.substr(pos_, n));
        pos_ += n;
      }
    }
    push(tokens, JsToken::Kind::String, std::move(value), start, depth_, line);
  }

  void block_comment() {
    pos_ += 2;
    while (pos_ < s_.size()) {
      if (s_[pos_] == '*' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '/') {
        pos_ += 2;
        return;
      }
      if (s_[pos_] == '\n') advance_line();
      ++pos_;
    }
    fail("unterminated block comment", line_);
  }

  // Decides from the previous token alone: after a value, such as a name, number or closing
  // bracket, a slash divides; after an operator, a listed keyword or nothing at all it opens a
  // regular expression. Comments leave no token, so they do not affect this.
  static bool regex_allowed(const std::vector<JsToken>& tokens) {
    if (tokens.empty()) return true;
    const JsToken& last = tokens.back();
    switch (last.kind) {
      case JsToken::Kind::Identifier:
        return is_regex_keyword(last.text);
      case JsToken::Kind::Punctuator:
        return last.text != ")" && last.text != "]" && last.text != "}";
      default:
        return false;
    }
  }

  void regular_expression(std::vector<JsToken>& tokens) {
    const std::size_t start = pos_;
    ++pos_;
    // A slash inside brackets does not end the expression: in `/[/]/` the second slash is skipped
    // and the third closes it.
    bool in_class = false;
    while (true) {
      if (pos_ >= s_.size() || s_[pos_] == '\n') return fail("unterminated regular expression", line_);
      const char c = s_[pos_];
      if (c == '\\') {
        ++pos_;
        if (pos_ >= s_.size() || s_[pos_] == '\n') return fail("unterminated regular expression", line_);
        // Steps over the escaped character whole, so `\/` does not close the expression and `\[`
        // does not open a class.
        pos_ += width();
        continue;
      }
      ++pos_;
      if (c == '[') {
        in_class = true;
      } else if (c == ']') {
        in_class = false;
      } else if (c == '/' && !in_class) {
        break;
      }
    }
    // Takes the flags as well, otherwise the g of `/x/g` would become an identifier of its own.
    while (pos_ < s_.size()) {
      const char32_t c = peek();
      if (!(is_ascii_letter(c) || is_ascii_digit(c) || is_alphabetic(c) || is_numeric(c))) break;
      pos_ += width();
    }
    push(tokens, JsToken::Kind::Other, {}, start, depth_, line_);
  }

  // From a backtick, or from the `}` that ends a substitution, to the closing backtick or
  // the next "${".
  void template_piece(std::vector<JsToken>& tokens) {
    const std::size_t start = pos_;
    const std::uint32_t line = line_;
    const std::size_t depth = depth_;
    // Popped before the scan goes on, so substitutions that follow one another in a template do
    // not add up towards the nesting limit.
    if (s_[pos_] == '}') templates_.pop_back();
    ++pos_;
    while (true) {
      if (pos_ >= s_.size()) return fail("unterminated template literal", line);
      const char c = s_[pos_];
      if (c == '\\') {
        ++pos_;
        if (pos_ >= s_.size()) return fail("unterminated template literal", line);
        if (s_[pos_] == '\n') advance_line();
        pos_ += width();
      } else if (c == '`') {
        ++pos_;
        break;
      } else if (c == '$' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '{') {
        pos_ += 2;
        if (templates_.size() >= kMaxJsTemplateNesting) {
          return fail("template literals nested deeper than " + std::to_string(kMaxJsTemplateNesting), line_);
        }
        // Neither "${" nor its closing brace changes depth_; the saved value is what lets run()
        // recognise that brace.
        templates_.push_back(depth_);
        break;
      } else {
        if (c == '\n') advance_line();
        ++pos_;
      }
    }
    push(tokens, JsToken::Kind::Other, {}, start, depth, line);
  }

  // The first character is taken without asking `continues`, as run() has already chosen the token
  // kind by it.
  void word(std::vector<JsToken>& tokens, JsToken::Kind kind, bool (*continues)(char32_t)) {
    const std::size_t start = pos_;
    pos_ += width();
    while (pos_ < s_.size() && continues(peek())) pos_ += width();
    push(tokens, kind, kind == JsToken::Kind::Identifier ? std::string(s_.substr(start, pos_ - start)) : std::string(),
         start, depth_, line_);
  }

  void punctuator(std::vector<JsToken>& tokens) {
    const std::size_t start = pos_;
    const std::size_t depth = depth_;
    std::size_t n = width();
    if (s_.substr(pos_).starts_with("...")) {
      // Apart from "..." and "?.", punctuation is cut into single characters, so `=>` gives two
      // tokens. The digit test keeps `a?.5:b` a conditional with the number .5.
      n = 3;
    } else if (s_[pos_] == '?' && peek(1) == '.' && !is_ascii_digit(peek(2))) {
      n = 2;
    } else if (s_[pos_] == '{') {
      ++depth_;
    } else if (s_[pos_] == '}' && depth_ > 0) {
      // A stray closing brace leaves the depth at 0 instead of wrapping round.
      --depth_;
    }
    pos_ += n;
    push(tokens, JsToken::Kind::Punctuator, std::string(s_.substr(start, n)), start, depth, line_);
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  std::uint32_t line_ = 1;
  std::size_t depth_ = 0;
  std::vector<std::size_t> templates_;  // brace depth at each open "${"
  std::optional<JsModuleError> error_;
};

// Accepts nullptr, so lookups past either end of the token list simply do not match.
bool is_punct(const JsToken* token, std::string_view text) {
  return token != nullptr && token->kind == JsToken::Kind::Punctuator && token->text == text;
}
bool is_word(const JsToken* token, std::string_view text) {
  return token != nullptr && token->kind == JsToken::Kind::Identifier && token->text == text;
}

// Refers to the token vector, which must outlive it, and run() moves the result out, so it can be
// run once.
class Walker {
 public:
  explicit Walker(const std::vector<JsToken>& tokens) : t_(tokens) {}

  JsScanResult run() {
    std::size_t paren = 0;
    std::size_t bracket = 0;
    std::size_t i = 0;
    while (i < t_.size()) {
      const JsToken& token = t_[i];
      // For the first token i - 1 wraps to the largest size_t, which at() answers with nullptr.
      const JsToken* prev = at(i - 1);
      const JsToken* next = at(i + 1);
      // A word after a dot is a property name, as in `a.import`, and does not start a statement.
      const bool nested = token.depth != 0 || paren != 0 || bracket != 0 || is_punct(prev, ".") || is_punct(prev, "?.");
      bool statement_start = !nested;
      if (is_punct(next, ":") && prev != nullptr && prev->kind == JsToken::Kind::Punctuator && prev->text != "..." &&
          prev->text != "?.") {
        statement_start = !nested && prev->text != "{" && prev->text != ",";
      }
      // `import(...)` and `import.meta` are expressions and are passed over like other tokens.
      if (statement_start && is_word(&token, "import") && !is_punct(next, "(") && !is_punct(next, ".")) {
        std::size_t after = i + 1;
        if (auto message = import_statement(i, after)) {
          result_.errors.push_back(js_module_error(std::move(*message), token.line));
          // Moves past the word alone, so that later statements are still examined and their
          // errors reported too.
          ++i;
        } else {
          i = after;
        }
        continue;
      }
      if (statement_start && is_word(&token, "export")) {
        result_.errors.push_back(JsModuleError{JsModuleError::Kind::ExportNotAllowed, {}, token.line});
        ++i;
        continue;
      }
      if (is_punct(&token, "(")) ++paren;
      if (is_punct(&token, ")") && paren > 0) --paren;
      if (is_punct(&token, "[")) ++bracket;
      if (is_punct(&token, "]") && bracket > 0) --bracket;
      ++i;
    }
    if (!result_.errors.empty()) result_.scan = {};
    return std::move(result_);
  }

 private:
  const JsToken* at(std::size_t i) const { return i < t_.size() ? &t_[i] : nullptr; }

  // The statement whose `import` is token `i`; on success `after` is the index past it.
  std::optional<std::string> import_statement(std::size_t i, std::size_t& after) {
    JsImport record;
    record.start = t_[i].start;
    record.line = t_[i].line;
    std::size_t j = i + 1;
    const JsToken* first = at(j);
    if (first != nullptr && first->kind == JsToken::Kind::String) {
      record.module = first->text;
      record.end = first->end;
      ++j;
    } else {
      if (first != nullptr && first->kind == JsToken::Kind::Identifier) {
        record.bindings.push_back({JsImportBinding::Kind::Default, {}, first->text});
        ++j;
        if (is_punct(at(j), ",")) {
          ++j;
          if (auto message = bindings(j, record.bindings)) return message;
        }
      } else if (auto message = bindings(j, record.bindings)) {
        return message;
      }
      if (!is_word(at(j), "from")) return "expected 'from' in import statement";
      ++j;
      const JsToken* module = at(j);
      if (module == nullptr || module->kind != JsToken::Kind::String) return "expected module name string after 'from'";
      record.module = module->text;
      record.end = module->end;
      ++j;
    }
    // The range takes in the semicolon if there is one: `import "m";` at offset 0 ends at 11, and
    // at 10 without it.
    if (is_punct(at(j), ";")) record.end = t_[j++].end;
    // An invalid module name is added to the errors but does not fail the statement, so the walk
    // continues after it.
    record_import_module(record.module, record.line, seen_, result_.scan.modules, result_.errors);
    result_.scan.imports.push_back(std::move(record));
    after = j;
    return std::nullopt;
  }

  // `{ a, b as c }`, `* as ns`, from token `j` (advanced past them).
  std::optional<std::string> bindings(std::size_t& j, std::vector<JsImportBinding>& out) {
    if (is_punct(at(j), "{")) {
      ++j;
      while (true) {
        // Testing for the brace at the top of each round allows `{}` and a trailing comma.
        if (is_punct(at(j), "}")) {
          ++j;
          return std::nullopt;
        }
        const JsToken* name = at(j);
        if (name == nullptr || name->kind != JsToken::Kind::Identifier) return "expected exported name in import { ... }";
        ++j;
        // Without `as` the local name equals the exported one. `{ a, default as d }` gives a as a
        // and default as d, keywords being ordinary identifiers here.
        std::string local = name->text;
        if (is_word(at(j), "as")) {
          ++j;
          const JsToken* alias = at(j);
          if (alias == nullptr || alias->kind != JsToken::Kind::Identifier) return "expected local identifier after 'as'";
          local = alias->text;
          ++j;
        }
        out.push_back({JsImportBinding::Kind::Named, name->text, std::move(local)});
        if (is_punct(at(j), ",")) {
          ++j;
        } else if (!is_punct(at(j), "}")) {
          return "expected ',' or '}' in import { ... }";
        }
      }
    }
    if (is_punct(at(j), "*")) {
      ++j;
      if (!is_word(at(j), "as")) return "expected 'as' after '*' in import statement";
      ++j;
      const JsToken* name = at(j);
      if (name == nullptr || name->kind != JsToken::Kind::Identifier) return "expected identifier after '* as'";
      out.push_back({JsImportBinding::Kind::Namespace, {}, name->text});
      ++j;
      return std::nullopt;
    }
    return "expected import bindings ({ ... }, * as ns, or default identifier)";
  }

  const std::vector<JsToken>& t_;
  JsScanResult result_;
  // Kept across statements, so a module imported twice is listed once in `modules` while both
  // statements stay in `imports`.
  std::set<std::string> seen_;
};

}  // namespace

JsModuleError js_module_error(std::string message, std::uint32_t line) {
  return JsModuleError{JsModuleError::Kind::Syntax, std::move(message), line};
}

// Adds to `modules` in order of first appearance. `seen` must be the same set across calls for one
// module list. Invalid names never enter it, so each occurrence is reported.
void record_import_module(std::string_view name, std::uint32_t line, std::set<std::string>& seen,
                          std::vector<std::string>& modules, std::vector<JsModuleError>& errors) {
  if (!core::is_valid_object_name(core::SpecKind::TestModule, name)) {
    errors.push_back(JsModuleError{JsModuleError::Kind::InvalidModuleName, std::string(name), line});
    return;
  }
  if (seen.insert(std::string(name)).second) modules.emplace_back(name);
}

JsScanResult scan_js_module(std::string_view script) {
  std::vector<JsToken> tokens;
  // The walk needs the complete token list, so it is skipped when tokenizing fails.
  if (auto error = Tokenizer(script).run(tokens)) {
    JsScanResult result;
    result.errors.push_back(std::move(*error));
    return result;
  }
  return Walker(tokens).run();
}

}  // namespace hv::spec
