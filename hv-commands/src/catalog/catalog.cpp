/*
 * Searches and shows catalogue plugins for one agent kind and bundle version. A command line is
 * read into a Search or Show value, which catalog_cmd hands to the matching handler. When no
 * version was typed, both handlers first look up the newest bundle of that kind, which costs a
 * read of the bundle list before the actual request. That lookup filters the list with
 * bundle_versions and picks the maximum with newest_version.
 */
#include "catalog/catalog.hpp"

#include <utility>

#include "admin/cli_table.hpp"
#include "hv/cmd/api/client.hpp"
#include "hv/cmd/api/paging.hpp"
#include "hv/cmd/api/request.hpp"
#include "hv/cmd/context.hpp"
#include "hv/cmd/errors.hpp"
#include "secret/secret_print.hpp"
#include "hv/cmd/value_enums.hpp"
#include "hv/core/error.hpp"
#include "hv/core/semver.hpp"

namespace hv::cmd::catalog {

namespace cli = hv::core::cli;
using hv::core::AgentKind;
using hv::core::Json;

namespace {

constexpr const char* kBundles = "/api/v1/catalog/bundles";

// Turns the parser's exception into an empty result, since text that is no semantic version is an
// ordinary case for version_before.
std::optional<hv::core::Version> as_semver(std::string_view text) {
  try {
    return hv::core::parse_version(text);
  } catch (const hv::core::SemverError&) {
    return std::nullopt;
  }
}

// Common prefix of both requests: kind telegraf and version 1.30.0 give
// "/api/v1/catalog/telegraf/1.30.0/plugins".
std::string plugins_path(AgentKind kind, std::string_view version) {
  return "/api/v1/catalog/" + std::string(hv::core::agent_kind_text(kind)) + "/" + encode_path_segment(version) +
         "/plugins";
}

// A version that was typed is used as it stands, without checking that a bundle for it exists.
std::string given_or_latest(const CommandContext& ctx, AgentKind kind, const std::optional<std::string>& version) {
  return version ? *version : latest_catalog_bundle_version(ctx, kind);
}

std::uint8_t search(const CommandContext& ctx, const std::string& query, AgentKind kind,
                    const std::optional<std::string>& given) {
  const std::string version = given_or_latest(ctx, kind, given);
  const std::string path = with_query(plugins_path(kind, version), {{"q", query}});
  print_catalog_plugin_list(ctx, one_answer_list(client_of(ctx), path));
  return 0;
}

std::uint8_t show(const CommandContext& ctx, AgentKind kind, const std::string& plugin,
                  const std::optional<std::string>& given) {
  // Split at the first dot: "inputs.cpu" gives section "inputs" and name "cpu", and later dots
  // stay in the name. This comes before the version lookup, so text without a dot fails before any
  // request.
  const std::size_t dot = plugin.find('.');
  if (dot == std::string::npos) throw plugin_expected_section();
  const std::string section = plugin.substr(0, dot);
  const std::string name = plugin.substr(dot + 1);
  const std::string version = given_or_latest(ctx, kind, given);
  // Section and name are encoded separately, so that only the slash written here divides them.
  const std::string path =
      plugins_path(kind, version) + "/" + encode_path_segment(section) + "/" + encode_path_segment(name);
  print_catalog_plugin_detail(ctx, api_get_object(client_of(ctx), path), kind, version);
  return 0;
}

}  // namespace

bool version_before(std::string_view a, std::string_view b) {
  const auto va = as_semver(a);
  const auto vb = as_semver(b);
  // By version "1.9.0" comes before "1.10.0"; comparing bytes would reverse them, because '9' is
  // greater than '1'.
  if (va && vb) return *va < *vb;
  return a < b;
}

std::optional<std::string> newest_version(const std::vector<std::string>& versions) {
  // Points into the caller's vector, so only the winner is copied, on return. Null means that
  // nothing has been looked at yet.
  const std::string* best = nullptr;
  for (const std::string& v : versions) {
    // Replaced only by a strictly later version, which is why the first of equal ones stays.
    if (best == nullptr || version_before(*best, v)) best = &v;
  }
  if (best == nullptr) return std::nullopt;
  return *best;
}

std::vector<std::string> bundle_versions(const ListSource& list, std::string_view kind_text) {
  std::vector<std::string> out;
  list.read([&](const Json& item) {
    // Items of an unexpected shape are skipped, not reported, so one odd entry does not hide the
    // usable bundles.
    if (!item.is_object()) return;
    const auto kind = item.find("agent_kind");
    const auto version = item.find("version");
    // The type test must come before get_ref, which throws when the value is not a string.
    if (kind == item.end() || !kind->is_string() || kind->get_ref<const std::string&>() != kind_text) return;
    if (version == item.end() || !version->is_string()) return;
    out.push_back(version->get<std::string>());
  });
  return out;
}

std::string latest_catalog_bundle_version(const CommandContext& ctx, AgentKind kind) {
  const std::string_view kind_text = hv::core::agent_kind_text(kind);
  auto newest = newest_version(bundle_versions(following_cursors(client_of(ctx), kBundles), kind_text));
  // Empty when the platform lists no bundle of this kind, or none whose version is a string.
  if (!newest) throw hv::Error("no catalog bundle for " + std::string(kind_text));
  return std::move(*newest);
}

cli::Command& define_catalog(cli::Command& cmd) {
  // The kind defaults to Telegraf, so the required_enum call in read_catalog finds a value even
  // when the option is left out. For show the kind is a required positional argument instead.
  cmd.subcommand(admin::leaf("search", "Search plugins",
                             {cli::Arg::pos("query", "QUERY", "").req(),
                              cli::Arg::option("kind", "kind", "KIND", "")
                                  .values(possible_values<AgentKind>())
                                  .def(std::string(word(AgentKind::Telegraf))),
                              cli::Arg::option("version", "version", "VERSION", "")}));
  cmd.subcommand(admin::leaf("show", "A plugin: options, schema, sample and docs",
                             {cli::Arg::pos("kind", "KIND", "").values(possible_values<AgentKind>()).req(),
                              cli::Arg::pos("plugin", "PLUGIN", "SECTION.PLUGIN, e.g. inputs.cpu").req(),
                              cli::Arg::option("version", "version", "VERSION", "")}));
  return cmd;
}

// Looks values up by the names given in define_catalog, and the fields follow the order of each
// struct: kind comes second in Search but first in Show.
CatalogCommand read_catalog(const cli::ParseResult& r) {
  const auto [name, s] = admin::chosen(r);
  if (name == "search") {
    return {CatalogCommand::Search{cli::required_text(s, "query"), required_enum<AgentKind>(s, "kind"),
                                   cli::optional_text(s, "version")}};
  }
  if (name == "show") {
    return {CatalogCommand::Show{required_enum<AgentKind>(s, "kind"), cli::required_text(s, "plugin"),
                                 cli::optional_text(s, "version")}};
  }
  throw cli::invalid_subcommand(name);
}

FamilyHandler bind_catalog(const cli::ParseResult& r) {
  return bind_command<&read_catalog, &catalog_cmd>(r);
}

std::uint8_t catalog_cmd(const CommandContext& ctx, const CatalogCommand& command) {
  return dispatch(
      command.value, [&](const CatalogCommand::Search& c) { return search(ctx, c.query, c.kind, c.version); },
      [&](const CatalogCommand::Show& c) { return show(ctx, c.kind, c.plugin, c.version); });
}

}  // namespace hv::cmd::catalog
