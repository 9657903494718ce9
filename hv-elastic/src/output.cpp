// The output section of a Beats configuration as the output table of a Route, with every
// credential replaced by a reference to a Secret.
#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hv/core/json.hpp"
#include "hv/elastic/import.hpp"
#include "hv/spec/credential_walk.hpp"
#include "hv/spec/credential_warnings.hpp"
#include "hv/spec/credential_forms.hpp"
#include "hv/spec/credentials.hpp"

namespace hv::elastic {

using core::Json;

namespace {

constexpr std::array<std::string_view, 3> kAgentOutputs = {"elasticsearch", "logstash", "kafka"};
constexpr std::array<std::string_view, 4> kDataStreamKeys = {"index", "indices", "template",
                                                             "ilm"};
// The credentials an output's reference names first, in this order, the others after them in
// the order the walk finds them.
constexpr std::array<std::string_view, 5> kOutputCredentialOrder = {
    "password", "api_key", "ssl.key_passphrase", "sasl.password", "token"};

std::string underscored(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '-' || c == '.') c = '_';
  }
  return out;
}

// A keystore or environment reference ("${ES_PWD}") that gives no value of its own: one with a
// default in clear ("${ES_PWD:changeme}") is a value in the file.
bool is_reference(const Json& value) {
  if (!value.is_string()) return false;
  const std::string& text = value.get_ref<const std::string&>();
  return text.size() >= 2 && text.starts_with("${") &&
         !spec::credential_value_in_clear(value, spec::CredentialAgent::beats);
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

// The findings of the importer that moves credentials: each credential becomes a reference
// to a Secret named from its `path` (the keys, dotted); warnings name its place `at` (with
// the positions of list elements). They are kept with the path they concern until finish(),
// which hands them on with those of the paths of `first` ahead, in its order.
class CredentialMove final : public spec::CredentialFindings {
 public:
  CredentialMove(std::string_view place, std::string_view secret_prefix, std::string_view label,
                 std::vector<std::string>& secrets)
      : place_(place), secret_prefix_(secret_prefix), label_(label), secrets_(secrets) {}

  bool moves() const override { return true; }

  void credential(Json& value, std::string_view path, std::string_view at) override {
    std::string secret = std::string(secret_prefix_) + word_name(path);
    while (taken(secret)) secret += "_2";
    found_.push_back({std::string(path),
                      std::string(label_) + ": " + std::string(place_) + std::string(at) + " (" +
                          (is_reference(value) ? "a keystore or environment reference" : "a value in the file") +
                          ") is now Secret " + secret + ": set its value",
                      secret});
    value = Json{{"secretRef", std::move(secret)}};
  }

  // A connection string with a password (a URL's user part, a DSN) keeps its place, with a
  // warning: a reference stands for a whole value, and neither the host nor the password can
  // be taken out of it without changing what the input or output connects to.
  void connection_string(std::string_view at) override {
    found_.push_back({{}, spec::credential_in_clear_warning(label_, std::string(place_) + std::string(at)), {}});
  }

  // Ciphertext outside a credential option keeps its place, with a warning.
  void encrypted(std::string_view at) override {
    found_.push_back({{}, spec::encrypted_value_warning(label_, std::string(place_) + std::string(at)), {}});
  }

  void finish(std::span<const std::string_view> first, std::vector<std::string>& warnings) {
    const auto rank = [&](const Found& f) {
      return static_cast<std::size_t>(std::find(first.begin(), first.end(), f.path) - first.begin());
    };
    std::stable_sort(found_.begin(), found_.end(),
                     [&](const Found& a, const Found& b) { return rank(a) < rank(b); });
    for (Found& f : found_) {
      warnings.push_back(std::move(f.warning));
      if (!f.secret.empty()) secrets_.push_back(std::move(f.secret));
    }
  }

 private:
  struct Found {
    std::string path;     // of a moved credential, else empty
    std::string warning;
    std::string secret;   // the Secret it became, else empty
  };

  bool taken(const std::string& secret) const {
    return std::find(secrets_.begin(), secrets_.end(), secret) != secrets_.end() ||
           std::any_of(found_.begin(), found_.end(), [&](const Found& f) { return f.secret == secret; });
  }

  std::string_view place_;
  std::string_view secret_prefix_;
  std::string_view label_;
  std::vector<std::string>& secrets_;
  std::vector<Found> found_;
};

}  // namespace

void move_credentials(Json& table, std::string_view plugin, std::string_view place,
                      std::string_view secret_prefix, std::string_view label,
                      std::vector<std::string>& secrets, std::vector<std::string>& warnings,
                      std::span<const std::string_view> first) {
  if (!table.is_object()) return;
  CredentialMove findings(place, secret_prefix, label, secrets);
  spec::apply_credential_rule(table, {spec::CredentialAgent::beats, plugin, label}, findings);
  findings.finish(first, warnings);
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
  // Its credentials, by the one rule (a path, an empty text or a template stays): those of
  // the output's own keys first, in their order, then any other (headers.Authorization, a
  // client secret). A Route holds no credential in clear.
  move_credentials(v, "output." + n, "output." + n + ".", underscored(route_name) + "_", c, result.secrets,
                   warnings, kOutputCredentialOrder);

  Json table = Json::object();
  table["type"] = n;
  for (auto& [key, value] : v.items()) table[key] = std::move(value);
  result.output = ImportedOutput{std::string(route_name), std::move(table)};
  return result;
}

}  // namespace hv::elastic
