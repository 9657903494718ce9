/*
 * Defines the runner commands, reads the parsed arguments into a RunnerCommand and carries it out
 * through the API. A command that names a host first resolves it to an agent id and fetches that
 * agent's record. Drain and resume then build their request path from the id in the record, so the
 * name typed by the user never becomes part of a path. Output goes through the printers, which
 * choose between JSON and text, or is chosen here for a single record.
 */
#include "runner/runner.hpp"

#include <utility>

#include "agent/agent.hpp"
#include "hv/cmd/api/client.hpp"
#include "hv/cmd/api/paging.hpp"
#include "hv/cmd/api/request.hpp"
#include "hv/cmd/context.hpp"
#include "hv/cmd/input.hpp"
#include "hv/cmd/output/print.hpp"
#include "hv/core/kinds.hpp"

namespace hv::cmd::runner {

using hv::core::Json;

// Adds the subcommands to the given command and returns that same command. The first string of
// each argument is the key read_runner looks it up by, so the two functions must change together.
cli::Command& define_runner(cli::Command& runner) {
  cli::Command list("list");
  list.group({"List", {"selector", "group"}});
  list.arg(cli::Arg::option("selector", "selector", "SELECTOR", "Label selector, short form"));
  list.arg(cli::Arg::option("group", "group", "KEY",
                            "Group by this label key (a pool): a first column with its value, sorted by it"));
  list.set_about("Halvorn Agent instances with their engines, load, desktop, trust and drain");
  runner.subcommand(std::move(list));

  cli::Command show("show");
  show.group({"Show", {"host"}});
  show.arg(cli::Arg::pos("host", "HOST", "").req());
  show.set_about("One runner: its engines, slots, desktop, trust and drain");
  runner.subcommand(std::move(show));

  cli::Command drain("drain");
  drain.group({"Drain", {"host", "reason"}});
  drain.arg(cli::Arg::pos("host", "HOST", "").req());
  drain.arg(cli::Arg::option("reason", "reason", "REASON",
                             "Shown on the runner and in the wait reason of the cases that wait for it"));
  drain.set_about("Take no new suite cases, exploration sessions or trial runs; what it holds finishes, monitors go on");
  runner.subcommand(std::move(drain));

  cli::Command resume("resume");
  resume.group({"Resume", {"host"}});
  resume.arg(cli::Arg::pos("host", "HOST", "").req());
  resume.set_about("Take suite cases, sessions and trial runs again");
  runner.subcommand(std::move(resume));
  return runner;
}

// The name is checked before the result is dereferenced. The final throw is reached by a
// subcommand that is defined but has no branch here.
RunnerCommand read_runner(const cli::ParseResult& root) {
  const std::string* name = root.subcommand_name();
  if (name == nullptr) throw cli::missing_subcommand();
  const cli::ParseResult& r = *root.subcommand_result();
  if (*name == "list") return List{cli::optional_text(r, "selector"), cli::optional_text(r, "group")};
  if (*name == "show") return Show{cli::required_text(r, "host")};
  if (*name == "drain") {
    std::string host = cli::required_text(r, "host");
    return Drain{std::move(host), cli::optional_text(r, "reason")};
  }
  if (*name == "resume") return Resume{cli::required_text(r, "host")};
  throw cli::invalid_subcommand(*name);
}

// Ties the reader and the executor of this family together, so the caller handles a FamilyHandler
// without knowing RunnerCommand.
FamilyHandler bind_runner(const cli::ParseResult& r) {
  return bind_command<&read_runner, &runner_cmd>(r);
}

namespace {

// The resource path of the host's runner: its agent id as one path segment, refused when it
// could name no single agent (an empty id would name the whole collection).
std::string runner_path(const CommandContext& ctx, std::string_view host) {
  // Resolving by kind matters because a host may have agents of other kinds. The id is checked
  // before it enters the path.
  return agent::checked_agent_path(resolve_host_agent(ctx, host, hv::core::AgentKind::HalvornAgent));
}

std::uint8_t list(const CommandContext& ctx, const List& l) {
  if (l.selector) {
    try {
      // Called for its errors alone: the result is dropped and the text is sent as the user wrote
      // it.
      parse_selector_option(*l.selector);
    } catch (const hv::UsageError& e) {
      // A plain error (exit 1) in this command.
      throw hv::Error(e.message());
    }
  }
  // A usage error (exit 2), though the selector's is plain: a group key that is no label key
  // is a mistake on the command line like a malformed --table or --label, and scripts tell
  // such mistakes from failed requests by that exit code.
  if (l.group && hv::core::check_label_key(*l.group)) throw hv::usage_error("--group " + *l.group + ": not a label key");
  // The group key is not part of the request; grouping happens in render_runner_table once the
  // rows are read.
  const std::string path = with_query("/api/v1/agents", {{"kind", "halvorn-agent"}, {"selector", l.selector}});
  print_runner_list(ctx, all_pages(client_of(ctx), path), l.group);
  return 0;
}

}  // namespace

// Resolves the host first and then asks for the full record by id, so a caller gets the agent's
// own record and not an entry of a list.
Json fetch_runner_agent(const CommandContext& ctx, std::string_view host) {
  return api_get_object(client_of(ctx), runner_path(ctx, host));
}

// Exactly one of the lambdas runs, chosen by the alternative the variant holds. Errors leave as
// exceptions, so the line that reports success is printed after the request has returned.
std::uint8_t runner_cmd(const CommandContext& ctx, const RunnerCommand& command) {
  return dispatch(
      command, [&](const List& l) { return list(ctx, l); },
      [&](const Show& s) {
        const Json record = fetch_runner_agent(ctx, s.host);
        if (ctx.json) {
          ctx.print_json(record);
        } else {
          ctx.print(render_runner_status(record));
        }
      },
      [&](const Drain& d) {
        const Json record = fetch_runner_agent(ctx, d.host);
        // The reason is always sent, as null when the option was not given, so the body is
        // {"reason":null} rather than an empty object.
        const Json answer = api_post_json(client_of(ctx), agent::checked_agent_path(record) + "/drain",
                                          Json{{"reason", d.reason ? Json(*d.reason) : Json(nullptr)}});
        print_runner_drain_result(ctx, answer, d.host);
      },
      [&](const Resume& r) {
        const Json record = fetch_runner_agent(ctx, r.host);
        // Resuming deletes the same drain resource that the drain command posts to.
        api_delete(client_of(ctx), agent::checked_agent_path(record) + "/drain");
        print_ack_message(ctx, "resumed runner " + r.host);
      });
}

}  // namespace hv::cmd::runner
