/*
 * Sends each `suite` subcommand to the code that carries it out and gives back its exit code.
 * Listing and showing suites and starting a run are handed on to other functions, while existing
 * runs are listed, shown and cancelled from here through the suite-runs requests. Only a started
 * run supplies an exit code of its own.
 */
#include "suite/suite.hpp"

#include <string>

#include "hv/cmd/api/client.hpp"
#include "hv/cmd/api/paging.hpp"
#include "hv/cmd/api/request.hpp"
#include "hv/cmd/context.hpp"
#include "hv/cmd/output/list_printer.hpp"
#include "hv/core/json.hpp"
#include "hv/core/runtime.hpp"
#include "suite/follow.hpp"
#include "suite/listing.hpp"
#include "suite/render.hpp"
#include "suite/result_files.hpp"

namespace hv::cmd::suite {

namespace {

// The id is encoded as one path segment, so a slash in it cannot lead to another path.
std::string run_path(const std::string& id) { return "/api/v1/suite-runs/" + encode_path_segment(id); }

void runs_cmd(const CommandContext& ctx, const Runs& runs) {
  print_list(ctx,
             all_pages(client_of(ctx), with_query("/api/v1/suite-runs", {{"suite", runs.suite},
                                                                         {"state", runs.state},
                                                                         {"result", runs.result},
                                                                         {"ref", runs.label},
                                                                         {"environment", runs.environment}})),
             suite_runs_view());
}

void run_show_cmd(const CommandContext& ctx, const RunShow& show) {
  // Comes before the request, so a refused target stops the command before the run is fetched.
  check_result_targets(ctx, show.junit, show.report, show.evidence, "--evidence");
  const Json run = api_get_object(client_of(ctx), run_path(show.id));
  // The files are asked for under the id the run answers with, as it came.
  const Json& id = hv::core::json_member(run, "id");
  // Falls back to the id as typed when the answer has no id, an empty one or one that is not a
  // string.
  const std::string run_id = id.is_string() && !id.get_ref<const std::string&>().empty() ? id.get<std::string>() : show.id;
  SuiteRunDownloads downloads;
  // Has to run before the printing, since both the JSON and the text include what the downloads
  // recorded.
  suite_run_download(show.junit, show.report, show.evidence, ctx, run_id, run, downloads);
  if (ctx.json) {
    ctx.print_json(with_download_members(run, downloads));
  } else {
    ctx.print(suite_run_detail_text(run) + wrote_lines(downloads));
  }
}

}  // namespace

std::uint8_t suite_cmd(const CommandContext& ctx, const SuiteCommand& command) {
  return dispatch(
      command, [&](const List&) { suite_list_cmd(ctx); },
      [&](const Show& show) { suite_show_cmd(ctx, show.name); },
      [&](const Run& run) {
        static const hv::core::RealClock clock;
        return suite_run_cmd(ctx, run.args, clock);
      },
      [&](const Runs& runs) { runs_cmd(ctx, runs); }, [&](const RunShow& show) { run_show_cmd(ctx, show); },
      [&](const Cancel& cancel) {
        print_suite_run_detail(ctx, api_post_json(client_of(ctx), run_path(cancel.id) + "/cancel", Json::object()));
      });
}

}  // namespace hv::cmd::suite
