/*
 * Tests the script checker from its tokens up to its findings. Source text is first lexed and
 * compared as one compact string, then the token helpers are called with indexes into such token
 * lists, and the rest runs the whole checker through one table runner. Findings are compared as
 * whole ordered lists, so an extra, missing or reordered one fails a case as much as a wrong text
 * does.
 */
#include <gtest/gtest.h>

#include "hv/runner/check.hpp"

namespace {

using namespace hv::runner;

// kScript is the default code of d below; kShell marks the keys that the Windows shell takes.
constexpr const char* kScript = "test.script";
constexpr const char* kShell = "test.desktop_shell_key";

// ADD_FAILURE does not stop the test, so a lexer error also needs a return here: std::get below
// would throw on the error variant.
std::vector<ScriptToken> lex(std::string_view script) {
  auto r = lex_js_literals(script);
  if (auto* e = std::get_if<ScriptLexError>(&r)) {
    ADD_FAILURE() << "lexer error at line " << e->line << ": " << e->message;
    return {};
  }
  return std::get<std::vector<ScriptToken>>(r);
}

// Writes each token as kind, text and line, so "a / 2" becomes "W(a)1 P(/)1 O1 ". Other tokens
// show no text: numbers, regular expressions and template pieces look alike in the expected
// strings.
std::string kinds(const std::vector<ScriptToken>& tokens) {
  std::string out;
  for (const auto& t : tokens) {
    switch (t.kind) {
      case TokenKind::Word: out += "W(" + t.text + ")"; break;
      case TokenKind::Punct: out += "P(" + t.text + ")"; break;
      case TokenKind::Str: out += "S(" + t.text + ")"; break;
      case TokenKind::Other: out += "O"; break;
    }
    out += std::to_string(t.line) + " ";
  }
  return out;
}

// A slash after a value, such as a name, a string, ) or ], divides. After an operator, or a word
// like return, it starts a regular expression, which becomes one token with its flags; a slash
// inside [ ] does not end it. In a?.5:1 the digit after the dot makes ?. a plain ? and a number.
TEST(Lexer, RegularExpressionOrDivisionByPreviousToken) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"a / b / c", "W(a)1 P(/)1 W(b)1 P(/)1 W(c)1 "},
      {"x = /a[/]b/gi.test(y)", "W(x)1 P(=)1 O1 P(.)1 W(test)1 P(()1 W(y)1 P())1 "},
      {"f(x) / 2", "W(f)1 P(()1 W(x)1 P())1 P(/)1 O1 "},
      {"a[0] / 2", "W(a)1 P([)1 O1 P(])1 P(/)1 O1 "},
      {"return /x/", "W(return)1 O1 "},
      {"typeof /x/", "W(typeof)1 O1 "},
      {"a?./x/", "W(a)1 P(?.)1 O1 "},
      {"\"s\" / 2", "S(s)1 P(/)1 O1 "},
      {"1e+5", "O1 P(+)1 O1 "},
      {"a?.5:1", "W(a)1 P(?)1 O1 P(:)1 O1 "},
      {"/* a\nb */ c // d\ne", "W(c)2 W(e)3 "},
      {"x /* unterminated\n", "W(x)1 "},
  };
  for (const auto& [script, expected] : cases) {
    EXPECT_EQ(kinds(lex(script)), expected) << script;
  }
}

TEST(Lexer, StringEscapesAndLines) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {R"('a\"b' "c\\d" "\n\t\r\u0041")", "S(a\"b)1 S(c\\d)1 S(\n\tru0041)1 "},
      {"'ab\\\ncd' x", "S(abcd)1 W(x)2 "},
      {"\"end", "S(end)1 "},
      {"'x\\", "S(x\\)1 "},
      {"é_1 $a ª", "W(é_1)1 W($a)1 W(ª)1 "},
      {"a\r\nb\u2028c", "W(a)1 W(b)2 W(c)2 "},
  };
  for (const auto& [script, expected] : cases) {
    EXPECT_EQ(kinds(lex(script)), expected) << script;
  }
}

// Each stretch of template text is one Other token, even an empty one, with the tokens of the
// substitutions between them. Braces are counted, so the } of {b: 1} does not end its
// substitution.
TEST(Lexer, TemplateLiteralsWithSubstitutionsAndNestedBraces) {
  EXPECT_EQ(kinds(lex("`a ${ {b: 1}.b } c` + d")),
            "O1 P({)1 W(b)1 P(:)1 O1 P(})1 P(.)1 W(b)1 O1 P(+)1 W(d)1 ");
  EXPECT_EQ(kinds(lex("`x\n${y}\nz` w")), "O1 W(y)2 O2 W(w)3 ");
  EXPECT_EQ(kinds(lex("`a\\\nb` c")), "O1 W(c)2 ");
  EXPECT_EQ(kinds(lex("`${`${x}`}` y")), "O1 O1 W(x)1 O1 O1 W(y)1 ");
}

