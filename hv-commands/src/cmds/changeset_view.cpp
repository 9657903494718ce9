// The read-only arms of `changeset`: list and show.
#include <optional>
#include <string>

#include "hv/cmd/api/client.hpp"
#include "hv/cmd/api/paging.hpp"
#include "hv/cmd/api/request.hpp"
#include "hv/cmd/cmds/changeset.hpp"
#include "hv/cmd/input.hpp"
#include "hv/cmd/output/changeset.hpp"
#include "hv/cmd/workcopy/store.hpp"
#include "hv/core/error.hpp"
#include "hv/core/json.hpp"

namespace hv::cmd {

using hv::core::Json;

namespace {

// The number of the change set the working copy above `start` was submitted as.
std::optional<std::int64_t> recorded_change_set(const std::filesystem::path& start) {
  // No working copy and a working copy that was not yet submitted give the same empty result; the
  // caller cannot tell them apart.
  const std::optional<WorkingCopy> wc = find_working_copy(start);
  if (!wc || !wc->base.change_set) return std::nullopt;
  return wc->base.change_set->number;
}

}  // namespace

std::uint8_t changeset_list(const CommandContext& ctx, const ChangesetCommand::List& args) {
  std::optional<std::string> author;
  // The list is filtered by the author's id, which the command line does not know, so --mine costs
  // one extra request for the caller's own record.
  if (args.mine) {
    const Json me = api_get(client_of(ctx), "/api/v1/me");
    if (me.is_object()) {
      auto id = me.find("id");
      if (id != me.end() && id->is_string()) author = id->get<std::string>();
    }
  }
  std::optional<std::string> needs_review;
  // Either "true" or empty: without the flag no "false" is passed on, as that would be a filter of
  // its own.
  if (args.needs_review) needs_review = "true";
  const std::string path = with_query(
      "/api/v1/change-sets", {{"state", args.state}, {"author", author}, {"needs_review_by_me", needs_review}});
  print_change_set_list(ctx, list_all_pages(client_of(ctx), path));
  return 0;
}

std::uint8_t changeset_show(const CommandContext& ctx, const ChangesetCommand::Show& args) {
  // The lookup is handed over as a function, with ctx.cwd as the directory it starts from.
  const std::string cs = change_set_path(resolve_change_set_number(ctx.cwd, args.cs, recorded_change_set));
  Json record = api_get(client_of(ctx), cs);
  // Both requests come before any output, so an error thrown by the second leaves nothing half
  // printed.
  Json reviews = api_get(client_of(ctx), cs + "/reviews");
  if (ctx.json) {
    // Moving is fine because this branch returns; the code below still reads both values.
    ctx.print_json(Json{{"change_set", std::move(record)}, {"reviews", std::move(reviews)}});
    return 0;
  }
  // Stays JSON null when the record holds no number, and the link helper then receives that null.
  Json number;
  if (record.is_object()) {
    auto it = record.find("number");
    if (it != record.end()) number = *it;
  }
  ctx.print(render_change_set_detail(record, reviews, change_set_web_link(ctx, number)));
  return 0;
}

}  // namespace hv::cmd
