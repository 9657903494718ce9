/*
 * Turns agent objects from the platform into request paths, table rows and status text. The list
 * view pairs the column headings with the row function, and the agent table is filled through that
 * same view, so the two share one layout. The status text is built separately as key and value
 * lines, some of them added only when the agent has the member. Fields are read leniently: a
 * missing or mistyped one gives a fallback cell and does not stop the output.
 */
#include "agent/agent_views.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <optional>

#include "hv/cmd/api/request.hpp"
#include "hv/cmd/output/table.hpp"
#include "hv/cmd/workcopy/text_helpers.hpp"
#include "hv/core/error.hpp"
#include "hv/core/text.hpp"
#include "hv/core/url.hpp"
#include "output/values.hpp"

namespace hv::cmd {

using hv::core::Json;

namespace {

using output_detail::member;

// Only a JSON true counts; the text "true", the number 1 and a missing member all read as false.
bool is_true(const Json& item, std::string_view name) {
  const Json& v = member(item, name);
  return v.is_boolean() && v.get<bool>();
}

// The cell of a member followed by " ({})" or ": {}" with a second member when that is text.
std::string cell_with_note(const Json& item, std::string_view field, std::string_view note_field,
                           std::string_view open, std::string_view close) {
  std::string cell = cell_from_item(item, field);
  const Json& note = member(item, note_field);
  // A sync of out_of_sync with the reason reload_failed gives "out_of_sync (reload_failed)";
  // without a text reason the cell stays bare.
  if (note.is_string()) {
    cell += open;
    cell += note.get_ref<const std::string&>();
    cell += close;
  }
  return cell;
}

// "r{}" with the "revision" of a config revision object when it is a signed 64-bit integer.
std::string revision_cell(const Json& config) {
  // Revision 7 gives "r7", and a config without an integer revision gives "-".
  const std::optional<std::int64_t> revision = hv::core::json_int64(member(config, "revision"));
  return revision ? "r" + std::to_string(*revision) : "-";
}

}  // namespace

std::string agent_path(const Json& agent) {
  const Json& id = member(agent, "id");
  std::string path = "/api/v1/agents/";
  // Without a text id the path ends at the collection, so callers that need one agent must check
  // the id first, as checked_agent_path does.
  if (id.is_string()) path += encode_path_segment(id.get_ref<const std::string&>());
  return path;
}

std::vector<std::string> agent_table_row(const Json& agent) {
  std::string flags;
  if (is_true(agent, "pending_approval")) flags = "pending-approval";
  // The comma is added only after an earlier flag, so an agent with both shows
  // "pending-approval,quarantined".
  if (is_true(agent, "quarantined")) flags += flags.empty() ? "quarantined" : ",quarantined";
  if (flags.empty()) flags = "-";
  return {cell_from_item(agent, "host_name"),
          cell_from_item(agent, "kind"),
          cell_from_item(agent, "version"),
          cell_from_item(agent, "health"),
          cell_with_note(agent, "sync", "sync_reason", " (", ")"),
          revision_cell(member(agent, "desired")),
          revision_cell(member(agent, "applied")),
          flags};
}

ListView agent_list_view() {
  // The last list names the members that agent_table_row reads, and the headings follow the order
  // of its cells. A new column means changing all three together.
  return ListView::of_rows({"HOST", "KIND", "VERSION", "HEALTH", "SYNC", "DESIRED", "APPLIED", "FLAGS"},
                          agent_table_row,
                          {"applied", "desired", "health", "host_name", "kind", "pending_approval", "quarantined", "sync",
                           "sync_reason", "version"});
}

Table agent_table(const Json& agents) {
  const ListView view = agent_list_view();
  Table table(view.headers);
  // Anything but an array leaves a table with headings and no rows.
  if (agents.is_array()) {
    for (const auto& agent : agents) view.rows(agent, table);
  }
  return table;
}

std::string render_agent_table(const Json& agents) { return agent_table(agents).text(); }

std::string render_agent_status(const Json& agent) {
  std::vector<KeyValue> pairs = {
      {"host", cell_from_item(agent, "host_name")},
      {"kind", cell_from_item(agent, "kind")},
      {"version", cell_from_item(agent, "version")},
      {"id", cell_from_item(agent, "id")},
      {"external id", cell_from_item(agent, "external_id")},
      {"health", cell_with_note(agent, "health", "health_message", ": ", "")},
      {"sync", cell_with_note(agent, "sync", "sync_reason", " (", ")")},
      {"desired", config_revision_label(member(agent, "desired"))},
      {"served", config_revision_label(member(agent, "served"))},
      {"applied", config_revision_label(member(agent, "applied"))},
      {"assurance", cell_from_item(agent, "assurance")},
      {"identity", cell_from_item(agent, "identity_subject")},
      {"pending approval", cell_text(member(agent, "pending_approval"))},
      {"quarantined", is_true(agent, "quarantined")
                          ? "yes: " + cell_from_item(agent, "quarantine_reason")
                          : std::string("no")},
      {"last seen", time_cell_from_item(agent, "last_seen_at")},
      {"source ip", cell_from_item(agent, "last_source_ip")},
  };
  // These lines appear only for an agent that has a pin or a rollout, unlike the fixed lines
  // above, which are printed even without a value.
  if (!member(agent, "pin_id").is_null()) pairs.emplace_back("pin", cell_from_item(agent, "pin_id"));
  if (!member(agent, "rollout_id").is_null()) {
    pairs.emplace_back("rollout", cell_from_item(agent, "rollout_id"));
  }
  const Json& flags = member(agent, "flags");
  // Empty flags are left out, and so are flags that are neither an object nor an array.
  if ((flags.is_object() || flags.is_array()) && !flags.empty()) {
    pairs.emplace_back("flags", cell_text(flags));
  }
  return render_key_value_lines(pairs);
}

}  // namespace hv::cmd