TEST(Lexer, Errors) {
  struct Case {
    const char* script;
    std::uint32_t line;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"x = 'abc\n'", 1, "unterminated string"},
      {"a\nx = 'a\\\nb\nc'", 3, "unterminated string"},
      {"'a\\\r\nb'", 1, "unterminated string"},
      {"x = a++ / 2\n", 1, "unterminated regular expression"},
      {"\n`abc", 2, "unterminated template literal"},
      {"`a ${b}\n c", 1, "unterminated template literal"},
  };
  for (const auto& c : cases) {
    auto r = lex_js_literals(c.script);
    auto* e = std::get_if<ScriptLexError>(&r);
    // Must be an ASSERT, because e is dereferenced next.
    ASSERT_NE(e, nullptr) << c.script;
    EXPECT_EQ(e->line, c.line) << c.script;
    EXPECT_EQ(e->message, c.message) << c.script;
  }
}

TEST(TokenHelpers, ArgumentsKeysValuesAndFiles) {
  // Tokens 0 to 4 are f ( a , [ so index 1 opens the call and index 4 opens the array.
  auto t = lex("f(a, [b, c], { k: 'v', 'q': \"w\", n: x, m }, , g(1, 2))");
  auto args = split_call_arguments(t, 1);
  // Commas inside brackets do not split, and the empty slot between the two commas is skipped.
  // Ranges are half-open, so the first argument is {2, 3}.
  ASSERT_EQ(args.size(), 4u);
  EXPECT_EQ(args[0], (TokenRange{2, 3}));
  EXPECT_EQ(find_matching_close(t, 4), std::optional<std::size_t>(8));
  const std::size_t obj = args[2].begin;
  // The shorthand m counts as a key; n is a key too but has no string value, as x is a name.
  EXPECT_EQ(object_literal_keys(t, obj), (std::vector<std::string>{"k", "q", "n", "m"}));
  EXPECT_EQ(object_string_value(t, obj, "q"), std::optional<std::string>("w"));
  EXPECT_EQ(object_string_value(t, obj, "n"), std::nullopt);

  // An unclosed call drops its last argument.
  auto open = lex("f(a, b");
  EXPECT_EQ(split_call_arguments(open, 1).size(), 1u);
  EXPECT_EQ(find_matching_close(open, 1), std::nullopt);

  // The files come from the second argument, either one string or the strings of an array; names
  // are skipped because their value is unknown.
  EXPECT_EQ(referenced_files(lex("(s, ['a.png', x, 'b.png'])"), 0),
            (std::vector<std::string>{"a.png", "b.png"}));
  EXPECT_EQ(referenced_files(lex("(s, 'a.png')"), 0), std::vector<std::string>{"a.png"});
  EXPECT_TRUE(referenced_files(lex("(s, name)"), 0).empty());
  EXPECT_TRUE(referenced_files(lex("(s)"), 0).empty());
}

TEST(ShellKeys, WhatTheWindowsShellTakes) {
  // Key names are compared without regard to case or surrounding spaces, while the message repeats
  // the text as given.
  for (const char* keys : {"Win+R", "ctrl+esc", "Alt+Tab", "ControlOrMeta+Alt+Delete", " meta ",
                           "Super+x", "alt + escape", "ctrl+alt+del"}) {
    EXPECT_EQ(shell_key_reason(keys),
              "\"" + std::string(keys) + "\" goes to the Windows shell, not the app")
        << keys;
  }
  // Near misses: one modifier is absent or the last key differs. In "+" and "ctrl++" the plus is
  // itself a key, which splitting at plus signs must survive.
  for (const char* keys : {"ctrl+alt+t", "+", "Enter", "ctrl+del", "tab", "ctrl++", ""}) {
    EXPECT_EQ(shell_key_reason(keys), std::nullopt) << keys;
  }
}

// An empty platform turns the platform rules off. Initialisation goes by position, so a case that
// gives files must also spell out platform and params.
struct CheckCase {
  std::string script;
  std::vector<ScriptDiagnostic> expected;
  std::optional<ScriptPlatform> platform = ScriptPlatform::Browser;
  std::vector<std::string> params = {};
  std::vector<std::string> files = {};
};

