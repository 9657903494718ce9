#include "hv/spec/agent_secrets.hpp"

#include <algorithm>
#include <array>
#include <tuple>
#include <vector>

#include "credential_names.hpp"

namespace hv::spec {

namespace {

// A row under the plugin name the importers use, with what it means to the rule.
struct IndexedRow {
  CredentialAgent agent;
  std::string plugin;
  std::string_view option;
  OptionKind kind;
};

bool ends_with_any(std::string_view folded, const auto& endings) {
  return std::any_of(std::begin(endings), std::end(endings),
                     [&](std::string_view ending) { return folded.ends_with(ending); });
}

// The last name of a dotted option, as the rule compares names.
std::string last_name(std::string_view option) {
  const std::size_t dot = option.rfind('.');
  return folded_name(dot == std::string_view::npos ? option : option.substr(dot + 1));
}

bool before(const IndexedRow& row, const std::tuple<CredentialAgent, std::string_view>& key) {
  return std::tuple<CredentialAgent, std::string_view>(row.agent, row.plugin) < key;
}

// The rows by agent and plugin, made once.
const std::vector<IndexedRow>& indexed_rows() {
  static const std::vector<IndexedRow> rows = [] {
    std::vector<IndexedRow> out;
    out.reserve(agent_secret_rows().size());
    for (const AgentSecretRow& row : agent_secret_rows()) {
      out.push_back(
          {row.agent, agent_secret_plugin(row.agent, row.component), row.option, agent_secret_kind(row.option)});
    }
    std::stable_sort(out.begin(), out.end(), [](const IndexedRow& a, const IndexedRow& b) {
      return std::tie(a.agent, a.plugin) < std::tie(b.agent, b.plugin);
    });
    return out;
  }();
  return rows;
}

// Whether a table at `path` holds options of `row`: a leading part of the row's option ends
// the path ("auth.token" of "auth.token.value").
bool holds_row(std::string_view path, std::string_view option) {
  for (std::size_t dot = option.find('.'); dot != std::string_view::npos; dot = option.find('.', dot + 1)) {
    if (path_ends_with(path, option.substr(0, dot))) return true;
  }
  return false;
}

// The longest option of `plugin`'s rows that ends `path`, and its kind; `holder` when some
// row's option lies within the member at `path`.
void longest_match(CredentialAgent agent, std::string_view plugin, std::string_view path,
                   std::size_t& length, std::optional<OptionKind>& kind, bool& holder) {
  const std::vector<IndexedRow>& rows = indexed_rows();
  const std::tuple<CredentialAgent, std::string_view> key(agent, plugin);
  for (auto row = std::lower_bound(rows.begin(), rows.end(), key, before);
       row != rows.end() && row->agent == agent && row->plugin == plugin; ++row) {
    if (row->option.size() > length && path_ends_with(path, row->option)) {
      length = row->option.size();
      kind = row->kind;
    }
    holder = holder || holds_row(path, row->option);
  }
}

}  // namespace

std::string agent_secret_plugin(CredentialAgent agent, std::string_view component) {
  const auto after = [&](std::string_view head) {
    return component.starts_with(head) ? component.substr(head.size()) : std::string_view();
  };
  switch (agent) {
    case CredentialAgent::logstash:
      for (const auto& [plural, singular] : {std::pair{"inputs.", "input."}, std::pair{"filters.", "filter."},
                                             std::pair{"outputs.", "output."}}) {
        if (const std::string_view name = after(plural); !name.empty()) return singular + std::string(name);
      }
      break;
    case CredentialAgent::beats:
      if (component == "(any ssl section)") return "*";
      if (const std::string_view input = after("filebeat.inputs type="); !input.empty()) {
        return "input." + std::string(input.substr(0, input.find(' ')));
      }
      break;
    case CredentialAgent::alloy:
      return std::string(component.substr(0, component.find(" (")));
    default:
      break;
  }
  return std::string(component);
}

OptionKind agent_secret_kind(std::string_view option) {
  static constexpr std::array<std::string_view, 7> kIdentities = {"user",  "username", "keyid",  "clientid",
                                                                  "appid", "accountid", "secname"};
  static constexpr std::array<std::string_view, 12> kConnections = {
      "address", "servers", "dsn",   "datasourcename", "datasourcenames", "connectionstring",
      "connection", "url",  "uri",   "proxy",          "config",          "content"};
  const std::string name = last_name(option);
  if (ends_with_any(name, kIdentities) || is_header_map_name(name)) return OptionKind::option;
  if (ends_with_any(name, kConnections)) return OptionKind::connection;
  return OptionKind::credential;
}

std::optional<OptionKind> declared_option_kind(CredentialAgent agent, std::string_view plugin,
                                               std::string_view path) {
  std::size_t length = 0;
  std::optional<OptionKind> kind;
  bool holder = false;
  longest_match(agent, plugin, path, length, kind, holder);
  longest_match(agent, "*", path, length, kind, holder);
  // A table that holds declared options is searched member by member, whatever its name
  // ("authorization" holding credentials, Vector nats "auth.user_password").
  if (!kind && holder) return OptionKind::option;
  return kind;
}

}  // namespace hv::spec
