#include "preview/preview.hpp"

#include <cstddef>
#include <cstdint>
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
#include "hv/cmd/workcopy/paths.hpp"
#include "hv/cmd/workcopy/working_copy.hpp"
#include "hv/core/diagnostic.hpp"
#include "hv/core/error.hpp"
#include "hv/core/kinds.hpp"
#include "hv/core/large_pages.hpp"
#include "output/values.hpp"

namespace hv::cmd {

using hv::core::Json;

namespace {

using output_detail::member;

// Makes room in `body` for `bytes` more. Room of some megabytes is asked to come in huge pages
// where the system gives them on request: a request body of many files is written once from
// end to end, and taking it a small page at a time costs more than writing it.
void reserve_body(std::string& body, std::size_t bytes) {
  body.reserve(body.size() + bytes);
  hv::core::advise_large_pages(body.data(), body.capacity());
}

// The working copy whose overlay a preview sends, if any. The files of one whose pull was
// interrupted are no overlay of its base: refused.
std::optional<WorkingCopy> overlay_working_copy(const CommandContext& ctx) {
  std::optional<WorkingCopy> wc = find_working_copy(ctx.cwd);
  if (wc) refuse_interrupted_pull(*wc);
  return wc;
}

// The members of the working copy's overlay as a request body begins with them, written
// straight from the changes as they are found (so that no text of a large overlay is held
// twice): "{" outside a working copy, else {"base_revision":N,"changes":[{"content","path"}...]
// ("changes" empty with `base_only`), each as the compact JSON text of it would be. The
// changes come through the stat cache.
std::string overlay_body_start(const std::optional<WorkingCopy>& wc, bool base_only) {
  class Writer : public ChangeVisitor {
   public:
    void expect(std::uint64_t text_bytes) override {
      // Most characters stand for themselves in the JSON text: room is only taken, not
      // touched, until it is written.
      reserve_body(out, text_bytes + text_bytes / 4 + (std::size_t{64} << 10));
    }
    void change(ChangeSeen& c) override {
      out += first_ ? "{\"content\":" : ",{\"content\":";
      first_ = false;
      if (c.text) {
        hv::core::append_json_string(out, *c.text);
      } else {
        out += "null";
      }
      out += ",\"path\":";
      hv::core::append_json_string(out, c.path);
      out += '}';
    }
    std::string out = "{";

   private:
    bool first_ = true;
  } writer;
  if (!wc) return std::move(writer.out);
  writer.out += "\"base_revision\":";
  writer.out += std::to_string(wc->base.revision);
  writer.out += ",\"changes\":[";
  if (!base_only) {
    StatusOptions paths_only;
    paths_only.base_texts = false;
    visit_working_copy_changes(*wc, writer, paths_only);
  }
  writer.out += ']';
  return std::move(writer.out);
}

// A request body begun by overlay_body_start, with the members of `extra` (whose names all
// sort after "changes") and the closing brace.
std::string finish_body(std::string body, const Json& extra) {
  for (const auto& [key, value] : extra.items()) {
    if (body.size() > 1) body += ',';
    hv::core::append_json_string(body, key);
    body += ':';
    body += hv::core::to_compact_json(value);
  }
  body += '}';
  return body;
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
  return hv::core::parse_json(finish_body(overlay_body_start(overlay_working_copy(ctx), base_only), Json::object()));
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
  const std::optional<WorkingCopy> wc = overlay_working_copy(ctx);
  // Bad path arguments are refused before the working copy is read.
  const std::set<std::string> selection = validate_selection(wc, ctx, args.paths);
  std::string body = overlay_body_start(wc, false);
  const Json answer = post_preview(
      ctx, "/api/v1/preview/validate",
      finish_body(std::move(body), Json{{"levels", Json::array({"syntax", "spec", "schema"})}}));
  const Json& ok_member = member(answer, "ok");
  const bool ok = ok_member.is_boolean() && ok_member.get<bool>();
  print_validation_result(ctx, answer, std::vector<std::string>(selection.begin(), selection.end()), ok);
  return ok ? 0 : 3;
}

std::uint8_t render_cmd(const CommandContext& ctx, const RenderArgs& args) {
  std::string body = overlay_body_start(overlay_working_copy(ctx), args.base);
  const Json target = resolve_preview_agent(ctx, args.host, args.version, args.kind);
  const Json answer = post_preview(ctx, "/api/v1/preview/render", finish_body(std::move(body), Json{{"target", target}}));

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
  std::string body = overlay_body_start(overlay_working_copy(ctx), args.base);
  const Json target = resolve_preview_agent(ctx, args.host, std::nullopt, args.kind);
  const Json answer = post_preview(ctx, "/api/v1/preview/explain",
                                   finish_body(std::move(body), Json{{"path", args.key}, {"target", target}}));
  print_explain(ctx, answer);
  return 0;
}

std::uint8_t impact_cmd(const CommandContext& ctx, const ImpactArgs& args) {
  std::string body = overlay_body_start(overlay_working_copy(ctx), false);
  Json extra = Json::object();
  if (!args.by.empty()) {
    std::string group_by;
    for (std::size_t i = 0; i < args.by.size(); ++i) {
      if (i > 0) group_by += ',';
      group_by += args.by[i];
    }
    extra["group_by"] = std::move(group_by);
  }
  const Json answer = post_preview(ctx, "/api/v1/preview/impact", finish_body(std::move(body), extra));
  print_impact(ctx, answer, args.by);
  return 0;
}

}  // namespace hv::cmd