ScriptDiagnostic d(std::string message, const char* code = kScript) {
  return {std::move(message), code};
}

void run_cases(const std::vector<CheckCase>& cases) {
  for (const auto& c : cases) {
    // The options take params, files and platform, an order that differs from the fields of
    // CheckCase.
    ScriptCheckOptions options{c.params, c.files, c.platform};
    EXPECT_EQ(check_test_script(c.script, options), c.expected) << c.script;
  }
}

const std::string kR1 =
    " is not defined: test scripts use the test API, app.* (app.click({ role: \"button\", name: "
    "\"…\" }); see /catalog/test/api.d.ts)";

TEST(CheckTestScript, GlobalsAndModuleRules) {
  run_cases({
      {"", {}},
      {"// only\n/* comments */\n", {}},
      {"const page = open(); page.goto(u)", {}},
      {"function run(page) { page.goto(u) }", {d("line 1: page" + kR1)}},
      {"cy.get('#a');\ndriver.quit();", {d("line 1: cy" + kR1), d("line 2: driver" + kR1)}},
      {"const o = { async: true }", {d("line 1: async is not supported; the test API is synchronous")}},
      {"const o = { fetch: 1 }; x.fetch(u); y?.fetch(u)", {}},
      {"fetch(u)", {d("line 1: fetch is not available in test scripts")}},
      {"setTimeout(f, 1); setTimeout(f, 2);\nsetTimeout(f, 3)",
       {d("line 1: setTimeout is not available in test scripts"),
        d("line 2: setTimeout is not available in test scripts")}},
      {"async function f() {}\nasync function g() { await x; }",
       {d("line 1: async is not supported; the test API is synchronous"),
        d("line 2: async is not supported; the test API is synchronous"),
        d("line 2: await is not supported; the test API is synchronous")}},
      {"var x = import.meta", {d("line 1: syntax error: SyntaxError: import.meta may only appear in a module")}},
      {"let exports = { import: 1 }", {d("line 1: modules are not available in test scripts")}},
      {"console.error('x'); console.log('y'); console?.warn('z')",
       {d("line 1: console.error is not available; use console.log or print")}},
      {"let x = params.user + params['pass'] + params.known + params[k];",
       {d("line 1: params.user is not a parameter of this test"),
        d("line 1: params.pass is not a parameter of this test")},
       ScriptPlatform::Browser,
       {"known"}},
      {"const params = load();\nparams.a; const q = { params: 1 };", {}},
      {"function f(params) { return params.a }",
       {d("line 1: params.a is not a parameter of this test")}},
      {"app.click(params.x)", {d("line 1: params.x is not a parameter of this test")}},
  });
}

// A syntax error replaces the findings of the other rules; await adds a hint for the same line.
// The NUL case passes its length, since a plain C string would end at the zero byte. Lexer errors
// are reported without the syntax error prefix.
TEST(CheckTestScript, SyntaxErrorsEndTheCheck) {
  run_cases({
      {"let x = ;", {d("line 1: syntax error: SyntaxError: expected expression, got ';'")}},
      {"app.click(x);\nawait app.find(y);\n",
       {d("line 2: syntax error: SyntaxError: await is only valid in async functions, async "
          "generators and modules"),
        d("line 2: the test API is synchronous: no async or await (app.click(sel), not await "
          "page.click(sel); see /catalog/test/api.d.ts)")}},
      {std::string("x\0y", 3), {d("syntax error: script contains a NUL byte")}},
      {"x = a++ / 2\n", {d("line 1: unterminated regular expression")}},
      {"'a\\\r\nb'", {d("line 1: unterminated string")}},
  });
}

