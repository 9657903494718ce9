/*
 * Implements the audit commands: listing events by filter, and listing, creating, updating and
 * deleting sinks. Control passes through two levels, as read_audit picks events or sink and leaves
 * the sink's own subcommand to read_sink, and audit_cmd and sink_cmd dispatch the resulting
 * variants in the same way. Each handler builds a path under one of the two collection constants,
 * calls the API, prints the outcome and returns 0. Failures leave as exceptions, not as other
 * return values.
 */
#include "audit/audit.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "admin/cli_table.hpp"
#include "hv/cmd/api/client.hpp"
#include "hv/cmd/api/paging.hpp"
#include "hv/cmd/api/request.hpp"
#include "hv/cmd/context.hpp"
#include "hv/cmd/input.hpp"
#include "output/admin.hpp"
#include "hv/cmd/output/print.hpp"
#include "hv/cmd/output/table.hpp"
#include "hv/core/error.hpp"

namespace hv::cmd::audit {

namespace cli = hv::core::cli;
using hv::core::Json;

namespace {

constexpr const char* kEvents = "/api/v1/audit/events";
constexpr const char* kSinks = "/api/v1/audit/sinks";
// A sink document is a small JSON object; anything far larger is not one.
constexpr std::size_t kSinkFileMaxBytes = 16u << 20;

cli::Arg file_arg() { return cli::Arg::pos("file", "FILE", "").typed(cli::ValueType::Path).req(); }
cli::Arg id_arg() { return cli::Arg::pos("id", "ID", "").req(); }

using EventsQuery = AuditCommand::Events;

// "/api/v1/audit/events" with the filters given, in the platform's order.
std::string events_path(const EventsQuery& q) {
  // Both stay empty when no object filter is given, just like the other filters the user left out.
  std::optional<std::string> kind, id;
  if (q.object) {
    // Split at the first slash, so the id may hold more of them: "sink/a/b" gives kind "sink" and
    // id "a/b". Text without a slash is refused.
    const auto slash = q.object->find('/');
    if (slash == std::string::npos) throw hv::Error("--object is KIND/ID");
    kind = q.object->substr(0, slash);
    id = q.object->substr(slash + 1);
  }
  return with_query(kEvents, {{"object_kind", kind},
                              {"object_id", id},
                              {"actor_id", q.actor},
                              {"since", q.since},
                              {"action", q.action}});
}

// The id comes from the command line, so it is encoded as a single path segment before it joins
// the collection path.
std::string sink_path(const std::string& id) { return std::string(kSinks) + "/" + encode_path_segment(id); }

std::uint8_t events(const CommandContext& ctx, const EventsQuery& q) {
  // Built before the client is asked for, so a malformed object filter is reported without any
  // request.
  const std::string path = events_path(q);
  print_audit_events(ctx, all_pages(client_of(ctx), path));
  return 0;
}

std::uint8_t sink_list(const CommandContext& ctx) {
  print_audit_sink_list(ctx, following_cursors(client_of(ctx), kSinks));
  return 0;
}

std::uint8_t sink_create(const CommandContext& ctx, const std::string& file) {
  // Joining to the working directory resolves a relative name there, while an absolute path
  // replaces it. The size limit applies before the document is sent.
  Json body = read_json_file(ctx.cwd / file, kSinkFileMaxBytes);
  const Json answer = api_post_json(client_of(ctx), kSinks, std::move(body));
  // The new sink's id is known only from the answer, whereas update and delete report the id the
  // user typed.
  print_ack(ctx, answer, "created audit sink " + cell_from_item(answer, "id"));
  return 0;
}

std::uint8_t sink_update(const CommandContext& ctx, const std::string& id, const std::string& file) {
  Json body = read_json_file(ctx.cwd / file, kSinkFileMaxBytes);
  // Sent as a patch to the one sink, with the file's document as the body unchanged.
  const Json answer = api_patch_json(client_of(ctx), sink_path(id), std::move(body));
  print_ack(ctx, answer, "updated audit sink " + id);
  return 0;
}

std::uint8_t sink_delete(const CommandContext& ctx, const std::string& id) {
  api_delete(client_of(ctx), sink_path(id));
  // A delete yields no document to show, so null stands in for the answer.
  print_ack(ctx, nullptr, "deleted audit sink " + id);
  return 0;
}

// Maps the chosen sink subcommand to its variant alternative. The names must match those
// registered in define_audit; a name found there but not here ends in the invalid subcommand
// error.
AuditSinkCommand read_sink(const cli::ParseResult& r) {
  const auto [name, s] = admin::chosen(r);
  if (name == "list") return {AuditSinkCommand::List{}};
  if (name == "create") return {AuditSinkCommand::Create{cli::required_text(s, "file")}};
  // The id comes first and the file second, as the struct declares them; both are strings, so a
  // swap would still compile.
  if (name == "update") return {AuditSinkCommand::Update{cli::required_text(s, "id"), cli::required_text(s, "file")}};
  if (name == "delete") return {AuditSinkCommand::Delete{cli::required_text(s, "id")}};
  throw cli::invalid_subcommand(name);
}

// Takes one handler for each alternative of the variant, so a new sink subcommand needs its
// struct, its branch in read_sink and its handler here.
std::uint8_t sink_cmd(const CommandContext& ctx, const AuditSinkCommand& command) {
  using S = AuditSinkCommand;
  return dispatch(
      command.value, [&](const S::List&) { return sink_list(ctx); },
      [&](const S::Create& c) { return sink_create(ctx, c.file); },
      [&](const S::Update& c) { return sink_update(ctx, c.id, c.file); },
      [&](const S::Delete& c) { return sink_delete(ctx, c.id); });
}

}  // namespace

cli::Command& define_audit(cli::Command& cmd) {
  // The option names are the keys that read_audit looks up, so the two must change together.
  cmd.subcommand(admin::leaf("events", "Audit events",
                             {cli::Arg::option("object", "object", "OBJECT", "KIND/ID"),
                              cli::Arg::option("actor", "actor", "ACTOR", ""),
                              cli::Arg::option("since", "since", "SINCE", "RFC 3339"),
                              cli::Arg::option("action", "action", "ACTION", "")}));
  cmd.subcommand(admin::group(
      "sink", "Audit sinks",
      {admin::leaf("list", "Audit sinks"),
       admin::leaf("create", "Create a sink from a JSON file (kind, config, credential, start_after_seq)", {file_arg()}),
       admin::leaf("update", "Update a sink from a JSON file", {id_arg(), file_arg()}),
       admin::leaf("delete", "Delete a sink", {id_arg()})}));
  return cmd;
}

AuditCommand read_audit(const cli::ParseResult& r) {
  const auto [name, s] = admin::chosen(r);
  if (name == "events") {
    // The order follows the fields of Events: object, actor, since, action. All four have the same
    // type, so the compiler would not notice a wrong order.
    return {EventsQuery{cli::optional_text(s, "object"), cli::optional_text(s, "actor"),
                        cli::optional_text(s, "since"), cli::optional_text(s, "action")}};
  }
  if (name == "sink") return {AuditCommand::Sink{read_sink(s)}};
  throw cli::invalid_subcommand(name);
}

FamilyHandler bind_audit(const cli::ParseResult& r) {
  return bind_command<&read_audit, &audit_cmd>(r);
}

std::uint8_t audit_cmd(const CommandContext& ctx, const AuditCommand& command) {
  return dispatch(
      command.value, [&](const AuditCommand::Events& q) { return events(ctx, q); },
      [&](const AuditCommand::Sink& sink) { return sink_cmd(ctx, sink.command); });
}

}  // namespace hv::cmd::audit
