/*
 * Carries out the host and placement commands against the HTTP API. The define functions declare
 * the arguments, the bind functions turn a parse result into a handler, and the handler sends its
 * requests and passes the answer to a print function. For `host`, read_host first builds a
 * HostCommand, whose variant host_cmd uses to pick the operation. Argument names are plain strings
 * shared by the define and read sides, so both must change together.
 */
#include "host/host.hpp"

#include <optional>
#include <utility>

#include "host/host_print.hpp"
#include "hv/cmd/api/client.hpp"
#include "hv/cmd/api/paging.hpp"
#include "hv/cmd/api/request.hpp"
#include "hv/cmd/context.hpp"
#include "hv/cmd/input.hpp"
#include "hv/cmd/output/print.hpp"
#include "hv/core/error.hpp"
#include "hv/core/text.hpp"

namespace hv::cmd::fleet {

using hv::core::Json;

namespace {

// ---- hosts

struct HostsArgs {
  std::optional<std::string> selector;
  std::optional<std::string> kind;
  std::optional<std::string> sort;
};

std::uint8_t list_hosts(const CommandContext& ctx, const HostsArgs& a) {
  // Only to refuse bad text before any request: the text as typed is what is sent.
  if (a.selector) parse_selector_option(*a.selector);
  const std::string path = with_query("/api/v1/hosts", {{"selector", a.selector}, {"kind", a.kind}, {"sort", a.sort}});
  print_host_list(ctx, all_pages(client_of(ctx), path));
  return 0;
}

// ---- placements

std::uint8_t list_placements(const CommandContext& ctx) {
  print_placement_list(ctx, one_answer_list(client_of(ctx), "/api/v1/placements"));
  return 0;
}

// ---- host

std::string host_path(const std::string& host) { return "/api/v1/hosts/" + encode_path_segment(host); }

// Both requests finish before anything is printed, so a failure of the second leaves no partial
// output.
std::uint8_t show_host(const CommandContext& ctx, const std::string& host) {
  const ApiClient& client = client_of(ctx);
  Json answer = api_get_object(client, host_path(host));
  Json files = api_get(client, with_query("/api/v1/spec/revisions/latest/files", {{"matches_host", host}}));
  // print_host_detail gives print_answer the host alone, so the JSON form with both answers is put
  // together here.
  if (ctx.json) {
    ctx.print_json(Json{{"files", std::move(files)}, {"host", std::move(answer)}});
  } else {
    print_host_detail(ctx, answer, files);
  }
  return 0;
}

std::uint8_t label_host(const CommandContext& ctx, const std::string& host, const std::vector<std::string>& labels) {
  // The arguments are converted before the request, so one malformed label means that no change is
  // sent. "stage=prod" and "old-" become {"stage": "prod", "old": null} under manual_labels.
  Json body{{"manual_labels", label_changes(labels)}};
  print_host_labels(ctx, api_patch_json(client_of(ctx), host_path(host), std::move(body)));
  return 0;
}

std::uint8_t forget_host(const CommandContext& ctx, const std::string& host) {
  api_delete(client_of(ctx), host_path(host));
  // Reached only once api_delete has returned, so an exception from it prints no acknowledgement.
  print_ack_message(ctx, "forgot host " + host);
  return 0;
}

std::uint8_t set_owner(const CommandContext& ctx, const std::string& selector, const std::optional<std::string>& team,
                       bool none) {
  // The owner member is always sent, and null stands for clearing it. `none` wins over a team,
  // though the argument group in define_host already keeps the two apart.
  Json owner = nullptr;
  if (!none && team) owner = *team;
  Json body{{"owner", std::move(owner)}, {"selector", selector}};
  print_owner_changed(ctx, api_post_json(client_of(ctx), "/api/v1/hosts/owner", std::move(body)));
  return 0;
}

// The text is sent unchecked; the allowed values are enforced by the argument declared in
// define_host.
std::uint8_t set_availability(const CommandContext& ctx, const std::string& host, const std::string& availability) {
  Json body{{"availability", availability}};
  print_host_availability(ctx, api_patch_json(client_of(ctx), host_path(host), std::move(body)));
  return 0;
}

// Shared by the subcommands that act on one host; read_host looks the argument up under this same
// name.
cli::Arg host_arg() { return cli::Arg::pos("host", "HOST", "").req(); }

cli::Command subcommand(const char* name, const char* about, std::vector<cli::Arg> args) {
  cli::Command cmd(name);
  for (cli::Arg& a : args) cmd.arg(std::move(a));
  cmd.set_about(about);
  return cmd;
}

}  // namespace

Json label_changes(const std::vector<std::string>& args) {
  Json changes = Json::object();
  for (const std::string& arg : args) {
    const std::size_t eq = arg.find('=');
    // "=" is tested before the trailing "-", so "a=b-" sets a to "b-" and does not remove
    // anything. "a=" sets an empty string, which differs from removal.
    if (eq != std::string::npos) {
      changes[arg.substr(0, eq)] = arg.substr(eq + 1);
    } else if (arg.ends_with('-')) {
      // Drops one hyphen only: "stage-" removes stage, and "a--" removes the key "a-".
      changes[arg.substr(0, arg.size() - 1)] = nullptr;
    } else {
      throw hv::UsageError("expected KEY=VALUE or KEY-, got " + hv::core::quoted(arg));
    }
  }
  return changes;
}

cli::Command& define_hosts(cli::Command& cmd) {
  cmd.arg(cli::Arg::option("selector", "selector", "SELECTOR",
                           "Selector in the short form, e.g. 'stage in (prod),!decommissioned'"));
  cmd.arg(cli::Arg::option("kind", "kind", "KIND", "Host kind (server, client, pod)"));
  // Hyphen values are allowed because a descending order such as "-name" would otherwise look like
  // an option.
  cmd.arg(cli::Arg::option("sort", "sort", "SORT", "Order: name, kind, owner or last_seen_at; a leading '-' descends")
              .allow_hyphen_values());
  return cmd;
}

FamilyHandler bind_hosts(const cli::ParseResult& r) {
  // The texts are taken out of the parse result and owned by the handler, so it can run after `r`
  // is gone.
  HostsArgs a{cli::optional_text(r, "selector"), cli::optional_text(r, "kind"), cli::optional_text(r, "sort")};
  return [a = std::move(a)](const CommandContext& ctx) { return list_hosts(ctx, a); };
}

cli::Command& define_placements(cli::Command& cmd) { return cmd; }

FamilyHandler bind_placements(const cli::ParseResult&) { return &list_placements; }

cli::Command& define_host(cli::Command& cmd) {
  cmd.subcommand(subcommand("show", "Labels by source, agents, matching layers", {host_arg()}));
  cmd.subcommand(subcommand("label", "Set (KEY=VALUE) or remove (KEY-) manual labels",
                            {host_arg(), cli::Arg::pos("labels", "LABELS", "").many().req()}));
  cmd.subcommand(subcommand("forget", "Forget the host and revoke its agents' credentials", {host_arg()}));
  // This subcommand has no HOST argument; it picks its hosts by selector, which is why read_host
  // treats it apart.
  cli::Command owner =
      subcommand("owner", "Set or clear the owner team of the hosts a selector matches (an admin's assignment)",
                 {cli::Arg::option("selector", "selector", "SELECTOR", "").req(),
                  cli::Arg::option("team", "team", "TEAM", "Team slug"), cli::Arg::flag("none", "none", "Clear the owner")});
  // Exactly one of --team and --none.
  owner.group({"owner", {"team", "none"}, false, true});
  cmd.subcommand(std::move(owner));
  cmd.subcommand(subcommand("set-availability", "Set a host's availability (always_on or intermittent)",
                            {host_arg(), cli::Arg::pos("availability", "AVAILABILITY", "")
                                             .values({"always_on", "intermittent"})
                                             .req()}));
  return cmd;
}

// Turns the parsed subcommand into the matching variant member, without any request. No subcommand
// at all is refused first, since both the name and the nested result are needed below.
HostCommand read_host(const cli::ParseResult& root) {
  const std::string* name = root.subcommand_name();
  if (name == nullptr) throw cli::missing_subcommand();
  const cli::ParseResult& r = *root.subcommand_result();
  using H = HostCommand;
  // Has to come before HOST is read, because `owner` does not declare that argument.
  if (*name == "owner") {
    return {H::Owner{cli::required_text(r, "selector"), cli::optional_text(r, "team"), cli::flag(r, "none")}};
  }
  std::string host = cli::required_text(r, "host");
  if (*name == "show") return {H::Show{std::move(host)}};
  if (*name == "label") return {H::Label{std::move(host), r.get_many("labels")}};
  if (*name == "forget") return {H::Forget{std::move(host)}};
  if (*name == "set-availability") return {H::SetAvailability{std::move(host), cli::required_text(r, "availability")}};
  // A new subcommand in define_host needs its own branch above, or it ends in an error instead of
  // running.
  throw cli::invalid_subcommand(*name);
}

FamilyHandler bind_host(const cli::ParseResult& root) {
  return bind_command<&read_host, &host_cmd>(root);
}

// One lambda per member of the variant; a new member of HostCommand needs one here as well.
std::uint8_t host_cmd(const CommandContext& ctx, const HostCommand& command) {
  using H = HostCommand;
  return dispatch(
      command.value, [&](const H::Show& c) { return show_host(ctx, c.host); },
      [&](const H::Label& c) { return label_host(ctx, c.host, c.labels); },
      [&](const H::Forget& c) { return forget_host(ctx, c.host); },
      [&](const H::Owner& c) { return set_owner(ctx, c.selector, c.team, c.none); },
      [&](const H::SetAvailability& c) { return set_availability(ctx, c.host, c.availability); });
}

}  // namespace hv::cmd::fleet