// Bracket access to app is refused even with a literal key, and ?. is treated like a dot. A button
// is checked when it is a string literal, so the variable b passes. File names are compared after
// unescaping and escaped again in the message.
TEST(CheckTestScript, StepRules) {
  run_cases({
      {"app.goto(u)", {d("line 1: app.goto is not part of the test API")}},
      {"app[\"click\"](x)", {d("line 1: dynamic access to app is not allowed")}},
      {"app?.click('#a'); app?.dismissWindows()", {d("line 1: app.dismissWindows is for desktop tests")}},
      {"app.navigate(u); app.cookies()", {d("line 1: app.navigate is for browser tests"),
                                          d("line 1: app.cookies is for browser tests")},
       ScriptPlatform::Desktop},
      {"app.navigate(u); app.dismissWindows()", {}, std::nullopt},
      {"app.click(sel, { button: 'back' });\napp.click(sel, { button: b });\napp.click(sel, { "
       "button: 'right' })",
       {d("line 1: click: unknown button \"back\" (expected \"left\", \"right\", or \"middle\")")}},
      {"app.assert('x', 'm');\napp.assert(1);\napp.assert({});\napp.assert(true);\napp.assert(a "
       "== b);\napp.assert(1 + 1)",
       {d("line 1: app.assert with a literal condition never fails; assert on a value, e.g. "
          "app.assert(app.find({ text: \"monatlich\" }), \"price missing\")"),
        d("line 2: app.assert with a literal condition never fails; assert on a value, e.g. "
          "app.assert(app.find({ text: \"monatlich\" }), \"price missing\")"),
        d("line 3: app.assert with a literal condition never fails; assert on a value, e.g. "
          "app.assert(app.find({ text: \"monatlich\" }), \"price missing\")")}},
      {"app.upload({ css: '#f' }, ['a.txt', \"b\\\"c\"]);\napp.expectImage(s, 'shot.png')",
       {d("line 1: \"b\\\"c\" is not one of the test's files"),
        d("line 2: \"shot.png\" is not one of the test's files")},
       ScriptPlatform::Browser,
       {},
       {"a.txt"}},
  });
}

// A window field alone is allowed in waitFor for browser tests; with a text beside it, or in find,
// it counts as a desktop field. On desktop, upload gives one finding for the call and none for its
// CSS string.
TEST(CheckTestScript, SelectorRules) {
  std::string nine = "app.find([";
  // Nine elements are one more than the limit of 8.
  for (int i = 0; i < 9; ++i) nine += std::string(i ? ", " : "") + "{ ocr: 'x' }";
  nine += "])";
  std::vector<ScriptDiagnostic> nine_expected = {d("line 1: selector array has at most 8 selectors")};
  nine_expected.push_back(d("line 1: selector field ocr is for desktop tests"));

  run_cases({
      {"app.click('#a')", {d("line 1: CSS selector string is for browser tests; desktop tests "
                             "select by { role, name }, { text }, { automationId } or { ocr }")},
       ScriptPlatform::Desktop},
      {"app.click('#a')", {}},
      {"app.upload('#f', 'a.txt')", {d("line 1: app.upload is for browser tests")},
       ScriptPlatform::Desktop},
      {"app.find([])", {d("line 1: selector array must not be empty")}},
      // Nine equal findings of the elements collapse into one after the count finding.
      {nine, nine_expected},
      {"app.find([{ text: 'a' },\n [{ text: 'b' }]])",
       {d("line 2: nested selector arrays are not allowed")}},
      {"app.waitFor({ window: w })", {}},
      {"app.waitFor({ window: w, text: t })", {d("line 1: selector field window is for desktop tests")}},
      {"app.find({ window: w })", {d("line 1: selector field window is for desktop tests")}},
      {"app.waitFor({ url: u }); app.waitFor([{ page: 1 }]); app.click({ css: c, frame: f })",
       {d("line 1: app.waitFor({ url }) is for browser tests"),
        d("line 1: selector field css is for browser tests"),
        d("line 1: selector field frame is for browser tests")},
       ScriptPlatform::Desktop},
      {"app.drag({ automationId: 'a' }, { className: 'b' })",
       {d("line 1: selector field automationId is for desktop tests"),
        d("line 1: selector field className is for desktop tests")}},
      {"app.expectVisible({ image: 'logo.png' }); app.click({ image: 'x.png' })",
       {d("line 1: \"x.png\" is not one of the test's files")},
       std::nullopt,
       {},
       {"logo.png"}},
      {"app.click(app.find({ ocr: 'x' }))", {}, ScriptPlatform::Desktop},
  });
}

TEST(CheckTestScript, ShellKeysComeLastWithTheirOwnCode) {
  run_cases({
      {"app.press('Win+R');\napp.press('Win+R');\nfetch(u);\napp.press(\"ctrl+alt+t\");\n"
       "app.press('+', { times: 2 })",
       {d("line 3: fetch is not available in test scripts"),
        d("line 1: press: \"Win+R\" goes to the Windows shell, not the app; desktop tests send "
          "keys to the app only",
          kShell),
        d("line 2: press: \"Win+R\" goes to the Windows shell, not the app; desktop tests send "
          "keys to the app only",
          kShell)},
       ScriptPlatform::Desktop},
      {"app.press('Win+R')", {}},
      {"app.press('Win+R')", {}, std::nullopt},
  });
}

}  // namespace
