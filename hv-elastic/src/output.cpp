// The output section of a Beats configuration as the output table of a Route, with every
// credential replaced by a reference to a Secret.
#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hv/core/json.hpp"
#include "hv/elastic/import.hpp"
#include "hv/spec/connection_string.hpp"
#include "hv/spec/credential_warnings.hpp"
#include "hv/spec/credentials.hpp"
#include "hv/spec/path.hpp"

namespace hv::elastic {

using core::Json;

namespace {

constexpr std::array<std::string_view, 3> kAgentOutputs = {"elasticsearch", "logstash", "kafka"};
constexpr std::array<std::string_view, 4> kDataStreamKeys = {"index", "indices", "template",
                                                             "ilm"};
constexpr std::array<std::string_view, 5> kCredentialKeys = {
    "password", "api_key", "ssl.key_passphrase", "sasl.password", "token"};

std::string underscored(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '-' || c == '.') c = '_';
  }
  return out;
}

bool is_reference(const Json& value) {
  if (!value.is_string()) return false;
  const std::string& text = value.get_ref<const std::string&>();
  return text.size() >= 2 && text.starts_with("${");
}

// A secret name made of lower-case letters, digits and '_' only.
std::string word_name(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) c = '_';
  }
  return out;
}

// A moved credential's secret name and warning are made from `path` (the keys, dotted) and
// `at` (the same with the positions of list elements, as the warning shows the place).
struct CredentialMove {
  std::string_view plugin;
  std::string_view place;
  std::string_view secret_prefix;
  std::string_view label;
  std::vector<std::string>& secrets;
  std::vector<std::string>& warnings;

  void move(Json& value, const std::string& path, const std::string& at) const {
    std::string secret = std::string(secret_prefix) + word_name(path);
    while (std::find(secrets.begin(), secrets.end(), secret) != secrets.end()) secret += "_2";
    warnings.push_back(std::string(label) + ": " + std::string(place) + at + " (" +
                       (is_reference(value) ? "a keystore or environment reference"
                                            : "a value in the file") +
                       ") is now Secret " + secret + ": set its value");
    value = Json{{"secretRef", secret}};
    secrets.push_back(std::move(secret));
  }

  // A connection string with a password (a URL's user part, a DSN) keeps its place, with a
  // warning: a reference stands for a whole value, and neither the host nor the password can
  // be taken out of it without changing what the input or output connects to.
  void url(const Json& value, const std::string& at) const {
    if (value.is_string() && spec::connection_string_holds_credential(value.get_ref<const std::string&>())) {
      warnings.push_back(spec::credential_in_clear_warning(label, std::string(place) + at));
    }
  }

  // Whether the text of the option `kind` is a credential to move: a credential's literal or
  // keystore reference, or a documented connection string that holds a password or key. A
  // template the input works out as it runs ("[[...]]") never is.
  static bool moves(spec::OptionKind kind, const std::string& text) {
    const spec::ValueForm form = spec::credential_value_form(text);
    if (form != spec::ValueForm::literal && form != spec::ValueForm::reference) return false;
    return kind == spec::OptionKind::credential ||
           (kind == spec::OptionKind::connection && spec::connection_string_holds_credential(text));
  }

