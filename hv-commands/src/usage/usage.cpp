#include "usage/usage.hpp"

#include <string>
#include <utility>

#include "hv/cmd/api/client.hpp"
#include "hv/cmd/api/request.hpp"
#include "hv/cmd/context.hpp"
#include "secret/secret_print.hpp"
#include "hv/core/error.hpp"
#include "hv/core/text.hpp"

namespace hv::cmd::fleet {

using hv::core::Json;

namespace {

const Json& member(const Json& value, std::string_view key) { return hv::core::json_member(value, key); }

std::uint8_t list_usage(const CommandContext& ctx) {
  // One page only: the platform's default page decides how many agents are considered.
  const Json answer = api_get(client_of(ctx), with_query("/api/v1/agents", {{"kind", "halvorn-agent"}}));
  const Json agents = usage_items(answer);
  print_usage_list(ctx, agents);
  return usage_list_exit_code(agents);
}

// The agent id of an answer as a path segment. A missing or empty id, or one that would name
// another resource once in a path ("/", "?", "#", "." or ".."), is refused rather than sent:
// an empty segment would ask for the agent collection's config.
std::string agent_id_segment(const Json& agent) {
  const Json& id = member(agent, "id");
  if (!id.is_string() || id.get_ref<const std::string&>().empty()) {
    throw hv::Error("the platform answered an agent without an id");
  }
  const std::string& text = id.get_ref<const std::string&>();
  if (reshapes_path(text)) {
    throw hv::Error("the platform answered an agent id that cannot name an agent: " + answer_quoted(text));
  }
  return encode_path_segment(text);
}

std::uint8_t show_usage(const CommandContext& ctx, const std::string& host) {
  const ApiClient& client = client_of(ctx);
  const Json agent = api_get_object(client, "/api/v1/agents/" + encode_path_segment(host));
  const Json config = api_get(client, "/api/v1/agents/" + agent_id_segment(agent) + "/config");
  const Json view{{"collects", usage_settings(config)},
                  {"health", member(member(agent, "runner"), "usage")},
                  {"host", member(agent, "host_name")}};
  print_usage_detail(ctx, view);
  return 0;
}

}  // namespace

Json usage_settings(const Json& config) {
  const Json& content = member(config, "content");
  if (!content.is_string()) return nullptr;
  try {
    return member(read_body_json(content.get_ref<const std::string&>()), "usage");
  } catch (const hv::Error&) {
    // A configuration that is not JSON collects nothing that can be shown.
    return nullptr;
  }
}

std::uint8_t usage_list_exit_code(const Json& agents) {
  if (!agents.is_array()) return 0;
  for (const Json& agent : agents) {
    if (!member(member(member(agent, "runner"), "usage"), "error").is_null()) return 3;
  }
  return 0;
}

cli::Command& define_usage(cli::Command& cmd) {
  cmd.subcommand(cli::Command("list").set_about("Hosts that collect software usage, with their last collection"));
  cli::Command show("show");
  show.arg(cli::Arg::pos("host", "HOST", "Host name or agent id").req());
  show.set_about("What a host is configured to collect, and how collection is going");
  cmd.subcommand(std::move(show));
  return cmd;
}

UsageCommand read_usage(const cli::ParseResult& root) {
  const std::string* name = root.subcommand_name();
  if (name == nullptr) throw cli::missing_subcommand();
  if (*name == "list") return {UsageCommand::List{}};
  if (*name == "show") return {UsageCommand::Show{cli::required_text(*root.subcommand_result(), "host")}};
  throw cli::invalid_subcommand(*name);
}

FamilyHandler bind_usage(const cli::ParseResult& root) {
  return bind_command<&read_usage, &usage_cmd>(root);
}

std::uint8_t usage_cmd(const CommandContext& ctx, const UsageCommand& command) {
  return dispatch(
      command.value, [&](const UsageCommand::List&) { return list_usage(ctx); },
      [&](const UsageCommand::Show& show) { return show_usage(ctx, show.host); });
}

}  // namespace hv::cmd::fleet
