// Hiera's interpolation tokens in the values of a data file, resolved from what the file's
// path says about the hosts it is for.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hv/core/text.hpp"
#include "hv/core/yaml.hpp"
#include "hv/telegraf/hiera.hpp"

namespace hv::telegraf {

using core::Json;

namespace {

// The function forms of a token: name('key') or name("key"), the key not empty.
struct Call {
  std::string_view name;
  std::string_view key;
};

std::optional<Call> call_of(std::string_view expression) {
  const std::size_t open = expression.find('(');
  if (open == std::string_view::npos || open == 0 || !expression.ends_with(')')) return std::nullopt;
  const std::string_view name = expression.substr(0, open);
  for (char c : name) {
    const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!word) return std::nullopt;
  }
  const std::string_view quoted = expression.substr(open + 1, expression.size() - open - 2);
  if (quoted.size() < 3 || (quoted.front() != '\'' && quoted.front() != '"') || quoted.back() != quoted.front()) {
    return std::nullopt;
  }
  const std::string_view key = quoted.substr(1, quoted.size() - 2);
  if (key.find(quoted.front()) != std::string_view::npos) return std::nullopt;
  return Call{name, key};
}

struct Resolver {
  const std::vector<HieraCapture>& captures;
  const std::map<std::string, std::string>& facts;
  std::vector<std::string>& warnings;

  // The text of the path variable that stands for the same label as `variable`.
  std::optional<std::string> variable_value(std::string_view variable) const {
    const std::string label = resolve_label_key(variable, facts);
    for (const auto& [name, value] : captures) {
      if (resolve_label_key(name, facts) == label) return value;
    }
    return std::nullopt;
  }

  // `text` with its tokens resolved; each one left as written is reported under `where`.
  std::string resolve(const std::string& text, const std::string& where) const {
    std::string out;
    std::size_t at = 0;
    while (true) {
      const std::size_t open = text.find("%{", at);
      if (open == std::string::npos) break;
      const std::size_t close = text.find('}', open + 2);
      // A token is named by its place in the value, never by its text: the value may be a
      // password that holds "%{".
      const std::string place =
          " at character " + std::to_string(core::char_count(std::string_view(text).substr(0, open)) + 1);
      if (close == std::string::npos) {
        warnings.push_back(where + ": %{" + place + " has no closing }; kept as written");
        break;
      }
      out.append(text, at, open - at);
      const std::string token = text.substr(open, close + 1 - open);
      const std::string_view expression = core::trim_white_space(std::string_view(token).substr(2, token.size() - 3));
      const std::optional<Call> call = call_of(expression);
      std::optional<std::string> value;
      std::string why = "is not a variable of the file's path";
      if (expression.empty() || expression == "::" || expression == "''" || expression == "\"\"" ||
          expression == "'::'" || expression == "\"::\"") {
        value = "";  // Hiera's empty forms
      } else if (!call) {
        value = variable_value(expression);
      } else if (call->name == "literal") {
        value = std::string(call->key);
      } else if (call->name == "scope") {
        value = variable_value(call->key);
      } else {
        why = "looks up other data, which the import does not";
      }
      if (value) {
        out += *value;
      } else {
        out += token;
        warnings.push_back(where + ": %{…}" + place + " " + why + "; kept as written");
      }
      at = close + 1;
    }
    out.append(text, at);
    return out;
  }

  void walk(Json& value, const std::string& where, std::size_t depth) const {
    if (depth > spec::kConfigMaxDepth) return;
    if (value.is_string()) {
      value = resolve(value.get_ref<const std::string&>(), where);
    } else if (value.is_array()) {
      for (std::size_t i = 0; i < value.size(); ++i) walk(value[i], where + "[" + std::to_string(i) + "]", depth + 1);
    } else if (value.is_object()) {
      walk_mapping(value, where, depth);
    }
  }

  // Keys that become the same text keep the member set later in the file.
  void walk_mapping(Json& value, const std::string& where, std::size_t depth) const {
    Json resolved = Json::object();
    std::map<std::string, std::string> written_as;  // resolved key: the key as written
    for (const std::string& key : keys_in_file_order(value)) {
      Json& member = value[key];
      const std::string inner = where + "." + key;
      std::string resolved_key = resolve(key, inner);
      walk(member, inner, depth + 1);
      const auto [earlier, first] = written_as.try_emplace(resolved_key, key);
      if (!first) {
        warnings.push_back(where + ": the keys " + earlier->second + " and " + key + " both become " +
                           resolved_key + "; the later in the file, " + key + ", is kept");
        earlier->second = key;
      }
      resolved[std::move(resolved_key)] = std::move(member);
    }
    value = std::move(resolved);
  }

  // The keys of a mapping in the order the file gives them (as the YAML reader recorded it,
  // YamlKeys::with_file_order), else in byte order; the record itself is no key.
  static std::vector<std::string> keys_in_file_order(Json& mapping) {
    std::vector<std::string> keys;
    const auto order = mapping.find(std::string(core::kYamlKeyOrderKey));
    if (order != mapping.end() && order->is_array()) {
      for (const Json& key : *order) {
        if (key.is_string() && mapping.contains(key.get_ref<const std::string&>())) {
          keys.push_back(key.get<std::string>());
        }
      }
      mapping.erase(order);
      if (keys.size() == mapping.size()) return keys;
      keys.clear();  // a record that does not match the mapping is not followed
    }
    for (const auto& [key, member] : mapping.items()) keys.push_back(key);
    return keys;
  }
};

}  // namespace

void interpolate_hiera_data(Json& value, const std::string& where, const std::vector<HieraCapture>& captures,
                            const std::map<std::string, std::string>& facts, std::vector<std::string>& warnings) {
  Resolver{captures, facts, warnings}.walk(value, where, 0);
}

}  // namespace hv::telegraf
