#include "hv/spec/credential_walk.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "credential_names.hpp"
#include "hv/spec/command_line.hpp"
#include "hv/spec/connection_string.hpp"
#include "hv/spec/credential_forms.hpp"
#include "hv/spec/path.hpp"
#include "hv/spec/search_query.hpp"

namespace hv::spec {

namespace {

using core::Json;

// A member's place: `path` as option_kind takes it, `at` as a finding names it.
struct Place {
  std::string path;
  std::string at;
};

std::string joined(const std::string& head, std::string_view name) {
  return head.empty() ? std::string(name) : head + "." + std::string(name);
}

// A place within a text at `at`: the text's own when `inner` is empty.
std::string within(const std::string& at, const std::string& inner) { return inner.empty() ? at : joined(at, inner); }

// Whether a mover takes the value of an option of `kind`: a credential's literal (of any
// type, but no path to a file unless it is a `password`'s, which never names one), reference or
// ciphertext, a header's value of a credential's shape, a connection string that holds a
// password or key, or a private key given inline in any option (okta.jwk_json).
bool moved(OptionKind kind, const Json& value, CredentialAgent agent, bool password) {
  if (value.is_number() || value.is_boolean()) return kind == OptionKind::credential;  // "password: 48151623420"
  const ValueForm form = option_value_form(value, agent);
  if (form == ValueForm::encrypted) return kind == OptionKind::credential;
  if (form != ValueForm::literal && form != ValueForm::reference) return false;
  const std::string& text = value.get_ref<const std::string&>();
  if (!password && is_file_path(text)) return false;  // ssl.key: /etc/pki/client.key, "${path.config}/certs/client"
  return kind == OptionKind::credential || (kind == OptionKind::header && is_credential_header_value(text)) ||
         (kind == OptionKind::connection && connection_string_holds_credential(text, agent)) ||
         (kind == OptionKind::option && form == ValueForm::literal && holds_private_key(text));
}

// The last name of a dotted path.
std::string_view last_name(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  return dot == std::string_view::npos ? path : path.substr(dot + 1);
}

// Whether the dotted `path` has `name` among its names.
bool has_name(std::string_view path, std::string_view name) {
  for (std::size_t start = 0;;) {
    const std::size_t dot = path.find('.', start);
    if (path.substr(start, dot - start) == name) return true;
    if (dot == std::string_view::npos) return false;
    start = dot + 1;
  }
}

// Whether a header's value, a text or a list of them (Vector's and Alloy's header maps take
// lists), holds a credential in clear by its shape.
bool header_value_in_clear(const Json& value, CredentialAgent agent) {
  if (value.is_string()) return header_value_holds_credential(value.get_ref<const std::string&>(), agent);
  return value.is_array() && std::any_of(value.begin(), value.end(), [&](const Json& element) {
           return element.is_string() && header_value_holds_credential(element.get_ref<const std::string&>(), agent);
         });
}

// The kind of what a request transform sets at `target` ({target: header.Authorization, value:
// ...}): a header by the header rule, else a credential parameter or body member. One that pages
// (response.pagination) sets a parameter or body member to the place to read on from, whatever
// its name: only a header it sets is read.
OptionKind target_kind(std::string_view target, bool pages) {
  if (target.starts_with("header.") && target.size() > 7) return header_option_kind(target.substr(7));
  return !pages && is_credential_target(target) ? OptionKind::credential : OptionKind::option;
}

// A header given as a block of its name and value (Alloy's `header { key = "X-Scope-OrgID"
// value = "acme" }`): the kind of its value by the header rule on its `key`; none for another
// table.
std::optional<OptionKind> header_block_kind(const Json& table, std::string_view name) {
  const Json& key = core::json_member(table, "key");
  if (!is_header_map_name(name) || !key.is_string() || !table.contains("value")) return std::nullopt;
  return header_option_kind(key.get_ref<const std::string&>());
}

// Whether a text is ciphertext of hiera-eyaml, which the agent would be given as it stands.
bool is_ciphertext(const Json& value) {
  return value.is_string() && is_eyaml_ciphertext(value.get_ref<const std::string&>());
}

class Walk {
 public:
  Walk(const CredentialSource& source, CredentialFindings& findings)
      : source_(source), findings_(findings), moves_(findings.moves()) {}

  // A value at `place` that option_kind gives as `kind`.
  void value(Json& value, const Place& place, OptionKind kind, std::uint32_t level) {
    if (level > kMaxNesting || kind == OptionKind::setting) return;  // a pattern or replacement
    // A password's option never names a file: whatever its value looks like, it is the password.
    const bool password = kind == OptionKind::credential && is_password_name(last_name(place.path));
    if (!moves_ && ((kind == OptionKind::credential && (password ? password_value_in_clear(value, source_.agent)
                                                                 : credential_value_in_clear(value, source_.agent))) ||
                    (kind == OptionKind::header && header_value_in_clear(value, source_.agent)))) {
      findings_.credential(value, place.path, place.at);
    } else if (value.is_object()) {
      // A search query in a request body holds the user's fields and terms (search_query.hpp).
      const std::string_view name = std::string_view(place.path).substr(place.path.rfind('.') + 1);
      table(value, place, kind == OptionKind::names || is_search_query(name, value), level);
    } else if (value.is_array()) {
      list(value, place, kind, level);
    } else if (moves_ && moved(kind, value, source_.agent, password)) {
      findings_.credential(value, place.path, place.at);
    } else if (is_ciphertext(value)) {
      findings_.encrypted(place.at);
    } else if (value.is_string()) {
      for (const std::string& inner : text_findings(value.get_ref<const std::string&>(), kind)) {
        findings_.connection_string(within(place.at, inner));
      }
    }
  }