  // The table at `path`; with `names` on its members' names are the user's own (fields,
  // labels, cursor entries), so only their texts are read, for connection strings.
  void table(Json& table, const std::string& path, const std::string& at, std::size_t level, bool names) const {
    if (!table.is_object() || level > spec::kMaxNesting) return;
    // A request transform that sets a credential ({set: {target: header.Authorization,
    // value: ...}}) holds the credential in its value, and in the default used without one.
    const Json& target = core::json_member(table, "target");
    const bool credential_target =
        !names && target.is_string() && spec::is_credential_target(target.get_ref<const std::string&>());
    for (auto& [key, value] : table.items()) {
      const std::string key_path = path.empty() ? key : path + "." + key;
      const std::string key_at = at.empty() ? key : at + "." + key;
      const spec::OptionKind kind =
          names ? spec::OptionKind::names : spec::option_kind(spec::CredentialAgent::beats, plugin, key_path);
      if (value.is_object()) {
        if (value.contains("secretRef")) continue;  // already a reference
        this->table(value, key_path, key_at, level + 1, kind == spec::OptionKind::names);
      } else if (value.is_array()) {
        for (std::size_t i = 0; i < value.size(); ++i) {
          const std::string element_at = key_at + "[" + std::to_string(i) + "]";
          url(value[i], element_at);
          this->table(value[i], key_path, element_at, level + 1, kind == spec::OptionKind::names);
        }
      } else if (value.is_string() && !value.get_ref<const std::string&>().empty()) {
        const std::string& text = value.get_ref<const std::string&>();
        if (moves(kind, text)) {
          move(value, key_path, key_at);
        } else if (credential_target && (key == "value" || key == "default") &&
                   moves(spec::OptionKind::credential, text)) {
          const std::string& header = target.get_ref<const std::string&>();
          move(value, (path.empty() ? header : path + "." + header) + (key == "default" ? ".default" : ""),
               key_at);
        } else {
          url(value, key_at);
        }
      }
    }
  }
};

}  // namespace

void move_credentials(Json& table, std::string_view plugin, std::string_view place,
                      std::string_view secret_prefix, std::string_view label,
                      std::vector<std::string>& secrets, std::vector<std::string>& warnings) {
  CredentialMove{plugin, place, secret_prefix, label, secrets, warnings}.table(table, {}, {}, 0, false);
}

std::string secret_name(std::string_view route, std::string_view credential_key) {
  return underscored(route) + "_" + underscored(credential_key);
}

OutputConversion convert_beats_output(Json& config, std::string_view config_name,
                                      std::string_view route_name,
                                      std::vector<std::string>& warnings) {
  OutputConversion result;
  const std::string c(config_name);
  const auto none = [&] {
    warnings.push_back(c + ": no output imported; attach a route to the layer");
    return std::move(result);
  };

  const std::optional<Json> outputs = take_dotted(config, "output");
  if (!outputs || !outputs->is_object()) return none();

  std::vector<std::string> enabled;
  for (const auto& [name, value] : outputs->items()) {
    if (!is_disabled(core::json_member(value, "enabled"))) enabled.push_back(name);
  }
  if (enabled.empty()) return none();
  if (enabled.size() > 1) {
    warnings.push_back(c + ": " + std::to_string(enabled.size()) + " enabled outputs; only " +
                       enabled.front() + " is imported");
  }
  const std::string& n = enabled.front();
  bool known = false;
  for (const std::string_view k : kAgentOutputs) known = known || n == k;
  if (!known) {
    warnings.push_back(c + ": output." + n + " is not an Elastic Agent output; not imported");
    return none();
  }
  Json v = outputs->at(n);
  if (!v.is_object()) return none();

  v.erase("enabled");
  for (const std::string_view key : kDataStreamKeys) {
    if (v.erase(std::string(key)) > 0) {
      warnings.push_back(c + ": output." + n + "." + std::string(key) +
                         " is not imported: Elastic Agent writes data streams");
    }
  }
  for (const std::string_view key : kCredentialKeys) {
    const std::optional<Json> value = take_dotted(v, key);
    if (!value) continue;
    std::string secret = secret_name(route_name, key);
    const char* kind = is_reference(*value) ? "a keystore or environment reference"
                                            : "a value in the file";
    warnings.push_back(c + ": output." + n + "." + std::string(key) + " (" + kind +
                       ") is now Secret " + secret + ": set its value");
    set_dotted(v, key, Json{{"secretRef", secret}});
    result.secrets.push_back(std::move(secret));
  }
  // Other options that hold a credential (headers.Authorization, a client secret) are moved
  // the same way: a Route holds no credential in clear.
  move_credentials(v, "output." + n, "output." + n + ".", underscored(route_name) + "_", c,
                   result.secrets, warnings);

  Json table = Json::object();
  table["type"] = n;
  for (auto& [key, value] : v.items()) table[key] = std::move(value);
  result.output = ImportedOutput{std::string(route_name), std::move(table)};
  return result;
}

}  // namespace hv::elastic
