/*
 * Lists monitors, shows one, or runs one now, and turns the outcome of a run into the exit code.
 * The command line is read into a variant of List, Show and Run, and monitor_cmd sends the
 * matching request and passes the JSON answer to a printer. The printers hand over both the answer
 * and a way to lay it out as text. Only a run judges the answer's content: listing or showing a
 * monitor whose tests fail is no failure of the command.
 */
#include "monitor/monitor.hpp"

#include <array>
#include <utility>

#include "hv/cmd/api/client.hpp"
#include "hv/cmd/api/paging.hpp"
#include "hv/cmd/api/request.hpp"
#include "hv/cmd/context.hpp"
#include "hv/cmd/output/table.hpp"
#include "output/values.hpp"

namespace hv::cmd::monitor {

using hv::core::Json;
using namespace output_detail;

namespace {

constexpr std::array<ColumnSpec, 11> kListColumns = {{
    {"NAME", "name"},
    {"TEST", "test"},
    {"ENV", "environment"},
    {"OWNER", "owner"},
    {"INTERVAL", "interval"},
    {"RUNNERS", "/runners/total"},
    {"PASSED", "/runners/passed"},
    {"FAILED", "/runners/failed"},
    {"ERROR", "/runners/error"},
    {"STALE", "/runners/stale"},
    {"LAST RUN", "last_run_at"},
}};

constexpr std::array<ColumnSpec, 5> kRunColumns = {{
    {"RUNNER", "/runner/name"},
    {"RESULT", "result"},
    {"MS", "duration_ms"},
    {"RUN", "run_id"},
    {"MESSAGE", "message"},
}};

// Kept apart from kRunColumns because the items differ in shape: a runner state names its runner
// under "host" and its start under "started_at", where a run result has a nested runner object.
constexpr std::array<ColumnSpec, 5> kRunnerStateColumns = {{
    {"RUNNER", "host"},
    {"RESULT", "result"},
    {"STALE", "stale"},
    {"LAST RUN", "started_at"},
    {"MESSAGE", "message"},
}};

// Encoding the name keeps a character such as a slash from splitting it into further path
// segments. The run request appends "/runs" to this path.
std::string monitor_path(const std::string& name) { return "/api/v1/monitors/" + encode_path_segment(name); }

}  // namespace

// The ids given to the arguments here ("name", "status", "test", "runner") are the keys
// read_monitor looks up, so a renamed id has to change in both places.
cli::Command& define_monitor(cli::Command& monitor) {
  cli::Command list("list");
  list.group({"List", {"status", "test"}});
  list.arg(cli::Arg::option("status", "status", "STATUS", ""));
  list.arg(cli::Arg::option("test", "test", "TEST", "Monitors of this test"));
  list.set_about("Monitors with runners and latest results");
  monitor.subcommand(std::move(list));

  cli::Command show("show");
  show.group({"Show", {"name"}});
  show.arg(cli::Arg::pos("name", "NAME", "").req());
  show.set_about("A monitor with its latest result per runner");
  monitor.subcommand(std::move(show));

  cli::Command run("run");
  run.group({"Run", {"name", "runner"}});
  run.arg(cli::Arg::pos("name", "NAME", "").req());
  run.arg(cli::Arg::option("runner", "runner", "RUNNER",
                           "One runner: host name or agent id (default: all runners of the monitor)"));
  run.set_about("Run a monitor now on its runners, or one");
  monitor.subcommand(std::move(run));
  return monitor;
}

MonitorCommand read_monitor(const cli::ParseResult& root) {
  const std::string* name = root.subcommand_name();
  // Checked before the subcommand's result is dereferenced below.
  if (name == nullptr) throw cli::missing_subcommand();
  const cli::ParseResult& r = *root.subcommand_result();
  if (*name == "list") return List{cli::optional_text(r, "status"), cli::optional_text(r, "test")};
  if (*name == "show") return Show{cli::required_text(r, "name")};
  if (*name == "run") {
    std::string monitor = cli::required_text(r, "name");
    return Run{std::move(monitor), cli::optional_text(r, "runner")};
  }
  throw cli::invalid_subcommand(*name);
}

FamilyHandler bind_monitor(const cli::ParseResult& r) {
  return bind_command<&read_monitor, &monitor_cmd>(r);
}

// Gives 0 when no item speaks against it and 3 otherwise. Results "passed", "failed" give 3 at the
// second item; an answer whose "items" is not an array gives 3 as well, while an empty array gives
// 0.
std::uint8_t monitor_run_exit_code(const Json& answer) {
  const Json& items = member(answer, "items");
  if (!items.is_array()) return 3;
  for (const Json& item : items) {
    const Json& result = member(item, "result");
    // The type test comes first because get_ref throws on a value that is not a string.
    if (!result.is_string() || result.get_ref<const std::string&>() != "passed") return 3;
  }
  return 0;
}

void print_monitor_list(const CommandContext& ctx, const ListSource& list) {
  print_list(ctx, list, ListView::of_columns(kListColumns));
}

void print_monitor_runs(const CommandContext& ctx, const Json& answer) {
  // The table is passed as a function, so it is built only if print_answer calls it.
  print_answer(ctx, answer, [&] { return items_table(member(answer, "items"), kRunColumns); });
}

std::string render_monitor_detail(const Json& monitor) {
  std::string out = render_key_value_lines({
      {"name", cell_from_item(monitor, "name")},
      {"owner", cell_from_item(monitor, "owner")},
      {"path", cell_from_item(monitor, "path")},
      {"test", cell_from_item(monitor, "test")},
      {"environment", cell_from_item(monitor, "environment")},
      {"params", cell_text(member(monitor, "params"))},
      {"interval", cell_from_item(monitor, "interval")},
      {"timeout", cell_from_item(monitor, "timeout")},
      {"selector", cell_text(member(monitor, "selector"))},
      {"runners", cell_text(member(monitor, "runners"))},
      {"last run", time_cell_from_item(monitor, "last_run_at")},
  });
  // The reason line and the runner table are added only when the answer holds a string and a
  // non-empty array for them; otherwise the text ends after "last run".
  const Json& unplaced = member(monitor, "unplaced_reason");
  if (unplaced.is_string()) out += "unplaced: " + string_text(unplaced) + "\n";
  const Json& states = member(monitor, "runner_states");
  if (states.is_array() && !states.empty()) out += "\n" + render_items_table(states, kRunnerStateColumns);
  return out;
}

void print_monitor_detail(const CommandContext& ctx, const Json& monitor) {
  print_answer(ctx, monitor, [&] { return render_monitor_detail(monitor); });
}

std::uint8_t monitor_cmd(const CommandContext& ctx, const MonitorCommand& command) {
  const ApiClient& client = client_of(ctx);
  return dispatch(
      command,
      [&](const List& list) {
        const std::string path = with_query("/api/v1/monitors", {{"status", list.status}, {"test", list.test}});
        print_monitor_list(ctx, all_pages(client, path));
      },
      [&](const Show& show) { print_monitor_detail(ctx, api_get_object(client, monitor_path(show.name))); },
      [&](const Run& run) {
        // Without --runner the body stays an empty object, which stands for all runners of the
        // monitor.
        Json body = Json::object();
        if (run.runner) body["runner"] = *run.runner;
        const Json answer = api_post_json(client, monitor_path(run.name) + "/runs", std::move(body));
        // Printed before the exit code is worked out, so a run that ends with 3 still shows its
        // row per runner.
        print_monitor_runs(ctx, answer);
        return monitor_run_exit_code(answer);
      });
}

}  // namespace hv::cmd::monitor
