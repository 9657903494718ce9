#include "hv/spec/environment_references.hpp"

namespace hv::spec {

namespace {

// The characters a variable's name is made of.
enum class Names {
  shell,     // letters, digits and "_", not beginning with a digit (Telegraf)
  word_dot,  // letters, digits, "_" and "." anywhere (Vector)
  logstash,  // letters, digits, "_" and ".", not beginning with a digit
  loose,     // letters, digits, "_" and ".", and but first "-" (the Beats; any agent)
};

// How one agent writes its references.
struct Syntax {
  Names names = Names::loose;
  bool braceless = false;         // "$VAR"
  bool dollar_escape = false;     // "$$" is "$" (Telegraf, Vector)
  bool braceless_escape = false;  // "$$" is "$" but for "$${", a reference to Logstash
  bool brace_escape = false;      // "$${" is "${" (the Beats)
  bool shell_operators = false;   // ":-" and "-" give a default, ":?" and "?" an error; else ":" a default
  bool alternates = false;        // ":+" and "+" give a value where the variable is set (Telegraf)
  bool nested = false;            // a reference's inside may hold references: its "}" is the one that
                                  // balances it; else its first "}" ends it
  bool strict = false;            // an inside other than the name and an operator is no reference:
                                  // its "$" is text; else any inside is
  bool defaults = true;           // a default is read at all
};

std::optional<Syntax> syntax_of(std::optional<CredentialAgent> agent) {
  if (!agent) {
    return Syntax{.braceless = true, .braceless_escape = true, .nested = true, .defaults = false};
  }
  switch (*agent) {
    case CredentialAgent::telegraf:
      return Syntax{.names = Names::shell, .braceless = true, .dollar_escape = true, .shell_operators = true,
                    .alternates = true, .nested = true, .strict = true};
    case CredentialAgent::vector:
      return Syntax{.names = Names::word_dot, .braceless = true, .dollar_escape = true, .shell_operators = true,
                    .strict = true};
    case CredentialAgent::beats:
      return Syntax{.brace_escape = true, .nested = true};
    case CredentialAgent::logstash:
      return Syntax{.names = Names::logstash, .strict = true};
    case CredentialAgent::alloy:
      break;
  }
  return std::nullopt;
}

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_name_char(Names names, char c, bool first) {
  if (is_letter(c)) return true;
  switch (names) {
    case Names::shell:
      return is_digit(c) && !first;
    case Names::word_dot:
      return is_digit(c) || c == '.';
    case Names::logstash:
      return (is_digit(c) && !first) || c == '.';
    case Names::loose:
      return is_digit(c) || c == '.' || (!first && c == '-');
  }
  return false;
}

// The "}" that ends the reference whose inside begins at `from` (just after "${"): the one
// that balances it, references within counted, or the first; npos when it has none.
std::size_t closing_brace(std::string_view text, std::size_t from, bool nested) {
  if (!nested) return text.find('}', from);
  std::size_t depth = 1;
  for (std::size_t at = from; at < text.size(); ++at) {
    if (text[at] == '$' && at + 1 < text.size() && text[at + 1] == '{') {
      ++depth;
      ++at;
    } else if (text[at] == '}' && --depth == 0) {
      return at;
    }
  }
  return std::string_view::npos;
}

// What a braced reference whose inside (between "${" and "}") is `inside` gives: whether it is
// one at all, and the literal it may take in the variable's place.
struct Braced {
  bool valid = false;
  std::optional<std::string_view> fallback;
};

Braced braced(const Syntax& syntax, std::string_view inside) {
  const auto without_fallback = [](bool valid) { return Braced{valid, std::nullopt}; };
  std::size_t name = 0;
  while (name < inside.size() && is_name_char(syntax.names, inside[name], name == 0)) ++name;
  const std::string_view rest = inside.substr(name);
  if (name == 0 || rest.empty()) return without_fallback(!syntax.strict || (name > 0 && rest.empty()));
  if (!syntax.shell_operators) {
    // "${VAR:default}"; the Beats' "${VAR:?error}" stops the agent where the variable is unset.
    if (!rest.starts_with(':')) return without_fallback(!syntax.strict);
    if (!syntax.defaults || (!syntax.strict && rest.starts_with(":?"))) return without_fallback(true);
    return Braced{true, rest.substr(1)};
  }
  const std::string_view operation = rest.starts_with(':') ? rest.substr(1) : rest;
  const bool fallback = operation.starts_with('-') || (syntax.alternates && operation.starts_with('+'));
  if (!fallback && !operation.starts_with('?')) return without_fallback(!syntax.strict);
  if (!fallback || !syntax.defaults) return without_fallback(true);  // "?": none, the agent stops instead
  return Braced{true, operation.substr(1)};
}

// A place other than an environment reference that begins at `at` of `text`: its end, or
// npos when none begins there.
std::size_t other_place_end(std::string_view text, std::size_t at) {
  const std::string_view rest = text.substr(at);
  const auto up_to = [&](std::string_view close, bool open_ended) {
    const std::size_t found = text.find(close, at + 2);
    if (found != std::string_view::npos) return found + close.size();
    return open_ended ? text.size() : std::string_view::npos;
  };
  if (rest.starts_with("@{")) return up_to("}", true);
  if (rest.starts_with("SECRET[")) return up_to("]", true);
  if (rest.starts_with("[[")) return up_to("]]", false);
  if (rest.starts_with("%{")) return up_to("}", false);
  return std::string_view::npos;
}

// Appends the parts of `gap`, a stretch of text between environment references, split at the
// other places within it.
void split_at_other_places(std::string_view gap, std::vector<std::string_view>& parts) {
  std::size_t start = 0;
  for (std::size_t at = 0; at < gap.size(); ++at) {
    const std::size_t end = other_place_end(gap, at);
    if (end == std::string_view::npos) continue;
    parts.push_back(gap.substr(start, at - start));
    start = end;
    at = end - 1;
  }
  parts.push_back(gap.substr(start));
}

}  // namespace

std::vector<EnvironmentReference> environment_references(std::optional<CredentialAgent> agent,
                                                         std::string_view text) {
  std::vector<EnvironmentReference> references;
  const std::optional<Syntax> syntax = syntax_of(agent);
  if (!syntax) return references;
  for (std::size_t at = text.find('$'); at != std::string_view::npos; at = text.find('$', at)) {
    const char next = at + 1 < text.size() ? text[at + 1] : '\0';
    const bool before_brace = at + 2 < text.size() && text[at + 2] == '{';
    if (next == '$' && (syntax->dollar_escape || (syntax->brace_escape && before_brace) ||
                        (syntax->braceless_escape && !before_brace))) {
      at += syntax->brace_escape ? 3 : 2;  // "$$" stands for "$", "$${" for "${"
      continue;
    }
    if (next == '{') {
      const std::size_t close = closing_brace(text, at + 2, syntax->nested);
      const Braced reference = close == std::string_view::npos
                                   ? Braced{false, std::nullopt}
                                   : braced(*syntax, text.substr(at + 2, close - at - 2));
      if (!reference.valid) {
        ++at;  // the text as written
        continue;
      }
      references.push_back({at, close + 1, reference.fallback});
      at = close + 1;
      continue;
    }
    if (syntax->braceless && is_name_char(syntax->names, next, true)) {
      std::size_t end = at + 2;
      while (end < text.size() && is_name_char(syntax->names, text[end], false)) ++end;
      references.push_back({at, end, std::nullopt});
      at = end;
      continue;
    }
    ++at;
  }
  return references;
}

bool has_environment_reference(std::optional<CredentialAgent> agent, std::string_view text) {
  return !environment_references(agent, text).empty();
}

std::vector<std::string_view> literal_parts(std::optional<CredentialAgent> agent, std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (const EnvironmentReference& reference : environment_references(agent, text)) {
    split_at_other_places(text.substr(start, reference.begin - start), parts);
    start = reference.end;
  }
  split_at_other_places(text.substr(start), parts);
  return parts;
}

}  // namespace hv::spec
