/*
 * Prints what the server answers about connections and their runs. List rows, and whatever is
 * handed on for JSON mode, have first gone through without_credentials; text mode then builds a
 * table or a key-value view. Cells that no member of the answer holds directly are set on each
 * item by a callback before the table is rendered, so they do not show up in JSON mode.
 */
#include <array>

#include "connection/connection.hpp"
#include "output/summary.hpp"
#include "hv/cmd/output/print.hpp"
#include "hv/cmd/output/table.hpp"
#include "output/values.hpp"

namespace hv::cmd::connection {

using hv::core::Json;
using namespace output_detail;

namespace {

// `last` and `held` are not members of a connection; print_connection_list derives them, and the
// keys here must match those it sets.
constexpr std::array<ColumnSpec, 6> kConnectionColumns = {{
    {"NAME", "name"},
    {"KIND", "kind"},
    {"KEYS", "label_keys"},
    {"ENABLED", "enabled"},
    {"LAST RUN", "last"},
    {"HELD", "held"},
}};

constexpr std::array<ColumnSpec, 7> kRunColumns = {{
    {"ID", "id"},
    {"TRIGGER", "trigger"},
    {"STATE", "state"},
    {"HOSTS", "hosts"},
    {"AGENTS", "agents"},
    {"EXCEEDED", "exceeded"},
    {"CREATED", "created_at"},
}};

}  // namespace

Json without_credentials(Json answer) { return redacted(std::move(answer), {"credential"}); }

void print_connection_document(const CommandContext& ctx, const Json& answer) {
  // There is no branch on the mode here: text mode gets the same JSON.
  ctx.print_json(without_credentials(answer));
}

void print_connection_list(const CommandContext& ctx, const ListSource& list) {
  print_list(ctx, list.mapped(without_credentials), derived_columns_view(kConnectionColumns, [](Json& item) {
               item["last"] = member(member(item, "last_run"), "state");
               // A missing or null `held_run` gives false, so the column reads "no" rather than a
               // dash.
               item["held"] = member(item, "held_run").is_object();
             }));
}

void print_connection_detail(const CommandContext& ctx, const Json& answer) {
  print_answer(ctx, without_credentials(answer), [&] {
    std::string out = render_key_value_lines({
        {"connection", cell_from_item(answer, "name")},
        {"kind", cell_from_item(answer, "kind")},
        {"config", json_text_of(answer, "config")},
        {"credential", member(answer, "credential_set") == Json(true) ? "set" : "\xe2\x80\x93"},
        {"label keys", cell_from_item(answer, "label_keys")},
        {"limits", json_text_of(answer, "limits")},
        {"enabled", cell_from_item(answer, "enabled")},
    });
    const Json& held = member(answer, "held_run");
    const Json& last = member(answer, "last_run");
    if (held.is_object()) out += "\nheld run:\n" + render_run_summary(held);
    // A held run that is also the last one is shown once: with both ids "r1" the second block is
    // left out, with held "r1" and last "r2" both appear.
    if (last.is_object() && member(last, "id") != member(held, "id")) {
      out += "\nlast run:\n" + render_run_summary(last);
    }
    return out;
  });
}

void print_connection_runs(const CommandContext& ctx, const ListSource& list) {
  print_list(ctx, list.mapped(without_credentials), derived_columns_view(kRunColumns, [](Json& item) {
               const Json& effect = member(item, "effect");
               item["agents"] = member(effect, "agents_changed");
               item["hosts"] = member(effect, "hosts_changed");
             }));
}

}  // namespace hv::cmd::connection
