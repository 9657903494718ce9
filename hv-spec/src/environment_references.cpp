#include "hv/spec/environment_references.hpp"

namespace hv::spec {

namespace {

// How one agent writes its references.
struct Syntax {
  bool braceless = false;       // "$VAR"
  bool dollar_escape = false;   // "$$" is "$" (Telegraf, Vector)
  bool braceless_escape = false;  // "$$" is "$" but for "$${", a reference to Logstash
  bool brace_escape = false;    // "$${" is "${" (the Beats)
  bool shell_defaults = false;  // ":-" and "-" give a default ("${VAR:-x}"); else ":" does ("${VAR:x}")
  bool dotted_names = false;    // a name may hold "." and begin with a digit
  bool defaults = true;         // a default is read at all
};

std::optional<Syntax> syntax_of(std::optional<CredentialAgent> agent) {
  if (!agent) {
    return Syntax{.braceless = true, .braceless_escape = true, .dotted_names = true, .defaults = false};
  }
  switch (*agent) {
    case CredentialAgent::telegraf:
      return Syntax{.braceless = true, .dollar_escape = true, .shell_defaults = true};
    case CredentialAgent::vector:
      return Syntax{.braceless = true, .dollar_escape = true, .shell_defaults = true, .dotted_names = true};
    case CredentialAgent::beats:
      return Syntax{.brace_escape = true, .dotted_names = true};
    case CredentialAgent::logstash:
      return Syntax{.dotted_names = true};
    case CredentialAgent::alloy:
      break;
  }
  return std::nullopt;
}

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_name_char(const Syntax& syntax, char c, bool first) {
  if (is_letter(c)) return true;
  if (is_digit(c)) return !first || syntax.dotted_names;
  return syntax.dotted_names && !first && (c == '.' || (c == '-' && !syntax.shell_defaults));
}

// The closing "}" of the reference whose text begins at `from` (just after "${"), references
// within it counted; npos when it has none.
std::size_t closing_brace(std::string_view text, std::size_t from) {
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

// The default of a braced reference whose inside (between "${" and "}") is `inside`.
std::optional<std::string_view> fallback_of(const Syntax& syntax, std::string_view inside) {
  if (!syntax.defaults) return std::nullopt;
  std::size_t name = 0;
  while (name < inside.size() && is_name_char(syntax, inside[name], name == 0)) ++name;
  if (name == 0) return std::nullopt;
  const std::string_view rest = inside.substr(name);
  if (syntax.shell_defaults) {
    if (rest.starts_with(":-")) return rest.substr(2);
    if (rest.starts_with('-')) return rest.substr(1);
    return std::nullopt;  // none, or ":?" and "?", which stop the agent where the variable is unset
  }
  if (rest.starts_with(':') && !rest.starts_with(":?")) return rest.substr(1);
  return std::nullopt;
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
      const std::size_t close = closing_brace(text, at + 2);
      if (close == std::string_view::npos) {
        ++at;
        continue;
      }
      references.push_back({at, close + 1, fallback_of(*syntax, text.substr(at + 2, close - at - 2))});
      at = close + 1;
      continue;
    }
    if (syntax->braceless && is_name_char(*syntax, next, true)) {
      std::size_t end = at + 2;
      while (end < text.size() && is_name_char(*syntax, text[end], false)) ++end;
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

}  // namespace hv::spec