 private:
  // An Alloy block is keyed by its name and label (`rule "a"`); option_kind takes the name.
  std::string_view path_name(std::string_view key) const {
    if (source_.agent != CredentialAgent::alloy || !key.ends_with('"')) return key;
    const std::size_t label = key.find(" \"");
    return label == std::string_view::npos ? key : key.substr(0, label);
  }

  // A table; with `names` on its members' names are the user's own, so only their texts are
  // read, for connection strings.
  void table(Json& table, const Place& place, bool names, std::uint32_t level) {
    if (moves_ && table.contains("secretRef")) return;  // already a reference
    // A request transform ({set: {target: header.Authorization, value: ...}}) sets what its
    // target is in its value, and in the default used without one.
    const Json& target = core::json_member(table, "target");
    const std::string_view target_text =
        target.is_string() ? std::string_view(target.get_ref<const std::string&>()) : std::string_view();
    const OptionKind set = names ? OptionKind::option : target_kind(target_text, has_name(place.path, "pagination"));
    const std::optional<OptionKind> header_value =
        names ? std::nullopt : header_block_kind(table, last_name(place.path));
    for (auto& [key, member] : table.items()) {
      Place member_place{joined(place.path, path_name(key)), joined(place.at, key)};
      OptionKind kind = names ? OptionKind::names : option_kind(source_.agent, source_.plugin, member_place.path);
      if (set != OptionKind::option && (key == "value" || key == "default") && kind != OptionKind::credential) {
        kind = set;
        member_place.path = joined(place.path, target_text) + (key == "default" ? ".default" : "");
      } else if (header_value && (key == "key" || key == "value")) {
        kind = key == "key" ? OptionKind::option : *header_value;  // the header's name, and its value
      }
      value(member, member_place, kind, level + 1);
    }
  }

  // What a text that is not moved holds, by the places within it (relative to its own, empty
  // for the text as a whole): the credentials of a document given as text by their key paths,
  // else a connection string with one, or a command that passes one.
  std::vector<std::string> text_findings(std::string_view text, OptionKind kind) const {
    std::vector<std::string> inner = document_credentials(text, source_.agent);
    if (inner.empty() && (kind == OptionKind::command ? command_line_holds_credential(text, source_.agent)
                                                      : connection_forms_hold_credential(text, source_.agent))) {
      inner.emplace_back();
    }
    return inner;
  }

  // A list: a mover names each element by its position; a keeper names the list, and tells of
  // each place within its texts once and of its ciphertext once. A command given as a list is
  // read as one command's words.
  void list(Json& list, const Place& place, OptionKind kind, std::uint32_t level) {
    std::vector<std::string> told;
    if (kind == OptionKind::command && command_words_hold_credential(texts_of(list), source_.agent)) {
      findings_.connection_string(place.at);
      told.emplace_back();
    }
    bool told_ciphertext = false;
    for (std::size_t i = 0; i < list.size(); ++i) {
      Json& element = list[i];
      if (moves_) {
        value(element, Place{place.path, place.at + "[" + std::to_string(i) + "]"}, kind, level + 1);
      } else if (!element.is_string()) {
        value(element, place, kind, level + 1);
      } else if (is_ciphertext(element)) {
        if (!std::exchange(told_ciphertext, true)) findings_.encrypted(place.at);
      } else if (kind != OptionKind::command) {
        for (std::string& inner : text_findings(element.get_ref<const std::string&>(), kind)) {
          if (std::find(told.begin(), told.end(), inner) != told.end()) continue;
          findings_.connection_string(within(place.at, inner));
          told.push_back(std::move(inner));
        }
      }
    }
  }

  // The texts of a list.
  static std::vector<std::string_view> texts_of(const Json& list) {
    std::vector<std::string_view> texts;
    for (const Json& element : list) {
      if (element.is_string()) texts.emplace_back(element.get_ref<const std::string&>());
    }
    return texts;
  }

  const CredentialSource& source_;
  CredentialFindings& findings_;
  const bool moves_;
};

}  // namespace

void apply_credential_rule(Json& options, const CredentialSource& source, CredentialFindings& findings,
                           OptionKind root) {
  Walk(source, findings).value(options, Place{}, root == OptionKind::names ? root : OptionKind::option, 0);
}

}  // namespace hv::spec
