// The read-only arms of `changeset`: list and show.
#include <optional>
#include <string>

#include "hv/cmd/api/client.hpp"
#include "hv/cmd/api/paging.hpp"
#include "hv/cmd/api/request.hpp"
#include "changeset/changeset.hpp"
#include "hv/cmd/input.hpp"
#include "changeset/changeset_print.hpp"
#include "hv/cmd/workcopy/working_copy.hpp"
#include "hv/core/error.hpp"
#include "hv/core/json.hpp"

namespace hv::cmd {

using hv::core::Json;

// Turns the filters into one query and collects the pages before anything is printed. An extra
// request for the caller's own record goes out first, but only with `mine`.
std::uint8_t changeset_list(const CommandContext& ctx, const ChangesetCommand::List& args) {
  const ApiClient& client = client_of(ctx);
  std::optional<std::string> author;
  if (args.mine) {
    const Json me = api_get(client, "/api/v1/me");
    if (me.is_object()) {
      auto id = me.find("id");
      if (id != me.end() && id->is_string()) author = id->get<std::string>();
    }
  }
  std::optional<std::string> needs_review;
  if (args.needs_review) needs_review = "true";
  // Filters left unset drop out of the query; the others keep this order and are encoded, so a
  // state of "in review" becomes state=in+review.
  const std::string path = with_query(
      "/api/v1/change-sets", {{"state", args.state}, {"author", author}, {"needs_review_by_me", needs_review}});
  print_change_set_list(ctx, all_pages(client, path));
  return 0;
}

std::uint8_t changeset_show(const CommandContext& ctx, const ChangesetCommand::Show& args) {
  // The reference is resolved before any request, so a missing one fails without contacting the
  // platform.
  const std::string cs = change_set_path(resolve_change_set_number(ctx.cwd, args.cs, recorded_change_set_number));
  // Fetched ahead of the reviews: if this throws, the reviews are not requested and nothing is
  // printed.
  Json record = api_get_object(client_of(ctx), cs);
  Json reviews = api_get(client_of(ctx), cs + "/reviews");
  if (ctx.json) {
    // Both values are moved from here, which is fine only because this branch returns before the
    // text rendering reads them.
    ctx.print_json(Json{{"change_set", std::move(record)}, {"reviews", std::move(reviews)}});
    return 0;
  }
  ctx.print(render_change_set_detail(record, reviews, change_set_web_link(ctx, hv::core::json_member(record, "number"))));
  return 0;
}

}  // namespace hv::cmd
