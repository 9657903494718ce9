/*
 * Defines, reads and runs the subcommands that list, create and revoke enrollment tokens.
 * define_enrollment_token declares the arguments, read_enrollment_token turns the parse result
 * into one alternative of EnrollmentTokenCommand, and enrollment_token_cmd dispatches on that
 * alternative to a function that calls the platform. Creating a token also builds install
 * instructions for the chosen agent kind. They become a field of the JSON answer or go to standard
 * error, so that standard output carries just the token when JSON is not asked for.
 */
#include "enrollment_token/enrollment_token.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "admin/cli_table.hpp"
#include "admin/created_secret.hpp"
#include "admin/lookup.hpp"
#include "hv/cmd/api/client.hpp"
#include "hv/cmd/api/paging.hpp"
#include "hv/cmd/context.hpp"
#include "output/admin.hpp"
#include "hv/cmd/output/print.hpp"
#include "hv/cmd/output/table.hpp"
#include "hv/cmd/value_enums.hpp"
#include "agent/agent_views.hpp"
#include "hv/core/kinds.hpp"
#include "hv/core/text.hpp"
#include "zone/labels.hpp"

namespace hv::cmd::enrollment_token {

namespace cli = hv::core::cli;
using hv::core::AgentKind;
using hv::core::Json;

namespace {

constexpr const char* kTokens = "/api/v1/enrollment-tokens";

using Create = EnrollmentTokenCommand::Create;

// An absent option becomes JSON null, while an option given as an empty string is sent as "".
Json text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

std::uint8_t list(const CommandContext& ctx) {
  print_enrollment_token_list(ctx, following_cursors(client_of(ctx), kTokens));
  return 0;
}

std::uint8_t create(const CommandContext& ctx, const Create& c) {
  Json labels = zone::labels_object(c.labels);
  // Each field is present in the request even when its option was not given; max_uses then goes as
  // null, not as 0.
  Json body{{"name", c.name},
            {"agent_kind", std::string(hv::core::agent_kind_text(c.kind))},
            {"labels", std::move(labels)},
            {"host_kind", text_or_null(c.host_kind)},
            {"host_availability", text_or_null(c.host_availability)},
            {"owner", text_or_null(c.owner)},
            {"mode", text_or_null(c.mode)},
            {"requires_approval", c.requires_approval},
            {"max_uses", c.max_uses ? Json(*c.max_uses) : Json(nullptr)},
            {"expires_at", text_or_null(c.expires)}};
  const std::string name = hv::core::quoted(c.name);
  // An answer without the secret fails: the token may exist, but nobody can use it.
  const std::string if_created = "the enrollment token " + name +
                                 " may have been created: find it with `halvornctl enrollment-token list` and revoke "
                                 "it with `halvornctl enrollment-token revoke " +
                                 name + "`";
  // The if_created text goes to this call and to hand_out_secret below, because once the request
  // has been sent a failure no longer proves that no token exists.
  CreatedSecret created = api_post_creating_secret(client_of(ctx), kTokens, std::move(body), "token", if_created);
  // A reference into created, not a copy: the install field added below is thereby part of what
  // the printing callback writes in JSON mode.
  Json& answer = created.answer;

  // Printed for anyone to copy: the listener's URL as it is shown, without a password.
  const std::optional<std::string> server = client_of(ctx).shown_server();
  // Without a shown server the URL is empty, and the snippet is still printed with nothing in the
  // URL's place.
  const std::string agent_url = server ? default_agent_url(*server) : std::string();
  const std::string install = enrollment_install_snippet(hv::core::agent_kind_text(c.kind), agent_url);

  // The answer is an object: it holds the token.
  if (ctx.json) answer["install"] = install;
  // Printing is passed as a callback, so that hand_out_secret has the created token and the
  // if_created text at hand while the output is written.
  admin::hand_out_secret(created, c.name, "enrollment token", if_created, [&] {
    if (ctx.json) {
      ctx.print_json(answer);
      return;
    }
    // The secret goes alone to standard output, so that it can be captured; the rest beside it.
    ctx.println(answer.at("token").get_ref<const std::string&>());
    std::string notice;
    append_line(notice, "enrollment token " + cell_from_item(answer, "name") + " (" + cell_from_item(answer, "id") +
                            "): shown once");
    ctx.eprint(notice + "\n" + install + "\n");
  });
  return 0;
}

std::uint8_t revoke(const CommandContext& ctx, const std::string& arg) {
  // The argument can be a token's name, and the advice printed by create relies on that. It is
  // resolved through the list first because the delete path is built from the id.
  const std::string id = admin::resolve_id_in_list(ctx, kTokens, "name", arg);
  // The acknowledgement follows the delete, so a delete that throws reports nothing as revoked.
  api_delete(client_of(ctx), admin::item_path(kTokens, id));
  print_ack(ctx, nullptr, "revoked enrollment token " + id);
  return 0;
}

}  // namespace

// The kind is compared exactly, and whatever matches none of the three names falls through to the
// halvorn-agent line. The URL is inserted as given, so one ending in "/" yields a double slash
// before the Telegraf config path.
std::string enrollment_install_snippet(std::string_view kind, std::string_view agent_url) {
  const std::string url(agent_url);
  // The extra echo supplies the line break that the silent read swallows. The export is needed
  // because the later commands take the token from their environment, and the && chain skips it
  // when the read fails.
  std::string out = "read -rsp 'Enrollment token: ' HALVORN_ENROLLMENT_TOKEN && echo && export HALVORN_ENROLLMENT_TOKEN\n";
  if (kind == "telegraf") {
    out += "# enroll (once per machine):\n";
    // By default sudo resets the environment; naming the variable lets the token through without
    // putting it in the command's arguments.
    out += "sudo --preserve-env=HALVORN_ENROLLMENT_TOKEN halvornctl agent enroll telegraf --agent-url " + url +
           " --out /etc/telegraf/halvorn.env\n";
    out += "# service:\n";
    // Telegraf checks the URL for a changed configuration every minute, and -1 makes it retry the
    // fetch at startup without limit.
    out += "telegraf --config " + url +
           "/agent/v1/telegraf/config --config-url-watch-interval 1m --config-url-retry-attempts -1\n";
  } else if (kind == "vector") {
    out += "# enroll (once per machine): bootstrap, /etc/default/vector, systemd drop-in\n";
    out += "sudo --preserve-env=HALVORN_ENROLLMENT_TOKEN halvornctl agent enroll vector --agent-url " + url + "\n";
    out += "# service:\n";
    // The reload must come first: systemd does not see a new drop-in until its unit files are read
    // again.
    out += "sudo systemctl daemon-reload && sudo systemctl enable --now vector\n";
  } else if (kind == "elastic-agent") {
    // The invoking shell expands the variable before sudo runs, so this line needs no
    // --preserve-env.
    out += "sudo ./elastic-agent install --url=" + url + " --enrollment-token=\"$HALVORN_ENROLLMENT_TOKEN\"\n";
  } else {
    out += "sudo --preserve-env=HALVORN_ENROLLMENT_TOKEN halvorn-agent run --server-url " + url + "\n";
  }
  return out;
}

cli::Command& define_enrollment_token(cli::Command& cmd) {
  cmd.subcommand(admin::leaf("list", "Enrollment tokens"));
  // The first string of each argument is the key that read_enrollment_token looks up, for example
  // host_kind for --host-kind, so the two must change together. Kind and host availability are
  // limited to listed values; mode is not, and goes to the platform as typed.
  cmd.subcommand(admin::leaf(
      "create", "Create an enrollment token; prints it and install snippets once",
      {cli::Arg::pos("name", "NAME", "").req(),
       cli::Arg::option("kind", "kind", "KIND", "").values(possible_values<AgentKind>()).req(),
       cli::Arg::option("labels", "label", "LABELS", "KEY=VALUE enrollment labels").many(),
       cli::Arg::option("host_kind", "host-kind", "HOST_KIND", ""),
       cli::Arg::option("host_availability", "host-availability", "HOST_AVAILABILITY",
                        "Availability of hosts created by this token (always_on, intermittent)")
           .values({"always_on", "intermittent"}),
       cli::Arg::option("owner", "owner", "OWNER", "Owner team of the hosts it enrolls"),
       cli::Arg::option("mode", "mode", "MODE",
                        "enroll, class (Telegraf) or connector (Vector: enrolls a Kubernetes connector)"),
       cli::Arg::flag("requires_approval", "requires-approval", ""),
       cli::Arg::option("max_uses", "max-uses", "MAX_USES", "").typed(cli::ValueType::I64),
       cli::Arg::option("expires", "expires", "EXPIRES", "")}));
  cmd.subcommand(admin::leaf("revoke", "Revoke an enrollment token", {cli::Arg::pos("id", "ID", "").req()}));
  return cmd;
}

// Options that were not given stay nullopt, which create later sends as null. The final throw is
// reached only by a subcommand name without a branch here.
EnrollmentTokenCommand read_enrollment_token(const cli::ParseResult& r) {
  const auto [name, s] = admin::chosen(r);
  if (name == "list") return {EnrollmentTokenCommand::List{}};
  if (name == "create") {
    Create c;
    c.name = cli::required_text(s, "name");
    c.kind = required_enum<AgentKind>(s, "kind");
    c.labels = s.get_many("labels");
    c.host_kind = cli::optional_text(s, "host_kind");
    c.host_availability = cli::optional_text(s, "host_availability");
    c.owner = cli::optional_text(s, "owner");
    c.mode = cli::optional_text(s, "mode");
    c.requires_approval = cli::flag(s, "requires_approval");
    c.max_uses = cli::optional_number<std::int64_t>(s, "max_uses");
    c.expires = cli::optional_text(s, "expires");
    return {std::move(c)};
  }
  if (name == "revoke") return {EnrollmentTokenCommand::Revoke{cli::required_text(s, "id")}};
  throw cli::invalid_subcommand(name);
}

FamilyHandler bind_enrollment_token(const cli::ParseResult& r) {
  return bind_command<&read_enrollment_token, &enrollment_token_cmd>(r);
}

// A new alternative of the variant needs a lambda here, a branch in read_enrollment_token and a
// leaf in define_enrollment_token.
std::uint8_t enrollment_token_cmd(const CommandContext& ctx, const EnrollmentTokenCommand& command) {
  return dispatch(
      command.value, [&](const EnrollmentTokenCommand::List&) { return list(ctx); },
      [&](const Create& c) { return create(ctx, c); },
      [&](const EnrollmentTokenCommand::Revoke& c) { return revoke(ctx, c.id); });
}

}  // namespace hv::cmd::enrollment_token
