// The printers of the agent commands.
#include <array>

#include "agent/agent.hpp"
#include "hv/cmd/output/list_printer.hpp"
#include "hv/cmd/output/table.hpp"
#include "agent/agent_views.hpp"
#include "hv/core/text.hpp"
#include "output/values.hpp"

namespace hv::cmd::agent {

using namespace output_detail;

namespace {

// A template because the column arrays differ in length, which is part of their type.
template <std::size_t N>
void print_items(const CommandContext& ctx, const ListSource& list, const std::array<ColumnSpec, N>& columns) {
  print_list(ctx, list, ListView::of_columns(columns));
}

// Each pair is a header and the item field below it. The key must match the field name in the
// answer, while the header is free text.
constexpr std::array<ColumnSpec, 5> kLogColumns{{
    {"TIME", "ts"}, {"LEVEL", "level"}, {"SOURCE", "source"}, {"INSTANCE", "instance_key"}, {"MESSAGE", "message"}}};
constexpr std::array<ColumnSpec, 6> kComponentColumns{{{"COMPONENT", "component_id"},
                                                       {"UNIT", "unit_id"},
                                                       {"TYPE", "unit_type"},
                                                       {"STATE", "state"},
                                                       {"UPDATED", "updated_at"},
                                                       {"MESSAGE", "message"}}};
constexpr std::array<ColumnSpec, 5> kEventColumns{
    {{"TIME", "ts"}, {"FIELD", "field"}, {"FROM", "from"}, {"TO", "to"}, {"DETAIL", "detail"}}};
constexpr std::array<ColumnSpec, 5> kDiagnosticsColumns{{{"ACTION", "action_id"},
                                                         {"STATE", "state"},
                                                         {"SIZE", "size"},
                                                         {"REQUESTED", "requested_at"},
                                                         {"ERROR", "error"}}};
constexpr std::array<ColumnSpec, 4> kTopologyComponentColumns{
    {{"ID", "id"}, {"SECTION", "section"}, {"TYPE", "component_type"}, {"INSTANCE", "instance_key"}}};
constexpr std::array<ColumnSpec, 3> kTopologyEdgeColumns{{{"SOURCE", "source"}, {"OUTPUT", "output"}, {"TARGET", "target"}}};
// The last three keys are not read from the answer as it comes: print_agent_live writes
// "received", "sent" and "outs" into the components first. Renaming one here needs the same change
// there.
constexpr std::array<ColumnSpec, 5> kLiveColumns{
    {{"ID", "component_id"}, {"TYPE", "on_type"}, {"RECEIVED", "received"}, {"SENT", "sent"}, {"OUTPUTS", "outs"}}};

// "{output_id}={sent_events_total}" of each output, joined by one space.
std::string live_outputs(const Json& component) {
  // Two outputs, "a" with 3 and "b" with the text "4", give "a=3 b=4". An id that is not a string
  // leaves nothing before the equals sign, and a null count prints as null. As an entry holds at
  // least that sign, the emptiness test below is true only for the first one.
  std::string out;
  const Json& outputs = member(component, "outputs");
  if (!outputs.is_array()) return out;
  for (const Json& o : outputs) {
    if (!out.empty()) out += ' ';
    const Json& id = member(o, "output_id");
    if (id.is_string()) out += id.get_ref<const std::string&>();
    out += '=';
    const Json& sent = member(o, "sent_events_total");
    out += sent.is_string() ? sent.get_ref<const std::string&>() : hv::core::to_compact_json(sent);
  }
  return out;
}

}  // namespace

void print_agent_list(const CommandContext& ctx, const ListSource& list) { print_list(ctx, list, agent_list_view()); }

// The keys must be the ones the request grouped by. They drive both the headers and the cells, so
// the two stay aligned: keys health and version give the columns HEALTH, VERSION and AGENTS.
void print_agent_summary(const CommandContext& ctx, const Json& answer, const std::vector<std::string>& keys) {
  print_answer(ctx, answer, [&] {
    std::vector<std::string> headers;
    for (const std::string& k : keys) headers.push_back(hv::core::to_upper_full(k));
    headers.emplace_back("AGENTS");
    std::vector<std::vector<std::string>> rows;
    const Json& groups = member(answer, "groups");
    // An answer without a groups array still prints the header line and the total.
    if (groups.is_array()) {
      for (const Json& g : groups) {
        std::vector<std::string> row;
        const Json& key = member(g, "key");
        for (const std::string& k : keys) row.push_back(cell_text(member(key, k)));
        row.push_back(cell_text(member(g, "count")));
        rows.push_back(std::move(row));
      }
    }
    return render_table(headers, rows) + "total: " + cell_text(member(answer, "total")) + "\n";
  });
}

void print_agent_pipelines(const CommandContext& ctx, const Json& answer) {
  // The lambda holds references to the parameters and so must run before this function returns;
  // the same goes for the other printers here that pass one.
  print_answer(ctx, answer, [&] {
    std::vector<std::vector<std::string>> rows;
    const Json& items = member(answer, "items");
    if (items.is_array()) {
      for (const Json& item : items) {
        const Json& agent = member(item, "agent");
        // The first three cells describe the agent and come from the nested object, while the
        // measured value and its component sit on the item itself. The order must follow the
        // headers below.
        rows.push_back({cell_text(member(agent, "host_name")), cell_text(member(agent, "kind")),
                        cell_text(member(agent, "health")), cell_text(member(item, "value")),
                        cell_text(member(item, "component_id"))});
      }
    }
    return render_table({"HOST", "KIND", "HEALTH", "VALUE", "COMPONENT"}, rows) + "history: " +
           cell_text(member(answer, "history_status")) + ", agents: " + cell_text(member(answer, "total")) + "\n";
  });
}

void print_agent_status(const CommandContext& ctx, const Json& agent) {
  print_answer(ctx, agent, [&] { return render_agent_status(agent); });
}

// Handles the JSON mode itself and does not use print_answer, because the plain output is a
// payload and not text for display. Content that is not a string is written as an empty payload.
void print_agent_config_content(const CommandContext& ctx, const Json& answer) {
  if (ctx.json) return ctx.print_json(answer);
  const Json& content = member(answer, "content");
  // The configuration is a payload: written byte for byte into a file or pipe.
  ctx.print_payload(content.is_string() ? content.get_ref<const std::string&>() : std::string());
}

void print_agent_topology(const CommandContext& ctx, const Json& answer) {
  // Joins three parts into one text: the key/value lines, the components table and, under its own
  // heading, the edges table. The first takes its fields from the answer itself, the tables from
  // the nested topology.
  print_answer(ctx, answer, [&] {
    const Json& topology = member(answer, "topology");
    std::string text = render_key_value_lines({{"artifact", cell_from_item(answer, "artifact_hash")},
                                               {"history", cell_from_item(answer, "history_status")},
                                               {"latest sample", cell_from_item(answer, "latest_sample_at")}});
    text += render_items_table(member(topology, "components"), kTopologyComponentColumns);
    text += "\nedges:\n";
    text += render_items_table(member(topology, "edges"), kTopologyEdgeColumns);
    return text;
  });
}

void print_agent_live(const CommandContext& ctx, const Json& answer) {
  print_answer(ctx, answer, [&] {
    const Json& result = member(answer, "result");
    std::string text = render_key_value_lines({{"state", cell_from_item(answer, "state")},
                                               {"version", cell_from_item(result, "version")},
                                               {"error", cell_from_item(answer, "error")}});
    // A copy, because the loop adds derived fields and the answer is const. The answer given to
    // print_answer therefore keeps its original shape, without "outs" and the other additions.
    Json components = member(result, "components");
    if (components.is_array()) {
      for (Json& c : components) {
        // A null entry becomes an empty object so that the derived fields can be set on it. It
        // then still yields a row.
        if (c.is_null()) c = Json::object();
        if (!c.is_object()) continue;  // nothing to derive: its cells show "-"
        const Json& metrics = member(c, "metrics");
        // Both counts are copied before the first write to the component. The metrics reference
        // points into that same component, and an object type that keeps its members in a vector
        // would move them when a key is added.
        Json received = member(metrics, "received_events_total");
        Json sent = member(metrics, "sent_events_total");
        c["outs"] = live_outputs(c);
        c["received"] = std::move(received);
        c["sent"] = std::move(sent);
      }
    }
    return text + render_items_table(components, kLiveColumns);
  });
}

void print_agent_logs(const CommandContext& ctx, const ListSource& list) { print_items(ctx, list, kLogColumns); }

void print_agent_components(const CommandContext& ctx, const ListSource& list) {
  print_items(ctx, list, kComponentColumns);
}

void print_agent_events(const CommandContext& ctx, const ListSource& list) { print_items(ctx, list, kEventColumns); }

void print_restart_requested(const CommandContext& ctx, const Json& answer) {
  print_answer(ctx, answer, [&] { return "restart requested (" + cell_from_item(answer, "id") + ")\n"; });
}

void print_action_queued(const CommandContext& ctx, const Json& answer) {
  print_answer(ctx, answer,
               [&] { return "queued " + cell_from_item(answer, "type") + " action " + cell_from_item(answer, "id") + "\n"; });
}

void print_diagnostics_requested(const CommandContext& ctx, const Json& answer, std::string_view host) {
  print_answer(ctx, answer, [&] {
    // The host is the one passed in by the caller and not a field of the answer, so it goes
    // through display_text separately.
    return "requested diagnostics " + cell_from_item(answer, "id") + " from " + display_text(host) + "\n";
  });
}

void print_diagnostics_actions(const CommandContext& ctx, const ListSource& list) {
  print_list(ctx, list, ListView::of_columns(kDiagnosticsColumns));
}

void print_file_written(const CommandContext& ctx, const Json& record) {
  print_answer(ctx, record, [&] {
    return "wrote " + cell_from_item(record, "file") + " (" + json_text_of(record, "size") + " bytes)\n";
  });
}

}  // namespace hv::cmd::agent
