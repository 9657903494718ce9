#include "hv/spec/credential_documents.hpp"

#include <algorithm>
#include <cstdint>
#include <exception>

#include "credential_names.hpp"
#include "hv/core/error.hpp"
#include "hv/core/json.hpp"
#include "hv/core/yaml.hpp"
#include "hv/spec/credential_forms.hpp"
#include "hv/spec/path.hpp"
#include "hv/spec/search_query.hpp"

namespace hv::spec {

namespace {

using core::Json;

// A JSON document read from a text, or null when the text is none.
Json json_document(std::string_view body) {
  if (body.empty() || (body.front() != '{' && body.front() != '[')) return nullptr;
  try {
    return core::parse_json(body);
  } catch (const Error&) {
    return nullptr;
  } catch (const std::exception&) {
    return nullptr;
  }
}

// A configuration read from a text: JSON, YAML in flow style, or YAML in block style on more
// than one line (one line in block style is a header or a pair, "password: p", not a
// configuration); null when the text is none of them, or is a single value.
Json document_of(std::string_view text) {
  const std::string_view body = trimmed(text);
  const bool flow = !body.empty() && (body.front() == '{' || body.front() == '[');
  if (!flow && body.find('\n') == std::string_view::npos) return nullptr;
  // A member, in JSON and YAML alike, is written with a ':'; without one there is none to read
  // (a field reference "[type]", a list of words), and no reader need be tried. The result is
  // the same either way; a 0.4 MB Logstash pipeline imports in 318 M instructions, 435 M without.
  if (body.find(':') == std::string_view::npos) return nullptr;
  if (Json json = json_document(body); !json.is_null()) return json;
  Json yaml;
  try {
    yaml = core::parse_yaml(body);
  } catch (const Error&) {
    return nullptr;
  } catch (const std::exception&) {
    return nullptr;
  }
  return yaml.is_object() || yaml.is_array() ? yaml : nullptr;
}

// A JSON Web Key holding its private part: RSA and EC "d", a symmetric key's "k".
bool is_private_jwk(const Json& document) {
  if (!document.is_object() || !document.contains("kty")) return false;
  return document.contains("d") || document.contains("k");
}

class Search {
 public:
  explicit Search(std::optional<CredentialAgent> agent) : agent_(agent) {}

  void value(const Json& value, const std::string& path, std::uint32_t level) {
    if (level > kMaxNesting) return;
    if (value.is_array()) {
      for (const Json& element : value) this->value(element, path, level + 1);
      return;
    }
    if (!value.is_object()) return;
    if (is_private_jwk(value)) found(path);
    for (const auto& [name, member] : value.items()) {
      if (is_search_query(name, member)) continue;  // the user's fields and terms
      const std::string place = path.empty() ? name : path + "." + name;
      // A table under a credential's name is searched ("authorization: {type: Bearer,
      // credentials: …}"); a switch ("remember_password": true) is none.
      if (is_document_credential_key(name) && !member.is_object() && !member.is_boolean() &&
          credential_value_in_clear(member, agent_)) {
        found(place);
      } else {
        this->value(member, place, level + 1);
      }
    }
  }

  std::vector<std::string> paths;

 private:
  void found(const std::string& path) {
    if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(path);
  }

  std::optional<CredentialAgent> agent_;
};

}  // namespace

bool holds_private_key(std::string_view text) {
  for (std::size_t at = text.find("-----BEGIN "); at != std::string_view::npos;
       at = text.find("-----BEGIN ", at + 1)) {
    const std::size_t end = text.find("-----", at + 11);
    if (end == std::string_view::npos) break;  // a JSON Web Key may still hold one
    const std::string_view label = text.substr(at + 11, end - at - 11);
    if (label.ends_with("PRIVATE KEY") || label == "PGP PRIVATE KEY BLOCK") return true;
  }
  return is_private_jwk(json_document(trimmed(text)));
}

bool is_document_credential_key(std::string_view name) {
  return is_credential_name(name) || folded_name(name) == "community";
}

std::vector<std::string> document_credentials(std::string_view text, std::optional<CredentialAgent> agent) {
  const Json document = document_of(text);
  if (document.is_null()) return {};
  Search search(agent);
  search.value(document, "", 0);
  return std::move(search.paths);
}

}  // namespace hv::spec
