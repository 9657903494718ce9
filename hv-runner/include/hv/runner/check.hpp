// Static check of a test script against the test API: one compilation in the JavaScript
// engine for syntax errors, then rules over a token list of a small lexer of our own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace hv::runner {

enum class ScriptPlatform : std::uint8_t { Browser = 0, Desktop = 1 };

// What the check knows of the test.
struct ScriptCheckOptions {
  std::vector<std::string> params;  // declared parameter names
  std::vector<std::string> files;   // the test's file names
  std::optional<ScriptPlatform> platform;
};

// One finding: the message starts with "line N: " (or "syntax error: " for an engine error
// without a line).
struct ScriptDiagnostic {
  std::string message;
  std::string code;  // "test.desktop_shell_key" or "test.script"

  bool operator==(const ScriptDiagnostic&) const = default;
};

enum class TokenKind { Word, Punct, Str, Other };

struct ScriptToken {
  TokenKind kind;
  std::string text;  // Word: the name; Punct: the character or "?."; Str: processed content
  std::uint32_t line;

  bool operator==(const ScriptToken&) const = default;
};

struct ScriptLexError {
  std::uint32_t line;
  std::string message;
};

// A half-open range of token positions.
struct TokenRange {
  std::size_t begin;
  std::size_t end;
  bool empty() const { return begin >= end; }
  bool operator==(const TokenRange&) const = default;
};

enum class StepPlatform { Both, Browser, Desktop };

// The step functions of `app`, in the test API's order.
struct TestScriptStep {
  std::string_view name;
  StepPlatform platform;
  std::uint8_t selector_positions;  // bit 0: first argument, bit 1: second argument
};
const std::vector<TestScriptStep>& test_script_steps();
const TestScriptStep* find_test_script_step(std::string_view name);

// The findings of the check, in report order. Never fails.
std::vector<ScriptDiagnostic> check_test_script(std::string_view script,
                                                const ScriptCheckOptions& options);

// Tokens in source order, or the first lexer error.
std::variant<std::vector<ScriptToken>, ScriptLexError> lex_js_literals(std::string_view script);

// Token-list helpers (positions are token indices; each opening position must hold a bracket).
std::vector<TokenRange> split_call_arguments(const std::vector<ScriptToken>& tokens,
                                             std::size_t open);
std::optional<std::size_t> find_matching_close(const std::vector<ScriptToken>& tokens,
                                               std::size_t open);
std::vector<std::string> object_literal_keys(const std::vector<ScriptToken>& tokens,
                                             std::size_t open);
std::optional<std::string> object_string_value(const std::vector<ScriptToken>& tokens,
                                               std::size_t open, std::string_view key);
std::vector<std::string> referenced_files(const std::vector<ScriptToken>& tokens,
                                          std::size_t open);
bool is_literal_assert(const std::vector<ScriptToken>& tokens, std::size_t from);

// "<quoted key text> goes to the Windows shell, not the app" when a desktop key press would
// be taken by the shell; none otherwise.
std::optional<std::string> shell_key_reason(std::string_view keys);

std::vector<ScriptDiagnostic> to_script_diagnostics(const std::vector<std::string>& messages);

}  // namespace hv::runner
