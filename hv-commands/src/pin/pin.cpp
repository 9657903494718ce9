/*
 * Turns the `pin` and `releases` command lines into API requests and prints what comes back.
 * define_pin declares the subcommands, read_pin turns the parsed words into one alternative of
 * PinCommand, and pin_cmd runs that alternative; bind_pin joins the reader to the runner. The
 * argument names are plain strings repeated in define_pin and read_pin, so a name changed in one
 * must change in the other.
 */
#include "pin/pin.hpp"

#include <utility>

#include "hv/cmd/api/client.hpp"
#include "hv/cmd/api/paging.hpp"
#include "hv/cmd/api/request.hpp"
#include "hv/cmd/context.hpp"
#include "hv/cmd/input.hpp"
#include "hv/cmd/output/print.hpp"
#include "rollout/printers.hpp"
#include "hv/core/error.hpp"
#include "hv/core/selector.hpp"
#include "hv/cmd/json_forms.hpp"

namespace hv::cmd::pin {

using hv::core::Json;

namespace {

// The create body; every check comes before the one request it may need (the host's agents).
Json create_body(const CommandContext& ctx, const Create& c) {
  Json body{{"revision", c.revision},
            {"reason", c.reason},
            {"starts_at", optional_text_json(c.from)},
            {"expires_at", optional_text_json(c.until)}};
  // The "Create" group is declared with multiple=false and not as required, so a command line with
  // neither option gets this far and is refused here.
  if (!c.selector && !c.agent) throw hv::Error("give --selector with --kind, or --agent HOST");
  if (c.agent) {
    // Repeats count: `--kind vector --kind vector` makes two entries and is refused like two
    // different kinds.
    if (c.kinds.size() > 1) throw hv::UsageError("an agent pin takes one --kind");
    std::optional<hv::core::AgentKind> kind;
    // Without --kind the optional stays empty, and picking the agent is left to
    // resolve_host_agent.
    if (!c.kinds.empty()) kind = c.kinds.front();
    const Json agent = resolve_host_agent(ctx, *c.agent, kind);
    // An agent pin names one agent by id and returns early, so its body never has "selector" or
    // "agent_kinds".
    body["agent_id"] = hv::core::json_member(agent, "id");
    return body;
  }
  if (c.kinds.empty()) throw hv::UsageError("a selector pin needs --kind");
  body["selector"] = hv::core::selector_to_json(parse_selector_option(*c.selector));
  Json kinds = Json::array();
  // Kinds go out as their text forms, in command-line order and with repeats kept.
  for (hv::core::AgentKind k : c.kinds) kinds.push_back(hv::core::agent_kind_text(k));
  body["agent_kinds"] = std::move(kinds);
  return body;
}

}  // namespace

cli::Command& define_pin(cli::Command& cmd) {
  cmd.subcommand(cli::Command("list").set_about("Pins, including scheduled ones"));

  cli::Command create("create");
  create.group({"Create", {"selector", "agent"}, /*multiple=*/false});
  create.arg(cli::Arg::option("revision", "revision", "REVISION", "").typed(cli::ValueType::I64).req());
  create.arg(cli::Arg::option("selector", "selector", "SELECTOR", ""));
  // The option may be given several times, which a selector pin uses to cover several kinds;
  // create_body holds an agent pin to one.
  create.arg(cli::Arg::option("kind", "kind", "KIND", "").values(possible_values<hv::core::AgentKind>()).many());
  create.arg(cli::Arg::option("agent", "agent", "AGENT", "Pin one agent (host name)"));
  create.arg(cli::Arg::option("reason", "reason", "REASON", "").req());
  create.arg(cli::Arg::option("from", "from", "FROM", "Start time (RFC 3339)"));
  create.arg(cli::Arg::option("until", "until", "UNTIL", "End time (RFC 3339)"));
  create.set_about("Pin agents to a revision");
  cmd.subcommand(std::move(create));

  cli::Command del("delete");
  del.arg(cli::Arg::pos("id", "ID", "").req());
  del.set_about("Remove a pin; its agents follow the release again");
  cmd.subcommand(std::move(del));
  return cmd;
}

PinCommand read_pin(const cli::ParseResult& root) {
  const std::string* name = root.subcommand_name();
  if (name == nullptr) throw cli::missing_subcommand();
  // The result is dereferenced only after the name check above has shown that a subcommand was
  // given.
  const cli::ParseResult& r = *root.subcommand_result();
  if (*name == "list") return List{};
  if (*name == "create") {
    Create c;
    c.revision = cli::required_number<std::int64_t>(r, "revision");
    c.selector = cli::optional_text(r, "selector");
    c.kinds = enum_values<hv::core::AgentKind>(r, "kind");
    c.agent = cli::optional_text(r, "agent");
    c.reason = cli::required_text(r, "reason");
    c.from = cli::optional_text(r, "from");
    c.until = cli::optional_text(r, "until");
    return c;
  }
  if (*name == "delete") return Delete{cli::required_text(r, "id")};
  // Reached when a subcommand is declared in define_pin but has no branch here.
  throw cli::invalid_subcommand(*name);
}

FamilyHandler bind_pin(const cli::ParseResult& r) {
  return bind_command<&read_pin, &pin_cmd>(r);
}

std::uint8_t pin_cmd(const CommandContext& ctx, const PinCommand& command) {
  const ApiClient& client = client_of(ctx);
  // These lambdas return nothing, so the exit code is the one dispatch itself supplies.
  return dispatch(
      command, [&](const List&) { print_pin_list(ctx, following_cursors(client, "/api/v1/pins")); },
      [&](const Create& create) {
        // The body is finished before the POST, so a refused option or a failed agent lookup
        // creates no pin.
        const Json body = create_body(ctx, create);
        print_pin_created(ctx, api_post_json(client, "/api/v1/pins", body));
      },
      [&](const Delete& del) {
        // The id is free text from the command line, so it is encoded before it becomes part of
        // the path.
        api_delete(client, "/api/v1/pins/" + encode_path_segment(del.id));
        print_ack(ctx, Json{{"deleted", del.id}}, "deleted pin " + del.id);
      });
}

cli::Command& define_releases(cli::Command& cmd) { return cmd; }

FamilyHandler bind_releases(const cli::ParseResult&) {
  // The lambda captures nothing, so the handler does not depend on how long the parse result
  // lives.
  return [](const CommandContext& ctx) { return release_cmd(ctx); };
}

std::uint8_t release_cmd(const CommandContext& ctx) {
  print_release_list(ctx, following_cursors(client_of(ctx), "/api/v1/releases"));
  return 0;
}

}  // namespace hv::cmd::pin
