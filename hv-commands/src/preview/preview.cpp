#include "preview/preview.hpp"

#include <cstddef>
#include <filesystem>
#include <set>
#include <system_error>
#include <vector>

#include "hv/cmd/api/client.hpp"
#include "hv/cmd/api/request.hpp"
#include "hv/cmd/input.hpp"
#include "preview/preview_print.hpp"
#include "hv/cmd/workcopy/changes.hpp"
#include "hv/cmd/workcopy/store.hpp"
#include "hv/core/diagnostic.hpp"
#include "hv/core/error.hpp"
#include "hv/core/kinds.hpp"

namespace hv::cmd {

using hv::core::Json;

namespace {

constexpr auto& member = hv::core::json_member;

// The overlay of a working copy found (or not) beforehand.
Json overlay_of(const std::optional<WorkingCopy>& wc, bool base_only) {
  if (!wc) return Json::object();
  return Json{{"base_revision", wc->base.revision},
              {"changes", base_only ? Json::array() : change_entries(working_copy_status(*wc))}};
}

// The sorted working-copy paths named by the arguments, each of which must exist.
std::set<std::string> validate_selection(const std::optional<WorkingCopy>& wc, const CommandContext& ctx,
                                         const std::vector<std::string>& paths) {
  std::set<std::string> selection;
  if (!wc) {
    if (!paths.empty()) throw hv::UsageError("paths need a working copy");
    return selection;
  }
  for (const std::string& argument : paths) selection.insert(spec_path_in_working_copy(*wc, ctx.cwd, argument));
  for (const std::string& path : selection) {
    std::error_code ec;
    (void)std::filesystem::status(wc->root / path, ec);
    if (ec) throw hv::UsageError(path + " does not exist in the working copy");
  }
  return selection;
}

}  // namespace

Json overlay_json(const CommandContext& ctx, bool base_only) {
  return overlay_of(find_working_copy(ctx.cwd), base_only);
}

Json resolve_preview_agent(const CommandContext& ctx, std::string_view host, const std::optional<std::string>& version,
                           std::optional<hv::core::AgentKind> kind) {
  const Json record = api_get(client_of(ctx), "/api/v1/hosts/" + encode_path_segment(host));
  const Json& agents_member = member(record, "agents");
  const Json agents = agents_member.is_array() ? agents_member : Json::array();

  std::string kind_text;
  if (kind) {
    kind_text = hv::core::agent_kind_text(*kind);
  } else {
    std::set<std::string> kinds;
    for (const Json& agent : agents) {
      const Json& k = member(agent, "kind");
      if (k.is_string()) kinds.insert(k.get<std::string>());
    }
    if (kinds.empty()) throw hv::UsageError("host " + std::string(host) + " has no agents; give --kind");
    if (kinds.size() > 1) throw hv::UsageError("host " + std::string(host) + " has several agent kinds; give --kind");
    kind_text = *kinds.begin();
  }

  std::vector<const Json*> matching;
  for (const Json& agent : agents) {
    const Json& k = member(agent, "kind");
    if (k.is_string() && k.get_ref<const std::string&>() == kind_text) matching.push_back(&agent);
  }
  if (version || matching.size() != 1) {
    return Json{{"agent_kind", kind_text},
                {"agent_version", version ? Json(*version) : Json(nullptr)},
                {"host", member(record, "name")}};
  }
  return Json{{"agent_id", member(*matching.front(), "id")}};
}

std::uint8_t validate_cmd(const CommandContext& ctx, const ValidateArgs& args) {
  const std::optional<WorkingCopy> wc = find_working_copy(ctx.cwd);
  // Bad path arguments are refused before the working copy is read.
  const std::set<std::string> selection = validate_selection(wc, ctx, args.paths);
  Json body = overlay_of(wc, false);

  body["levels"] = Json::array({"syntax", "spec", "schema"});
  const Json answer = api_post_json(client_of(ctx), "/api/v1/preview/validate", std::move(body));
  const Json& ok_member = member(answer, "ok");
  const bool ok = ok_member.is_boolean() && ok_member.get<bool>();
  print_validation_result(ctx, answer, std::vector<std::string>(selection.begin(), selection.end()), ok);
  return ok ? 0 : 3;
}

std::uint8_t render_cmd(const CommandContext& ctx, const RenderArgs& args) {
  Json body = overlay_json(ctx, args.base);
  body["target"] = resolve_preview_agent(ctx, args.host, args.version, args.kind);
  const Json answer = api_post_json(client_of(ctx), "/api/v1/preview/render", std::move(body));

  const std::vector<hv::core::Diagnostic> diagnostics = diagnostics_from_json(member(answer, "diagnostics"));
  bool has_error = false;
  for (const hv::core::Diagnostic& d : diagnostics) has_error = has_error || d.severity == hv::core::Severity::Error;
  const std::uint8_t code = has_error && member(answer, "artifact_hash").is_null() ? 3 : 0;

  if (ctx.json) {
    ctx.print_json(answer);
    return code;
  }
  const Json& content = member(answer, "content");
  if (content.is_string() && !content.get_ref<const std::string&>().empty()) {
    // The rendered configuration is the payload, byte for byte.
    ctx.print_payload(content.get_ref<const std::string&>());
  }
  for (const hv::core::Diagnostic& d : diagnostics) ctx.eprintln(display_diagnostic_line(d));
  return code;
}

std::uint8_t explain_cmd(const CommandContext& ctx, const ExplainArgs& args) {
  Json body = overlay_json(ctx, args.base);
  body["target"] = resolve_preview_agent(ctx, args.host, std::nullopt, args.kind);
  body["path"] = args.key;
  const Json answer = api_post_json(client_of(ctx), "/api/v1/preview/explain", std::move(body));
  print_explain(ctx, answer);
  return 0;
}

std::uint8_t impact_cmd(const CommandContext& ctx, const ImpactArgs& args) {
  Json body = overlay_json(ctx, false);
  if (!args.by.empty()) {
    std::string group_by;
    for (std::size_t i = 0; i < args.by.size(); ++i) {
      if (i > 0) group_by += ',';
      group_by += args.by[i];
    }
    body["group_by"] = std::move(group_by);
  }
  const Json answer = api_post_json(client_of(ctx), "/api/v1/preview/impact", std::move(body));
  print_impact(ctx, answer, args.by);
  return 0;
}

}  // namespace hv::cmd
