// The readers of credentials inside a value: connection strings, inline private keys,
// configurations and bodies given as text, command lines, headers, paths, each agent's
// environment references and their defaults, and cursor names, on any text.
#include <algorithm>
#include <string>
#include <vector>

#include "driver.hpp"
#include "hv/core/json.hpp"
#include "hv/spec/command_line.hpp"
#include "hv/spec/connection_string.hpp"
#include "hv/spec/credential_forms.hpp"
#include "hv/spec/credentials.hpp"
#include "hv/spec/environment_references.hpp"

namespace {

using hv::spec::CredentialAgent;

constexpr CredentialAgent kAgents[] = {CredentialAgent::telegraf, CredentialAgent::beats, CredentialAgent::logstash,
                                       CredentialAgent::vector, CredentialAgent::alloy};

// An agent's references lie within the text, in order, none overlapping the next, each
// beginning with "$" and its default within it.
bool references_lie_within(std::string_view text, std::optional<CredentialAgent> agent) {
  std::size_t past = 0;
  for (const hv::spec::EnvironmentReference& reference : hv::spec::environment_references(agent, text)) {
    if (reference.begin < past || reference.end <= reference.begin || reference.end > text.size() ||
        text[reference.begin] != '$') {
      return false;
    }
    if (const auto& fallback = reference.fallback;
        fallback && (fallback->data() < text.data() + reference.begin + 2 ||
                     fallback->data() + fallback->size() > text.data() + reference.end)) {
      return false;
    }
    past = reference.end;
  }
  return true;
}

// The parts an agent keeps as written lie within the text, in order; there are several just
// where the text's form names a place the agent fills in.
bool literal_parts_match_the_form(std::string_view text, std::optional<CredentialAgent> agent) {
  const std::vector<std::string_view> parts = hv::spec::literal_parts(agent, text);
  const char* past = text.data();
  for (const std::string_view part : parts) {
    if (part.data() < past || part.data() + part.size() > text.data() + text.size()) return false;
    past = part.data() + part.size();
  }
  const hv::spec::ValueForm form = hv::spec::credential_value_form(text, agent);
  if (form == hv::spec::ValueForm::encrypted || form == hv::spec::ValueForm::empty) return true;
  return (parts.size() > 1) == (form != hv::spec::ValueForm::literal);
}

// The lines of a text as the words of one command.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> words;
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    words.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = hv::fuzz::text_of(data, size);
  const bool connection = hv::spec::connection_string_holds_credential(text);
  const bool key = hv::spec::holds_private_key(text);
  const bool body = !hv::spec::document_credentials(text).empty();
  hv::fuzz::require(!(key || body) || connection,
                    "an inline key or a configuration given as text is read with the connection strings");
  if (hv::spec::is_file_path(text)) {
    hv::fuzz::require(!key, "a path holds no private key");
    for (const CredentialAgent agent : kAgents) {
      hv::fuzz::require(!hv::spec::credential_text_in_clear(text, agent), "a path is no credential in clear");
    }
  }
  hv::fuzz::require(references_lie_within(text, std::nullopt), "a reference is part of its text");
  for (const CredentialAgent agent : kAgents) {
    hv::fuzz::require(references_lie_within(text, agent), "a reference is part of its text");
    hv::fuzz::require(literal_parts_match_the_form(text, agent), "the literal parts lie around the places");
    // A text that no agent reads a reference in is read alike by all of them.
    if (!hv::spec::has_environment_reference(std::nullopt, text) && text.find("${") == std::string_view::npos) {
      hv::fuzz::require(hv::spec::credential_value_form(text, agent) == hv::spec::credential_value_form(text),
                        "a text without a reference is read alike by every agent");
    }
    (void)hv::spec::command_line_holds_credential(text, agent);
  }
  // A command passes a credential by a flag, an assignment, a header, a URL, a pair or a
  // document, each of which takes one of these marks.
  if (hv::spec::command_line_holds_credential(text) || hv::spec::command_words_hold_credential(lines_of(text))) {
    hv::fuzz::require(text.find_first_of("-=:@{[\n") != std::string_view::npos,
                      "a command passes a credential with a flag, an assignment, a header or a URL");
  }
  if (hv::spec::is_cursor_token_name(text)) hv::fuzz::require(!hv::spec::is_credential_name(text), "a cursor is none");
  (void)hv::spec::option_kind(hv::spec::CredentialAgent::beats, "input.httpjson", text);
  (void)hv::spec::option_kind(hv::spec::CredentialAgent::telegraf, "outputs.http", text);
  (void)hv::spec::is_credential_target(text);
  // The header rule: a name that carries a credential is no identity; a value of a
  // credential's shape has a letter or digit in it; a header holds one only with its name.
  hv::fuzz::require(!hv::spec::is_credential_header(text) ||
                        hv::spec::header_name_kind(text) == hv::spec::HeaderName::credential,
                    "a header's name is judged one way");
  if (hv::spec::is_credential_header_value(text)) {
    hv::fuzz::require(std::any_of(text.begin(), text.end(),
                                  [](char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }),
                      "a credential's shape has a letter or digit");
  }
  if (hv::spec::header_holds_credential(text)) {
    hv::fuzz::require(text.find(':') != std::string_view::npos, "a header holds a credential with its name");
  }
  return 0;
}
