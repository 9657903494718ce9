/*
 * Declares, reads and runs the rollout subcommands. Parsing yields one alternative of
 * RolloutCommand, and rollout_cmd dispatches on it, calls the API and hands the answer to the
 * printers. The six steering actions share one table that drives both the declared subcommands and
 * the reading of them. Waiting polls a single rollout, reports progress as it changes and turns
 * the final state into the exit code.
 */
#include "rollout/rollout.hpp"

#include <array>
#include <utility>
#include <vector>

#include "hv/cmd/api/client.hpp"
#include "hv/cmd/api/paging.hpp"
#include "hv/cmd/api/request.hpp"
#include "spec_repo/pull.hpp"
#include "hv/cmd/context.hpp"
#include "rollout/printers.hpp"
#include "hv/cmd/output/print.hpp"
#include "hv/cmd/output/table.hpp"
#include "hv/core/runtime.hpp"
#include "output/values.hpp"

namespace hv::cmd::rollout {

using hv::core::Json;
using namespace output_detail;

namespace {

// The word does three jobs: it is the subcommand name, the key that read_rollout matches, and the
// last segment of the request path. Changing it changes the URL too.
struct Action {
  const char* word;
  const char* about;
};

// The steering actions in the order of the help, each a subcommand of the same name.
constexpr std::array<Action, 6> kActions = {{
    {"pause", "Pause a rollout"},
    {"resume", "Resume a paused or halted rollout"},
    {"advance", "Advance to the next stage"},
    {"abort", "Abort a rollout"},
    {"approve", "Approve the next stage of a rollout whose policy asks for an approval"},
    {"start-stage", "Start the next stage now, outside its windows (--reason required)"},
}};

cli::Arg ro_arg() { return cli::Arg::pos("ro", "RO", "").req(); }

// Takes the arguments by value so that each can be moved into the command.
cli::Command subcommand(const char* name, const char* about, std::vector<cli::Arg> args) {
  cli::Command cmd(name);
  for (cli::Arg& a : args) cmd.arg(std::move(a));
  cmd.set_about(about);
  return cmd;
}

// A missing state, or one that is no string, gives the empty text. That equals none of the end
// states, so wait_for_end polls on.
std::string state_of(const Json& rollout) {
  const Json& state = member(rollout, "state");
  return state.is_string() ? state.get<std::string>() : std::string();
}

// Loops until the state is halted, aborted or completed, or until a call throws. Paused is no end
// state, so waiting goes on through a pause.
std::uint8_t wait_for_end(const CommandContext& ctx, const std::string& ro) {
  const ApiClient& client = client_of(ctx);
  const std::string path = rollout_path(ro);
  std::string last_line;
  for (;;) {
    const Json rollout = api_get(client, path);
    const std::string state = state_of(rollout);
    std::string line = wait_progress_line(rollout);
    // Repeated polls with the same line stay silent. The first poll does print, because last_line
    // starts empty and a progress line starts with "RO-". A step from 3/40 to 4/40 agents counts
    // as a change.
    if (line != last_line) {
      eprint_line(ctx, line);
      last_line = std::move(line);
    }
    // A halted rollout ends the wait although it can be resumed later; exit code 3 lets a script
    // tell this from completion.
    if (state == "halted" || state == "aborted") {
      print_rollout_detail(ctx, rollout);
      return 3;
    }
    if (state == "completed") {
      print_rollout_detail(ctx, rollout);
      return 0;
    }
    // Sleeping comes after the checks, so a rollout that has already ended returns without a
    // delay.
    client.sleeper().sleep(ctx.poll_interval);
  }
}

}  // namespace

std::string wait_progress_line(const Json& rollout) {
  std::string line = "RO-" + json_text_of(rollout, "number") + " " + state_of(rollout);
  const Json& stages = member(rollout, "stages");
  const auto index = integer_of(rollout, "current_stage");
  // With two stages, index 2 is past the end and gives the short line, as a missing index does.
  if (!index || *index < 0 || !stages.is_array() || static_cast<std::uint64_t>(*index) >= stages.size()) {
    return line;
  }
  const Json& stage = stages[static_cast<std::size_t>(*index)];
  // Counts that are missing or no integers read as 0, as in the stages table of the detail view.
  return line + ": stage " + cell_from_item(stage, "name") + " " + cell_from_item(stage, "state") + " " +
         std::to_string(integer_of(stage, "agents_applied").value_or(0)) + "/" +
         std::to_string(integer_of(stage, "agents_total").value_or(0));
}

cli::Command& define_rollout(cli::Command& cmd) {
  cmd.subcommand(subcommand("list", "Rollouts", {cli::Arg::option("state", "state", "STATE", "")}));
  cmd.subcommand(subcommand("show", "Stages with agents and guardrail values", {ro_arg()}));
  // The I64 type of "to" has to agree with the std::int64_t that read_rollout asks for.
  cmd.subcommand(subcommand("start", "Start a rollout (default: to the latest revision)",
                            {cli::Arg::pos("kind", "KIND", "").values(possible_values<hv::core::AgentKind>()).req(),
                             cli::Arg::option("to", "to", "TO", "").typed(cli::ValueType::I64),
                             cli::Arg::option("policy", "policy", "POLICY", "")}));
  for (const Action& a : kActions) {
    cmd.subcommand(subcommand(a.word, a.about, {ro_arg(), cli::Arg::option("reason", "reason", "REASON", "")}));
  }
  cmd.subcommand(
      subcommand("wait", "Wait until the rollout completes (exit 0), halts or is aborted (exit 3)", {ro_arg()}));
  return cmd;
}

// The name is tested for null before the subcommand result is dereferenced.
RolloutCommand read_rollout(const cli::ParseResult& root) {
  const std::string* name = root.subcommand_name();
  if (name == nullptr) throw cli::missing_subcommand();
  const cli::ParseResult& r = *root.subcommand_result();
  if (*name == "list") return List{cli::optional_text(r, "state")};
  if (*name == "show") return Show{cli::required_text(r, "ro")};
  if (*name == "start") {
    return Start{required_enum<hv::core::AgentKind>(r, "kind"), cli::optional_number<std::int64_t>(r, "to"),
                 cli::optional_text(r, "policy")};
  }
  if (*name == "wait") return Wait{cli::required_text(r, "ro")};
  // Names are compared whole, so "start-stage" is not taken for "start" above and is found in the
  // table.
  for (const Action& a : kActions) {
    if (*name == a.word) return Act{a.word, cli::required_text(r, "ro"), cli::optional_text(r, "reason")};
  }
  throw cli::invalid_subcommand(*name);
}

FamilyHandler bind_rollout(const cli::ParseResult& r) {
  return bind_command<&read_rollout, &rollout_cmd>(r);
}

std::uint8_t rollout_cmd(const CommandContext& ctx, const RolloutCommand& command) {
  const ApiClient& client = client_of(ctx);
  return dispatch(
      command,
      [&](const List& list) {
        print_rollout_list(ctx, all_pages(client, with_query("/api/v1/rollouts", {{"state", list.state}})));
      },
      [&](const Show& show) { print_rollout_detail(ctx, api_get_object(client, rollout_path(show.ro))); },
      [&](const Start& start) {
        // The latest revision is looked up only without --to; either way the body carries a
        // definite number. A policy left out is sent as null.
        const std::int64_t to = start.to ? *start.to : fetch_latest_revision(client);
        const Json body{{"agent_kind", hv::core::agent_kind_text(start.kind)},
                        {"to_revision", to},
                        {"policy", start.policy ? Json(*start.policy) : Json(nullptr)}};
        print_rollout_started(ctx, api_post_json(client, "/api/v1/rollouts", body));
      },
      [&](const Act& act) {
        const Json body{{"reason", act.reason ? Json(*act.reason) : Json(nullptr)}};
        // Gives "/api/v1/rollouts/5/pause" for pause on 5. The action word is appended as it
        // stands, since read_rollout takes it from kActions and not from the typed text.
        print_rollout_state(ctx, api_post_json(client, rollout_path(act.ro) + "/" + act.action, body));
      },
      [&](const Wait& wait) { return wait_for_end(ctx, wait.ro); });
}

}  // namespace hv::cmd::rollout
