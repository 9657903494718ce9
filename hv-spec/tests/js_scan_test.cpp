/*
 * Exercises a scanner that finds the top-level import statements of a JavaScript module without
 * running it. A scan returns a result holding both the import records and a list of errors, so
 * failures are compared as data and not caught. The tests cover what counts as an import, the text
 * that must not be mistaken for one, the errors with their line numbers, and the limit on nested
 * templates. Much of the input targets quotes, slashes and braces, whose meaning depends on what
 * surrounds them.
 */
#include "hv/spec/js_scan.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hv::spec {
namespace {

using Kind = JsImportBinding::Kind;
using ErrorKind = JsModuleError::Kind;

// The exported name comes first and the local name second: b as c is named("b", "c"), and a plain
// a repeats the name. Default and namespace bindings leave the exported name empty.
JsImportBinding named(std::string imported, std::string local) { return {Kind::Named, imported, local}; }

TEST(JsScan, ImportRecords) {
  const std::string script =
      "// header\nimport x from \"helpers\"\n"
      "import d, * as ns from 'helpers';\n"
      "import { a, b as c, } from \"lib.v2\";\n"
      "import \"side\";\n"
      "/* block\n comment */ const y = 1;\n";
  const JsScanResult result = scan_js_module(script);
  ASSERT_TRUE(result.ok());
  const auto& imports = result.scan.imports;
  ASSERT_EQ(imports.size(), 4u);

  EXPECT_EQ(imports[0].module, "helpers");
  EXPECT_EQ(imports[0].bindings, (std::vector<JsImportBinding>{{Kind::Default, "", "x"}}));
  EXPECT_EQ(imports[0].line, 2u);
  // start and end form a half-open byte range. With no semicolon after it, the statement ends
  // right after the closing quote.
  EXPECT_EQ(script.substr(imports[0].start, imports[0].end - imports[0].start), "import x from \"helpers\"");

  EXPECT_EQ(imports[1].bindings,
            (std::vector<JsImportBinding>{{Kind::Default, "", "d"}, {Kind::Namespace, "", "ns"}}));
  // A closing semicolon belongs to the range, so cutting the range out of the script leaves no
  // stray one behind.
  EXPECT_EQ(script[imports[1].end - 1], ';');

  EXPECT_EQ(imports[2].bindings, (std::vector<JsImportBinding>{named("a", "a"), named("b", "c")}));
  EXPECT_EQ(script.substr(imports[2].end - 3, 3), "2\";");
  EXPECT_EQ(imports[2].line, 4u);

  EXPECT_TRUE(imports[3].bindings.empty());
  EXPECT_EQ(imports[3].module, "side");
  // The helpers module is imported twice but listed once.
  EXPECT_EQ(result.scan.modules, (std::vector<std::string>{"helpers", "lib.v2", "side"}));
}

TEST(JsScan, NotImportStatements) {
  // These cover dynamic import, import.meta, property names, and import or export inside braces,
  // parentheses or brackets. The rest would derail a scanner that misread a token: the quote in
  // /"/ opens no string, the '}' string closes no substitution, and the slash after (1) divides.
  const std::vector<std::string> scripts = {
      "",
      "// only a comment\n/* and a block */",
      "const m = import('x');",
      "console.log(import.meta.url);",
      "a.import \"x\"",
      "a?.import \"x\"",
      "const o = { import: 1 };\nconst p = { a: 1, import: 2 };",
      "t = `${a, import: 1}`;",
      "function f() { import x from 'y'; export const z = 1; }",
      "f(import x from 'y')",
      "[import x from 'y']",
      "function f() { return /\"/.test(s) }\nconst q = 1;",
      "const t = `a ${ { k: '}' } } b ${\"`\"}`;\n",
      "const d = a / b / c; const r = (1) / 2;",
      "x = 'it\\'s'; y = \"\\x\";",
  };
  for (const auto& script : scripts) {
    const JsScanResult result = scan_js_module(script);
    // A failed scan also has no imports, so the emptiness check alone would pass on a misread
    // script.
    EXPECT_TRUE(result.ok()) << script;
    EXPECT_TRUE(result.scan.imports.empty()) << script;
  }
}

TEST(JsScan, TemplateSubstitutionBracesDoNotChangeDepth) {
  // Were the braces inside ${...} counted, the import after it would look nested.
  const JsScanResult result = scan_js_module("const t = `${ {a: {b: 1}} }`;\nimport x from 'mod';\n");
  ASSERT_TRUE(result.ok());
  ASSERT_EQ(result.scan.imports.size(), 1u);
  EXPECT_EQ(result.scan.imports[0].line, 2u);
}

TEST(JsScan, RegexAfterReturnHoldsAQuote) {
  // A quote inside the expression must not open a string that swallows the import.
  const JsScanResult result = scan_js_module("function f(s) {\n  return /'/.test(s)\n}\nimport x from 'mod';\n");
  ASSERT_TRUE(result.ok());
  ASSERT_EQ(result.scan.imports.size(), 1u);
  EXPECT_EQ(result.scan.imports[0].line, 4u);
}

struct ErrorCase {
  std::string script;
  std::vector<JsModuleError> errors;
};

TEST(JsScan, Errors) {
  auto syntax = [](std::string message, std::uint32_t line) { return js_module_error(std::move(message), line); };
  const std::vector<ErrorCase> cases = {
      {"let a = 'x\ny';", {syntax("unterminated string", 1)}},
      {"\nlet a = 'x", {syntax("unterminated string", 2)}},
      {"/* open\n", {syntax("unterminated block comment", 2)}},
      {"let r = /abc\n/;", {syntax("unterminated regular expression", 1)}},
      {"let r = /[/]", {syntax("unterminated regular expression", 1)}},
      {"\nlet t = `abc ${x}\n", {syntax("unterminated template literal", 2)}},
      {"import x 'y';", {syntax("expected 'from' in import statement", 1)}},
      {"import x from y;", {syntax("expected module name string after 'from'", 1)}},
      {"import ;", {syntax("expected import bindings ({ ... }, * as ns, or default identifier)", 1)}},
      {"import { 'a' } from 'b';", {syntax("expected exported name in import { ... }", 1)}},
      {"import { a as } from 'b';", {syntax("expected local identifier after 'as'", 1)}},
      {"import { a b } from 'b';", {syntax("expected ',' or '}' in import { ... }", 1)}},
      {"import * from 'b';", {syntax("expected 'as' after '*' in import statement", 1)}},
      {"import * as 'n' from 'b';", {syntax("expected identifier after '* as'", 1)}},
      {"import a from './rel';\nimport b from 'Up';\nimport c from '.x';",
       {{ErrorKind::InvalidModuleName, "./rel", 1}, {ErrorKind::InvalidModuleName, "Up", 2},
        {ErrorKind::InvalidModuleName, ".x", 3}}},
      {"export const a = 1;\nimport x y;\nexport default 2;",
       {{ErrorKind::ExportNotAllowed, "", 1}, syntax("expected 'from' in import statement", 2),
        {ErrorKind::ExportNotAllowed, "", 3}}},
  };
  for (const auto& c : cases) {
    const JsScanResult result = scan_js_module(c.script);
    EXPECT_EQ(result.errors, c.errors) << c.script;
    // Errors leave the scan empty, so a caller never gets a partial list of imports beside them.
    EXPECT_TRUE(result.scan.imports.empty() && result.scan.modules.empty()) << c.script;
  }
}

TEST(JsScan, NestingLimit) {
  std::string nested;
  for (std::size_t i = 0; i < kMaxJsTemplateNesting; ++i) nested += "`${";
  // Exactly the permitted number of templates is open around the 1, and as many closers follow, so
  // the limit itself is still accepted.
  std::string closed = nested + "1";
  for (std::size_t i = 0; i < kMaxJsTemplateNesting; ++i) closed += "}`";
  EXPECT_TRUE(scan_js_module(closed).ok());

  // One template more than the limit. The outer ones are never closed, yet a single error is
  // expected, so the scan adds no unterminated-template error after it.
  const JsScanResult deep = scan_js_module(nested + "`${1}`");
  ASSERT_EQ(deep.errors.size(), 1u);
  EXPECT_EQ(deep.errors[0].text, "template literals nested deeper than 256");

  // Deep brace and bracket nesting is only counted.
  const std::string braces = std::string(20000, '{') + std::string(20000, '}') + "\nimport x from 'm'";
  // The import is found because 20000 closing braces bring the depth back to zero.
  EXPECT_EQ(scan_js_module(braces).scan.imports.size(), 1u);
}

}  // namespace
}  // namespace hv::spec
