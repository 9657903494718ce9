#include "preview/preview.hpp"

#include <algorithm>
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
#include "hv/cmd/workcopy/stat_cache.hpp"
#include "hv/cmd/workcopy/store.hpp"
#include "hv/core/diagnostic.hpp"
#include "hv/core/error.hpp"
#include "hv/core/kinds.hpp"

namespace hv::cmd {

using hv::core::Json;

namespace {

constexpr auto& member = hv::core::json_member;

// What a preview sends of the working copy: its base revision and its changes (none with
// `base_only`); nothing outside a working copy. The changes come through the stat cache.
struct Overlay {
  std::optional<std::int64_t> base_revision;
  FileChanges changes;
};

Overlay read_overlay(const std::optional<WorkingCopy>& wc, bool base_only) {
  Overlay out;
  if (!wc) return out;
  out.base_revision = wc->base.revision;
  if (!base_only) {
    StatusOptions paths_only;
    paths_only.base_texts = false;
    out.changes = std::move(cached_working_copy_status(*wc, paths_only).changes);
  }
  return out;
}

// The request body: the overlay's members and then those of `extra`, whose names all sort
// after "changes", written as the compact JSON text of that object would be. Written
// straight from the changes into room made for it at once, so that a large overlay is held
// twice at most (as the texts read and as the body).
std::string overlay_body(const Overlay& overlay, const Json& extra) {
  std::size_t size = 64;
  for (const auto& [path, text] : overlay.changes) {
    size += path.size() + 32;
    if (!text) continue;
    // Most characters stand for themselves; these take two.
    size += text->size() + static_cast<std::size_t>(std::count_if(text->begin(), text->end(), [](char c) {
              return c == '"' || c == '\\' || c == '\n' || c == '\t' || c == '\r';
            }));
  }
  std::string out;
  out.reserve(size);
  out += '{';
  if (overlay.base_revision) {
    out += "\"base_revision\":";
    out += std::to_string(*overlay.base_revision);
    out += ",\"changes\":[";
    bool first = true;
    for (const auto& [path, text] : overlay.changes) {
      out += first ? "{\"content\":" : ",{\"content\":";
      first = false;
      out += text ? hv::core::json_string_text(*text) : std::string("null");
      out += ",\"path\":";
      out += hv::core::json_string_text(path);
      out += '}';
    }
    out += ']';
  }
  for (const auto& [key, value] : extra.items()) {
    if (out.size() > 1) out += ',';
    out += hv::core::json_string_text(key);
    out += ':';
    out += hv::core::to_compact_json(value);
  }
  out += '}';
  return out;
}

Json post_preview(const CommandContext& ctx, std::string_view path, std::string body) {
  ApiRequest request = ApiRequest::make(HttpMethod::Post, path).header("content-type", "application/json");
  request.body = std::move(body);
  return send_for_json(client_of(ctx), std::move(request));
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
  const Overlay overlay = read_overlay(find_working_copy(ctx.cwd), base_only);
  if (!overlay.base_revision) return Json::object();
  return Json{{"base_revision", *overlay.base_revision}, {"changes", change_entries(overlay.changes)}};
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
  const Overlay overlay = read_overlay(wc, false);
  const Json answer = post_preview(ctx, "/api/v1/preview/validate",
                                   overlay_body(overlay, Json{{"levels", Json::array({"syntax", "spec", "schema"})}}));
  const Json& ok_member = member(answer, "ok");
  const bool ok = ok_member.is_boolean() && ok_member.get<bool>();
  print_validation_result(ctx, answer, std::vector<std::string>(selection.begin(), selection.end()), ok);
  return ok ? 0 : 3;
}

std::uint8_t render_cmd(const CommandContext& ctx, const RenderArgs& args) {
  const Overlay overlay = read_overlay(find_working_copy(ctx.cwd), args.base);
  const Json target = resolve_preview_agent(ctx, args.host, args.version, args.kind);
  const Json answer = post_preview(ctx, "/api/v1/preview/render", overlay_body(overlay, Json{{"target", target}}));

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
  const Overlay overlay = read_overlay(find_working_copy(ctx.cwd), args.base);
  const Json target = resolve_preview_agent(ctx, args.host, std::nullopt, args.kind);
  const Json answer = post_preview(ctx, "/api/v1/preview/explain",
                                   overlay_body(overlay, Json{{"path", args.key}, {"target", target}}));
  print_explain(ctx, answer);
  return 0;
}

std::uint8_t impact_cmd(const CommandContext& ctx, const ImpactArgs& args) {
  const Overlay overlay = read_overlay(find_working_copy(ctx.cwd), false);
  Json extra = Json::object();
  if (!args.by.empty()) {
    std::string group_by;
    for (std::size_t i = 0; i < args.by.size(); ++i) {
      if (i > 0) group_by += ',';
      group_by += args.by[i];
    }
    extra["group_by"] = std::move(group_by);
  }
  const Json answer = post_preview(ctx, "/api/v1/preview/impact", overlay_body(overlay, extra));
  print_impact(ctx, answer, args.by);
  return 0;
}

}  // namespace hv::cmd
