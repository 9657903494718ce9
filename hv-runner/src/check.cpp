/*
 * Checks a test script without running it and returns diagnostics that name the line where one is
 * known. The script goes through syntax_check_script first; when that accepts it, the lexer turns
 * it into a flat token vector and the scanner walks the vector once, judging each word by the
 * tokens around it. No syntax tree is built: nesting is recovered by counting brackets, so the
 * helpers take the token vector and the index of an opening bracket. The step table decides which
 * app.NAME calls exist, on which platform, and which of their arguments are selectors.
 */
#include "hv/runner/check.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <map>
#include <set>

#include "hv/core/text.hpp"
#include "hv/runner/engine.hpp"
#include "unicode_text.hpp"

namespace hv::runner {

namespace {

constexpr std::string_view kScriptCode = "test.script";
constexpr std::string_view kShellKeyCode = "test.desktop_shell_key";
// Inclusive limit: an array of 8 selectors passes, one of 9 is reported.
constexpr std::size_t kMaxSelectors = 8;

// Reported only when followed by "." or "(" and not declared earlier in the script, so a variable
// or object key with such a name can pass.
constexpr std::array<std::string_view, 6> kOtherToolGlobals = {"cy", "page", "driver",
                                                               "browser", "puppeteer",
                                                               "playwright"};
// Here a bare mention is enough for a message, without a call or member access; object keys and
// member names are let through.
constexpr std::array<std::string_view, 23> kMissingGlobals = {
    "fetch",          "XMLHttpRequest", "WebSocket",     "EventSource", "setTimeout",
    "setInterval",    "setImmediate",   "clearTimeout",  "clearInterval", "queueMicrotask",
    "Worker",         "SharedArrayBuffer", "Atomics",    "WebAssembly", "eval",
    "Function",       "globalThis",     "require",       "process",     "Deno",
    "Bun",            "std",            "os"};
// After one of these words a value must follow, so a slash starts a regular expression: "return
// /a/" against "total / 2".
constexpr std::array<std::string_view, 11> kRegexKeywords = {
    "do", "in", "of", "new", "case", "else", "void", "throw", "return", "typeof", "delete"};
// Object keys reported inside a selector in desktop tests; kDesktopSelectorKeys is the counterpart
// for browser tests.
constexpr std::array<std::string_view, 4> kBrowserSelectorKeys = {"css", "xpath", "pierce",
                                                                  "frame"};
constexpr std::array<std::string_view, 4> kDesktopSelectorKeys = {"automationId", "className",
                                                                  "ocr", "window"};
// Keys that make app.waitFor wait for something other than an element. They are looked for only in
// the outer object, not in the elements of a selector array.
constexpr std::array<std::string_view, 5> kBrowserWaitTargets = {"url", "page", "dialog",
                                                                 "response", "download"};
constexpr std::array<std::string_view, 3> kClickButtons = {"left", "right", "middle"};
// Lower case, because shell_key_reason lower-cases each part of a key combination before it
// compares. The same holds for kControlNames.
constexpr std::array<std::string_view, 4> kShellKeys = {"os", "win", "meta", "super"};
constexpr std::array<std::string_view, 3> kControlNames = {"control", "ctrl", "controlormeta"};

template <std::size_t N>
bool among(const std::array<std::string_view, N>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

bool contains(const std::vector<std::string>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

std::string line_prefix(std::uint32_t line) { return "line " + std::to_string(line) + ": "; }

// ---------------------------------------------------------------------------------------
// Lexer

bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_alnum(char32_t c) { return is_ascii_alpha(c) || is_ascii_digit(c); }

// Turns the script into Word, Str, Punct and Other tokens. Numbers, regular expressions and
// template pieces become Other with empty text, since the rules need to know only that a literal
// stands there. Comments and white space leave no token.
class Lexer {
 public:
  // Working on code points rather than bytes lets one index step mean one character, also in names
  // and strings with non-ASCII letters.
  explicit Lexer(std::string_view script) : cs_(decode_code_points(script)) {}

  std::variant<std::vector<ScriptToken>, ScriptLexError> run() {
    const std::size_t n = cs_.size();
    // Each branch must move i_ forward or set error_; otherwise this loop would not end.
    while (i_ < n && !error_) {
      const char32_t c = cs_[i_];
      if (c == '\n') {
        // The line count is kept here and in the methods that read across line breaks; each of
        // those has to bring line_ up to date itself.
        ++line_;
        ++i_;
      } else if (is_white_space(c)) {
        ++i_;
      } else if (c == '"' || c == '\'') {
        string_literal(c);
      } else if (c == '/' && i_ + 1 < n && cs_[i_ + 1] == '*') {
        block_comment();
      } else if (c == '/' && i_ + 1 < n && cs_[i_ + 1] == '/') {
        while (i_ < n && cs_[i_] != '\n') ++i_;
      } else if (c == '/' && regex_allowed()) {
        // Comments have been ruled out by the two branches above. Were this test first, "//" at
        // the start of an expression would be read as an empty regular expression.
        regex_literal();
      } else if (c == '`') {
        template_piece(i_ + 1);
      } else if (c == '}' && !substitutions_.empty() && substitutions_.back() == depth_) {
        // This brace closes a "${" because the depth is back to what it was there. In `a${ {b:1}.b
        // }c` the stack holds 0; the first "}" comes at depth 1 and is ordinary punctuation, the
        // second comes at depth 0 and resumes the template.
        substitutions_.pop_back();
        template_piece(i_ + 1);
      } else if (is_ascii_alpha(c) || c == '$' || c == '_' || (c > 0xA9 && is_alphabetic(c))) {
        std::size_t start = i_++;
        while (i_ < n && (is_ascii_alnum(cs_[i_]) || cs_[i_] == '$' || cs_[i_] == '_' ||
                          is_alphanumeric(cs_[i_]))) {
          ++i_;
        }
        push(TokenKind::Word, encode(start, i_), line_);
      } else if (is_ascii_digit(c) || (c == '.' && i_ + 1 < n && is_ascii_digit(cs_[i_ + 1]))) {
        // Takes prefixes, separators, suffixes and the decimal point in one go, so 0x1F, 1_000,
        // 10n and 1.5 are one token each.
        ++i_;
        while (i_ < n && (is_ascii_alnum(cs_[i_]) || is_alphanumeric(cs_[i_]) || cs_[i_] == '_' ||
                          cs_[i_] == '.')) {
          ++i_;
        }
        push(TokenKind::Other, "", line_);
      } else if (c == '?' && i_ + 1 < n && cs_[i_ + 1] == '.' &&
                 !(i_ + 2 < n && is_ascii_digit(cs_[i_ + 2]))) {
        // A digit after "?." means a conditional with a fraction, as in "a?.5:1"; that case falls
        // through and gives "?" and then the number.
        push(TokenKind::Punct, "?.", line_);
        i_ += 2;
      } else {
        // Only braces are counted, since only "}" can be mistaken for the end of a substitution.
        // The test for zero keeps a stray "}" from wrapping the unsigned depth around.
        if (c == '{') ++depth_;
        if (c == '}' && depth_ > 0) --depth_;
        // Operators come out one character at a time: "=>" is "=" and ">". The optional chaining
        // mark above is the one exception.
        push(TokenKind::Punct, encode(i_, i_ + 1), line_);
        ++i_;
      }
    }
    // An error wins over the tokens gathered so far; callers get one or the other.
    if (error_) return *error_;
    // The tokens are moved out, so a Lexer object serves for one run.
    return std::move(tokens_);
  }

 private:
  std::vector<char32_t> cs_;
  std::size_t i_ = 0;
  std::uint32_t line_ = 1;
  // Open "{" tokens at the cursor. The braces of "${" and its end are not included.
  std::size_t depth_ = 0;
  std::vector<std::size_t> substitutions_;  // brace depth at each open "${"
  std::vector<ScriptToken> tokens_;
  std::optional<ScriptLexError> error_;

  void push(TokenKind kind, std::string text, std::uint32_t line) {
    tokens_.push_back(ScriptToken{kind, std::move(text), line});
  }

  std::string encode(std::size_t from, std::size_t to) const {
    std::string out;
    for (std::size_t k = from; k < to; ++k) core::append_utf8(out, cs_[k]);
    return out;
  }

  // Decides whether a slash starts a regular expression from the last token alone. After an
  // operator or an opening bracket a value is expected, as in "x = /a/"; after a closing bracket,
  // a name or a literal the slash divides, as in "(a) / 2".
  bool regex_allowed() const {
    if (tokens_.empty()) return true;
    const ScriptToken& last = tokens_.back();
    if (last.kind == TokenKind::Punct) {
      return last.text != ")" && last.text != "]" && last.text != "}";
    }
    if (last.kind == TokenKind::Word) return among(kRegexKeywords, last.text);
    return false;
  }

  // Reads up to the matching quote and keeps the text with its escapes resolved, because
  // selectors, file names and keys are compared by it later. Reaching the end of the script closes
  // the string as well.
  void string_literal(char32_t quote) {
    const std::size_t n = cs_.size();
    std::uint32_t l = line_;
    std::string text;
    std::size_t j = i_ + 1;
    while (true) {
      if (j >= n || cs_[j] == quote) {
        // The token gets the line where the string begins, so it must be pushed before line_ takes
        // over the line where it ends.
        push(TokenKind::Str, std::move(text), line_);
        line_ = l;
        // Steps over the closing quote, but not past the end when there is none.
        i_ = j < n ? j + 1 : j;
        return;
      }
      const char32_t ch = cs_[j];
      if (ch == '\n') {
        // A raw line break may not stand in a quoted string. The message names the line being
        // read, which after continued lines is not the one with the opening quote.
        error_ = ScriptLexError{l, "unterminated string"};
        return;
      }
      if (ch == '\\') {
        if (j + 1 >= n) {
          // A backslash as the very last character has nothing to escape and is kept as it is.
          text += '\\';
          ++j;
          continue;
        }
        const char32_t next = cs_[j + 1];
        if (next == '\n') {
          // A backslash before a line break continues the string: it adds nothing to the text but
          // still counts as a line.
          ++l;
        } else if (next == 'n') {
          text += '\n';
        } else if (next == 't') {
          text += '\t';
        } else {
          // The character stands for itself, which covers escaped quotes and the escaped
          // backslash.
          core::append_utf8(text, next);
        }
        j += 2;
        continue;
      }
      core::append_utf8(text, ch);
      ++j;
    }
  }

  void block_comment() {
    const std::size_t n = cs_.size();
    std::size_t j = i_ + 2;
    while (j < n && !(cs_[j] == '*' && j + 1 < n && cs_[j + 1] == '/')) {
      if (cs_[j] == '\n') ++line_;
      ++j;
    }
    // A comment that is not closed swallows the rest of the script without an error.
    i_ = j < n ? j + 2 : n;
  }

  // Finds the closing slash and the flags after it. In "/[/]x/g" the slash inside the brackets is
  // skipped, the one after x ends the pattern, and g is taken as a flag.
  void regex_literal() {
    const std::size_t n = cs_.size();
    std::size_t j = i_ + 1;
    bool in_class = false;
    while (j < n) {
      const char32_t ch = cs_[j];
      if (ch == '\\') {
        // Skips the escaped character too, so "\/" does not end the pattern and "\[" does not open
        // a class.
        j += 2;
        continue;
      }
      if (ch == '\n') {
        error_ = ScriptLexError{line_, "unterminated regular expression"};
        return;
      }
      if (ch == '[') {
        in_class = true;
      } else if (ch == ']') {
        in_class = false;
      } else if (ch == '/' && !in_class) {
        break;
      }
      ++j;
    }
    if (j < n) {
      ++j;  // the closing "/"
      while (j < n && (is_ascii_alnum(cs_[j]) || is_alphanumeric(cs_[j]))) ++j;
    }
    // An escape at the end of the script can carry j one past the end, hence the limit.
    i_ = std::min(j, n);
    push(TokenKind::Other, "", line_);
  }

  // One piece of a template literal, from position j up to its closing backquote or the
  // next "${".
  void template_piece(std::size_t j) {
    const std::size_t n = cs_.size();
    // The token and an error both name the line where the piece starts; l runs ahead and is stored
    // only once the piece is done.
    const std::uint32_t piece_line = line_;
    std::uint32_t l = line_;
    while (true) {
      if (j >= n) {
        error_ = ScriptLexError{piece_line, "unterminated template literal"};
        return;
      }
      const char32_t ch = cs_[j];
      if (ch == '\n') {
        ++l;
        ++j;
      } else if (ch == '\\') {
        // Skipping two characters keeps an escaped backquote or "$" from ending the piece. An
        // escaped line break would be skipped with them, so it is counted first.
        if (j + 1 < n && cs_[j + 1] == '\n') ++l;
        j += 2;
      } else if (ch == '$' && j + 1 < n && cs_[j + 1] == '{') {
        // Records the depth outside the expression. Control then returns to run(), which lexes the
        // expression as normal tokens, so calls inside a template are checked like others.
        substitutions_.push_back(depth_);
        push(TokenKind::Other, "", piece_line);
        line_ = l;
        i_ = j + 2;
        return;
      } else if (ch == '`') {
        push(TokenKind::Other, "", piece_line);
        line_ = l;
        i_ = j + 1;
        return;
      } else {
        ++j;
      }
    }
  }
};

// ---------------------------------------------------------------------------------------
// Token helpers

bool is_punct(const std::vector<ScriptToken>& t, std::size_t i, std::string_view text) {
  // The bounds test lets callers look several tokens ahead without one of their own. Comparing the
  // kind keeps a string whose text is "(" from passing as a bracket.
  return i < t.size() && t[i].kind == TokenKind::Punct && t[i].text == text;
}

bool is_kind(const std::vector<ScriptToken>& t, std::size_t i, TokenKind kind) {
  return i < t.size() && t[i].kind == kind;
}

bool is_opening(const ScriptToken& tok) {
  // Template substitutions leave no bracket tokens, so they do not disturb the counting that
  // builds on this and is_closing.
  return tok.kind == TokenKind::Punct && (tok.text == "(" || tok.text == "[" || tok.text == "{");
}

bool is_closing(const ScriptToken& tok) {
  return tok.kind == TokenKind::Punct && (tok.text == ")" || tok.text == "]" || tok.text == "}");
}

bool is_key_like(const ScriptToken& tok) {
  // Keys may be bare or quoted: { role: … } and { "role": … } are treated alike.
  return tok.kind == TokenKind::Word || tok.kind == TokenKind::Str;
}

// ---------------------------------------------------------------------------------------
// Scan

class Scanner {
 public:
  // Keeps references only, so the tokens and options must outlive the scanner.
  Scanner(const std::vector<ScriptToken>& tokens, const ScriptCheckOptions& options)
      : t_(tokens), options_(options) {
    // First declaration of each name, for "declared before" look-ups in one pass.
    for (std::size_t p = 0; p + 1 < t_.size(); ++p) {
      if (t_[p].kind != TokenKind::Word || t_[p + 1].kind != TokenKind::Word) continue;
      const std::string& kw = t_[p].text;
      if (kw == "const" || kw == "let" || kw == "var") {
        // try_emplace keeps the first position, as p only grows. For "const page = 1; page.x" it
        // stores 0, and the later use at token 5 counts as declared.
        first_variable_.try_emplace(t_[p + 1].text, p);
        first_binding_.try_emplace(t_[p + 1].text, p);
      } else if (kw == "function") {
        first_binding_.try_emplace(t_[p + 1].text, p);
      }
    }
  }

  void run() {
    for (std::size_t i = 0; i < t_.size(); ++i) {
      if (t_[i].kind != TokenKind::Word) continue;
      // A word after a dot is a member name, not a global: "x.fetch" says nothing about fetch.
      if (i > 0 && (is_punct(t_, i - 1, ".") || is_punct(t_, i - 1, "?."))) continue;
      word(i);
    }
  }

  // Both lists are results, filled by run() in token order. They stay apart because each gets its
  // own diagnostic code.
  std::vector<std::string> messages;
  std::vector<std::string> shell_messages;

 private:
  const std::vector<ScriptToken>& t_;
  const ScriptCheckOptions& options_;
  std::map<std::string, std::size_t> first_variable_;  // const, let, var
  std::map<std::string, std::size_t> first_binding_;   // those and function

  // Goes by token order, not by scope: a declaration anywhere earlier in the script counts.
  bool declared_before(std::size_t i, const std::map<std::string, std::size_t>& first) const {
    auto it = first.find(t_[i].text);
    return it != first.end() && it->second < i;
  }

  bool in_key_position(std::size_t i) const {
    // Asking for "{" or "," in front separates the key in "{ fetch: 1 }" from the middle of a
    // conditional, "a ? fetch : b", which also has a colon behind it.
    return is_punct(t_, i + 1, ":") && i > 0 &&
           (is_punct(t_, i - 1, "{") || is_punct(t_, i - 1, ","));
  }

  void add(std::uint32_t line, const std::string& text) {
    messages.push_back(line_prefix(line) + text);
  }

  void word(std::size_t i) {
    const std::string& w = t_[i].text;
    const std::uint32_t line = t_[i].line;
    if (among(kOtherToolGlobals, w)) {
      if ((is_punct(t_, i + 1, ".") || is_punct(t_, i + 1, "(")) &&
          !declared_before(i, first_variable_)) {
        add(line, w + " is not defined: test scripts use the test API, app.* (app.click({ role: "
                      "\"button\", name: \"…\" }); see /catalog/test/api.d.ts)");
      }
    } else if (w == "async" || w == "await") {
      add(line, w + " is not supported; the test API is synchronous");
    } else if (w == "import" || w == "export") {
      add(line, "modules are not available in test scripts");
    } else if (w == "params") {
      // As an object key, or once the script has its own variable or function of this name, params
      // no longer means the test's parameters.
      if (in_key_position(i) || declared_before(i, first_binding_)) return;
      std::optional<std::string> member;
      if ((is_punct(t_, i + 1, ".") || is_punct(t_, i + 1, "?.")) &&
          is_kind(t_, i + 2, TokenKind::Word)) {
        member = t_[i + 2].text;
      } else if (is_punct(t_, i + 1, "[") && is_kind(t_, i + 2, TokenKind::Str) &&
                 is_punct(t_, i + 3, "]")) {
        // The closing bracket must follow at once: params["user"] names user, while params["us" +
        // x] has no fixed name and is left alone, like params[x].
        member = t_[i + 2].text;
      }
      if (member && !contains(options_.params, *member)) {
        add(line, "params." + *member + " is not a parameter of this test");
      }
    } else if (w == "console") {
      if (is_punct(t_, i + 1, ".") && is_kind(t_, i + 2, TokenKind::Word) &&
          t_[i + 2].text != "log") {
        add(line, "console." + t_[i + 2].text + " is not available; use console.log or print");
      }
    } else if (w == "app") {
      if (is_kind(t_, i + 2, TokenKind::Word) &&
          (is_punct(t_, i + 1, ".") || is_punct(t_, i + 1, "?."))) {
        // The step name is at i + 2 for both "app.click" and "app?.click", and step() relies on
        // that.
        step(i);
      } else if (is_punct(t_, i + 1, "[")) {
        // A name in brackets cannot be looked up in the step table, so this form is reported
        // whatever it contains, a plain string too.
        add(line, "dynamic access to app is not allowed");
      }
    } else if (among(kMissingGlobals, w)) {
      if (!in_key_position(i)) add(line, w + " is not available in test scripts");
    }
  }

  // The step rules for `app.NAME` with app at position i.
  void step(std::size_t i) {
    const std::uint32_t line = t_[i].line;
    const std::string& name = t_[i + 2].text;
    // Null for an unknown name, so info must be tested before it is used below.
    const TestScriptStep* info = find_test_script_step(name);
    const auto platform = options_.platform;
    if (info == nullptr) {
      add(line, "app." + name + " is not part of the test API");
    } else if (info->platform == StepPlatform::Desktop && platform == ScriptPlatform::Browser) {
      add(line, "app." + name + " is for desktop tests");
    } else if (info->platform == StepPlatform::Browser && platform == ScriptPlatform::Desktop) {
      add(line, "app." + name + " is for browser tests");
    }
    // With app at i, the dot and the name take i + 1 and i + 2. If no "(" follows, as in "const f
    // = app.click", only the name and platform rules apply.
    const std::size_t open = i + 3;
    const bool is_open = is_punct(t_, open, "(");
    std::vector<TokenRange> args;
    if (is_open) args = split_call_arguments(t_, open);

    // Selector arguments.
    if (is_open && info != nullptr && info->selector_positions != 0) {
      for (std::size_t pos = 0; pos < 2; ++pos) {
        // Bit 0 stands for the first argument and bit 1 for the second: drag has 3 and gets both
        // checked, click has 1. An argument that is absent is passed over.
        if ((info->selector_positions & (1u << pos)) != 0 && pos < args.size()) {
          selector_argument(args[pos], line, name);
        }
      }
    }
    // Click buttons.
    if (is_open && name == "click" && args.size() >= 2) {
      const TokenRange& second = args[1];
      // Judges the argument only if it is one object literal from its first to its last token. A
      // range where the closing brace comes earlier, or is not found, fails the comparison.
      if (is_punct(t_, second.begin, "{") &&
          find_matching_close(t_, second.begin) == std::optional<std::size_t>(second.end - 1)) {
        auto button = object_string_value(t_, second.begin, "button");
        // A button that is not a plain string literal yields no value here and is not judged.
        if (button && !among(kClickButtons, *button)) {
          add(line, "click: unknown button " + core::quoted(*button) +
                        " (expected \"left\", \"right\", or \"middle\")");
        }
      }
    }
    // Files.
    if (is_open && (name == "expectImage" ||
                    (name == "upload" && platform != ScriptPlatform::Desktop))) {
      // On desktop, upload does not get here because the whole step was already reported as one
      // for browser tests.
      for (const auto& file : referenced_files(t_, open)) {
        if (!contains(options_.files, file)) {
          add(line, core::quoted(file) + " is not one of the test's files");
        }
      }
    }
    // Keys the desktop shell takes.
    if (platform == ScriptPlatform::Desktop && name == "press" && is_open &&
        is_kind(t_, i + 4, TokenKind::Str) &&
        (is_punct(t_, i + 5, ",") || is_punct(t_, i + 5, ")"))) {
      // The string has to be the whole first argument; something like "Win" + x is not judged by
      // its first half.
      if (auto reason = shell_key_reason(t_[i + 4].text)) {
        shell_messages.push_back(line_prefix(line) + "press: " + *reason +
                                 "; desktop tests send keys to the app only");
      }
    }
    // Literal assertions.
    if (name == "assert" && is_literal_assert(t_, open)) {
      add(line,
          "app.assert with a literal condition never fails; assert on a value, e.g. "
          "app.assert(app.find({ text: \"monatlich\" }), \"price missing\")");
    }
  }

  // Handles an argument that is either one selector or an array of them. Each is passed on to
  // selector(), with nested set for array elements.
  void selector_argument(const TokenRange& arg, std::uint32_t line, const std::string& step) {
    if (arg.empty()) return;
    if (is_punct(t_, arg.begin, "[") &&
        find_matching_close(t_, arg.begin) == std::optional<std::size_t>(arg.end - 1)) {
      // Splitting works from any opening bracket, so the function for call arguments also yields
      // the array's elements.
      auto elements = split_call_arguments(t_, arg.begin);
      // An array that is too long is reported once, and its elements are still checked one by one.
      if (elements.size() > kMaxSelectors) {
        add(line, "selector array has at most " + std::to_string(kMaxSelectors) + " selectors");
      }
      if (elements.empty()) add(line, "selector array must not be empty");
      for (const auto& element : elements) {
        // An array may span several lines, so each element is reported on its own line rather than
        // on that of the call.
        selector(element, t_[element.begin].line, step, true);
      }
      return;
    }
    selector(arg, line, step, false);
  }

  void selector(const TokenRange& r, std::uint32_t line, const std::string& step, bool nested) {
    // An empty range has no token to look at, and its end - 1 below would be no valid index.
    if (r.empty()) return;
    const auto platform = options_.platform;
    // A single string token is a CSS selector. For upload on desktop nothing more is said, as the
    // step itself is already reported; the test on step further down has the same reason.
    if (r.end - r.begin == 1 && t_[r.begin].kind == TokenKind::Str) {
      if (platform == ScriptPlatform::Desktop && step != "upload") {
        add(line,
            "CSS selector string is for browser tests; desktop tests select by { role, name }, "
            "{ text }, { automationId } or { ocr }");
      }
      return;
    }
    const auto close = is_opening(t_[r.begin]) ? find_matching_close(t_, r.begin) : std::nullopt;
    // True if the range is exactly one bracket group. For { text: "a" } at tokens 4 to 8 the range
    // ends at 9 and the matching close is 8. Variables, calls and longer expressions fail this and
    // are not checked.
    const bool whole = close == std::optional<std::size_t>(r.end - 1);
    if (whole && t_[r.begin].text == "{") {
      const auto keys = object_literal_keys(t_, r.begin);
      if (platform == ScriptPlatform::Desktop) {
        if (step == "waitFor" && !nested) {
          for (const auto& key : keys) {
            if (among(kBrowserWaitTargets, key)) {
              add(line, "app.waitFor({ " + key + " }) is for browser tests");
            }
          }
        }
        if (step != "upload") {
          for (const auto& key : keys) {
            if (among(kBrowserSelectorKeys, key)) {
              add(line, "selector field " + key + " is for browser tests");
            }
          }
        }
      } else if (platform == ScriptPlatform::Browser) {
        // In browser tests waitFor({ window: … }) is accepted when window is the sole key. Next to
        // other keys or inside an array it is reported as a desktop field.
        const bool window_wait = step == "waitFor" && !nested && keys.size() == 1 &&
                                 keys.front() == "window";
        for (const auto& key : keys) {
          if (among(kDesktopSelectorKeys, key) && !(window_wait && key == "window")) {
            add(line, "selector field " + key + " is for desktop tests");
          }
        }
      }
      // Applies on both platforms, and only to a literal file name.
      if (auto image = object_string_value(t_, r.begin, "image")) {
        if (!contains(options_.files, *image)) {
          add(line, core::quoted(*image) + " is not one of the test's files");
        }
      }
      return;
    }
    if (whole && t_[r.begin].text == "[" && nested) {
      // An array as the whole argument was taken apart by selector_argument, so one that arrives
      // here sits inside another.
      add(line, "nested selector arrays are not allowed");
    }
  }
};

std::vector<ScriptDiagnostic> single(std::string message) {
  return {ScriptDiagnostic{std::move(message), std::string(kScriptCode)}};
}

}  // namespace

// ---------------------------------------------------------------------------------------

const std::vector<TestScriptStep>& test_script_steps() {
  // Bit masks over argument positions, read by Scanner::step; kBoth is bits 0 and 1 together.
  constexpr std::uint8_t kFirst = 1;
  constexpr std::uint8_t kBoth = 3;
  using P = StepPlatform;
  // Built once on the first call and not changed afterwards, so pointers into it stay valid for
  // later callers.
  static const std::vector<TestScriptStep> steps = {
      {"step", P::Both, 0},           {"find", P::Both, kFirst},
      {"waitFor", P::Both, kFirst},   {"click", P::Both, kFirst},
      {"fill", P::Both, kFirst},      {"clear", P::Both, kFirst},
      {"press", P::Both, 0},          {"typeText", P::Both, 0},
      {"drag", P::Both, kBoth},       {"clickAt", P::Both, 0},
      {"assert", P::Both, 0},         {"softAssert", P::Both, 0},
      {"expectText", P::Both, kFirst}, {"expectVisible", P::Both, kFirst},
      {"expectHidden", P::Both, kFirst}, {"expectValue", P::Both, kFirst},
      {"expectUrl", P::Browser, 0},   {"expectTable", P::Both, kFirst},
      {"expectImage", P::Both, kFirst}, {"snapshot", P::Both, 0},
      {"screenshot", P::Both, 0},     {"readText", P::Both, kFirst},
      {"readTable", P::Both, kFirst}, {"wait", P::Both, 0},
      {"navigate", P::Browser, 0},    {"request", P::Both, 0},
      {"secret", P::Both, 0},         {"cleanup", P::Both, 0},
      {"cookies", P::Browser, 0},     {"closePage", P::Browser, 0},
      {"answerDialogs", P::Browser, 0}, {"upload", P::Browser, kFirst},
      {"dismissWindows", P::Desktop, 0}, {"hover", P::Both, kFirst},
      {"select", P::Both, kFirst},    {"check", P::Both, kFirst},
      {"scroll", P::Both, kFirst},
  };
  return steps;
}

// Returns a pointer into the static table, which the caller must not free, or null for an unknown
// name. Names are compared with exact case.
const TestScriptStep* find_test_script_step(std::string_view name) {
  for (const auto& s : test_script_steps()) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

std::variant<std::vector<ScriptToken>, ScriptLexError> lex_js_literals(std::string_view script) {
  return Lexer(script).run();
}

// Returns half-open token ranges. For "f(a, g(b, c))" with open at 1 they are {2, 3} and {4, 10}:
// the comma inside g sits at depth 2 and does not split.
std::vector<TokenRange> split_call_arguments(const std::vector<ScriptToken>& t,
                                             std::size_t open) {
  std::vector<TokenRange> args;
  std::size_t depth = 0;
  std::size_t start = open + 1;
  for (std::size_t j = open; j < t.size(); ++j) {
    if (is_opening(t[j])) {
      ++depth;
    } else if (is_closing(t[j])) {
      // Reached only when the token at open is not an opening bracket, and keeps the unsigned
      // depth from wrapping.
      if (depth == 0) break;
      if (--depth == 0) {
        // Empty ranges are dropped, so "f()" has no arguments and a trailing comma adds none.
        if (start < j) args.push_back({start, j});
        return args;
      }
    } else if (depth == 1 && t[j].kind == TokenKind::Punct && t[j].text == ",") {
      if (start < j) args.push_back({start, j});
      start = j + 1;
    }
  }
  return args;  // unclosed: the last argument is left out
}

std::optional<std::size_t> find_matching_close(const std::vector<ScriptToken>& t,
                                               std::size_t open) {
  // The token at open is taken to be an opening bracket without a test; callers make sure of it.
  // The kinds of brackets are not compared, so the tokens should come from a script whose brackets
  // pair up.
  std::size_t depth = 1;
  for (std::size_t j = open + 1; j < t.size(); ++j) {
    if (is_opening(t[j])) {
      ++depth;
    } else if (is_closing(t[j])) {
      if (depth == 1) return j;
      --depth;
    }
  }
  return std::nullopt;
}

namespace {

// Calls `fn(j)` for each position directly inside the bracket at `open` (depth 1).
template <class Fn>
void for_each_direct(const std::vector<ScriptToken>& t, std::size_t open, Fn fn) {
  // In "{ a: [1, 2], b }" fn sees a, the colon, the comma after the array, and b. Brackets
  // themselves are not passed on. A false result from fn ends the walk.
  std::size_t depth = 0;
  for (std::size_t j = open; j < t.size(); ++j) {
    if (is_opening(t[j])) {
      ++depth;
    } else if (is_closing(t[j])) {
      if (depth <= 1) return;
      --depth;
    } else if (depth == 1) {
      if (!fn(j)) return;
    }
  }
}

}  // namespace

std::vector<std::string> object_literal_keys(const std::vector<ScriptToken>& t, std::size_t open) {
  std::vector<std::string> keys;
  for_each_direct(t, open, [&](std::size_t j) {
    // The token before tells a key from a value: in "{ a: b }" b follows a colon and is left out.
    // Allowing "," or "}" behind it brings in the short form "{ text }".
    if (is_key_like(t[j]) && (is_punct(t, j - 1, "{") || is_punct(t, j - 1, ",")) &&
        (is_punct(t, j + 1, ":") || is_punct(t, j + 1, ",") || is_punct(t, j + 1, "}"))) {
      keys.push_back(t[j].text);
    }
    return true;
  });
  return keys;
}

std::optional<std::string> object_string_value(const std::vector<ScriptToken>& t,
                                               std::size_t open, std::string_view key) {
  std::optional<std::string> value;
  for_each_direct(t, open, [&](std::size_t j) {
    // The value must be one string literal that fills the whole entry, so the token behind it is
    // checked too; "a" + b gives no result. The first match ends the search.
    if (is_key_like(t[j]) && t[j].text == key &&
        (is_punct(t, j - 1, "{") || is_punct(t, j - 1, ",")) && is_punct(t, j + 1, ":") &&
        is_kind(t, j + 2, TokenKind::Str) &&
        (is_punct(t, j + 3, ",") || is_punct(t, j + 3, "}"))) {
      value = t[j + 2].text;
      return false;
    }
    return true;
  });
  return value;
}

std::vector<std::string> referenced_files(const std::vector<ScriptToken>& t, std::size_t open) {
  // The first direct comma ends the first argument. Commas inside a selector object lie deeper and
  // are not seen.
  std::optional<std::size_t> comma;
  for_each_direct(t, open, [&](std::size_t j) {
    if (is_punct(t, j, ",")) {
      comma = j;
      return false;
    }
    return true;
  });
  std::vector<std::string> files;
  if (!comma) return files;
  const std::size_t s = *comma + 1;
  // A file name counts only if the string stands alone, which the token behind it shows; the start
  // of "a" + x is not taken for a name.
  auto followed_ok = [&](std::size_t j) {
    return is_punct(t, j, ")") || is_punct(t, j, ",") || is_punct(t, j, "]");
  };
  // An array gives its direct string elements; other elements are skipped, so the result can be
  // shorter than the array.
  if (is_punct(t, s, "[")) {
    for_each_direct(t, s, [&](std::size_t j) {
      if (t[j].kind == TokenKind::Str && (is_punct(t, j - 1, "[") || is_punct(t, j - 1, ",")) &&
          followed_ok(j + 1)) {
        files.push_back(t[j].text);
      }
      return true;
    });
  } else if (is_kind(t, s, TokenKind::Str) && followed_ok(s + 1)) {
    files.push_back(t[s].text);
  }
  return files;
}

// The position passed in need not hold a bracket; without "(" and a token after it the answer is
// no.
bool is_literal_assert(const std::vector<ScriptToken>& t, std::size_t from) {
  if (from + 1 >= t.size() || !is_punct(t, from, "(")) return false;
  const ScriptToken& c = t[from + 1];
  switch (c.kind) {
    case TokenKind::Str:
    case TokenKind::Other:
      // The literal must be the whole condition: "1, …" matches, "1 + x" does not. A template with
      // a substitution has more tokens behind its first piece and so does not match either.
      return is_punct(t, from + 2, ",") || is_punct(t, from + 2, ")");
    case TokenKind::Punct:
      // An object literal is truthy whatever it holds, so its end need not be found.
      return c.text == "{";
    case TokenKind::Word:
      // A word can be a variable or the start of a call, whose value is not known here.
      return false;
  }
  return false;
}

std::optional<std::string> shell_key_reason(std::string_view keys) {
  const std::string_view trimmed = trim_white_space(keys);
  std::vector<std::string> parts;
  // The plus key on its own; splitting it at "+" would leave two empty parts.
  if (trimmed == "+") {
    parts.emplace_back("+");
  } else {
    std::size_t start = 0;
    while (true) {
      const std::size_t plus = trimmed.find('+', start);
      // In the last round plus is npos and the length is far too large; substr cuts it to what is
      // left.
      std::string part(trim_white_space(trimmed.substr(start, plus - start)));
      for (char& ch : part) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
      }
      parts.push_back(std::move(part));
      if (plus == std::string_view::npos) break;
      start = plus + 1;
    }
  }
  // The last part is the key and those before it are modifiers. There is at least one part, even
  // for empty input, so back() is valid.
  const std::string& key = parts.back();
  bool shell_modifier = false;
  bool control = false;
  bool alt = false;
  for (std::size_t k = 0; k + 1 < parts.size(); ++k) {
    shell_modifier = shell_modifier || among(kShellKeys, parts[k]);
    control = control || among(kControlNames, parts[k]);
    alt = alt || parts[k] == "alt";
  }
  // Covers a shell key alone or as modifier, Ctrl or Alt with Esc, Alt+Tab, and Ctrl+Alt+Del. For
  // "Ctrl+Alt+Del" the parts are ctrl, alt and del, so the last condition holds; "Alt+F4" meets
  // none and returns nothing.
  const bool to_shell = among(kShellKeys, key) || shell_modifier ||
                        ((key == "esc" || key == "escape") && (control || alt)) ||
                        (key == "tab" && alt) || ((key == "del" || key == "delete") && control && alt);
  if (!to_shell) return std::nullopt;
  // Quotes the keys as the script has them, not the trimmed and lower-cased parts.
  return core::quoted(keys) + " goes to the Windows shell, not the app";
}

std::vector<ScriptDiagnostic> to_script_diagnostics(const std::vector<std::string>& messages) {
  std::vector<ScriptDiagnostic> out;
  out.reserve(messages.size());
  for (const auto& m : messages) out.push_back({m, std::string(kScriptCode)});
  return out;
}

// Runs three stages, and a failure in one ends the check: syntax, then lexing, then the scan. An
// empty result means that none of them had anything to report.
std::vector<ScriptDiagnostic> check_test_script(std::string_view script,
                                                const ScriptCheckOptions& options) {
  if (auto error = syntax_check_script(script)) {
    std::vector<std::string> messages;
    messages.push_back(error->line ? line_prefix(*error->line) + "syntax error: " + error->message
                                   : "syntax error: " + error->message);
    // Tokens are wanted here just for a hint: await or async can be the cause of a syntax error
    // without the message saying so. If lexing fails as well, the syntax error stands alone.
    auto lexed = lex_js_literals(script);
    if (auto* tokens = std::get_if<std::vector<ScriptToken>>(&lexed)) {
      for (const auto& tok : *tokens) {
        if (tok.kind == TokenKind::Word && (tok.text == "await" || tok.text == "async")) {
          messages.push_back(line_prefix(tok.line) +
                             "the test API is synchronous: no async or await (app.click(sel), not "
                             "await page.click(sel); see /catalog/test/api.d.ts)");
          // One hint is enough, however often the words occur.
          break;
        }
      }
    }
    return to_script_diagnostics(messages);
  }
  auto lexed = lex_js_literals(script);
  if (auto* error = std::get_if<ScriptLexError>(&lexed)) {
    return single(line_prefix(error->line) + error->message);
  }
  const auto& tokens = std::get<std::vector<ScriptToken>>(lexed);
  // The scanner refers to the tokens inside lexed, which lives until the function returns.
  Scanner scanner(tokens, options);
  scanner.run();

  std::vector<std::string> messages;
  for (auto& m : scanner.messages) {
    // Drops a message equal to the one just before it: two awaits on one line give the same text.
    // Equal messages with another in between are both kept.
    if (messages.empty() || messages.back() != m) messages.push_back(std::move(m));
  }
  auto out = to_script_diagnostics(messages);
  // Added after the other messages, so the final list is not sorted by line.
  for (auto& m : scanner.shell_messages) out.push_back({std::move(m), std::string(kShellKeyCode)});
  return out;
}

}  // namespace hv::runner
