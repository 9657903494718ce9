/*
 * Lays out connector answers as text tables and key-value views. The column lists pair a heading
 * with the member its cell is read from. Where a row lacks that member, or holds it in another
 * shape, a callback sets it before rendering: pod arrays become counts, and a workload's status
 * and desired spec become plain cells. JSON mode does not carry these derived values.
 */
#include <array>

#include "connector/connector.hpp"
#include "hv/cmd/output/table.hpp"
#include "output/values.hpp"

namespace hv::cmd::connector {

using hv::core::Json;
using namespace output_detail;

namespace {

constexpr std::array<ColumnSpec, 6> kConnectorColumns = {{
    {"NAME", "name"},
    {"ONLINE", "online"},
    {"VERSION", "version"},
    {"ASSURANCE", "assurance"},
    {"INSTANCES", "instances"},
    {"LAST SEEN", "last_seen_at"},
}};

constexpr std::array<ColumnSpec, 5> kWorkloadColumns = {{
    {"NAME", "name"},
    {"MANAGED", "managed"},
    {"REPLICAS", "replicas"},
    {"READY", "ready_replicas"},
    {"PODS", "pods"},
}};

constexpr std::array<ColumnSpec, 2> kConditionColumns = {{
    {"TYPE", "type"},
    {"MESSAGE", "message"},
}};

constexpr std::array<ColumnSpec, 6> kInstanceColumns = {{
    {"HOST", "host"},
    {"WORKLOAD", "workload"},
    {"HEALTH", "health"},
    {"SYNC", "sync"},
    {"VERSION", "version"},
    {"FLAGS", "flags"},
}};

// `ready` is set by print_connector_workloads, which also puts the desired version into `version`.
constexpr std::array<ColumnSpec, 7> kWorkloadListColumns = {{
    {"NAME", "name"},
    {"STATE", "state"},
    {"REASON", "reason"},
    {"VERSION", "version"},
    {"APPLIED", "applied"},
    {"READY", "ready"},
    {"REMOVED", "removed"},
}};

}  // namespace

void print_connector_list(const CommandContext& ctx, const ListSource& list) {
  print_list(ctx, list, ListView::of_columns(kConnectorColumns));
}

void print_connector_detail(const CommandContext& ctx, const Json& answer) {
  print_answer(ctx, answer, [&] {
    std::string out = render_key_value_lines({
        {"name", cell_from_item(answer, "name")},
        {"id", cell_from_item(answer, "id")},
        {"online", cell_from_item(answer, "online")},
        {"version", cell_from_item(answer, "version")},
        {"platform", cell_from_item(answer, "platform")},
        {"assurance", cell_from_item(answer, "assurance")},
        {"last seen", cell_from_item(answer, "last_seen_at")},
    });
    const Json workloads = derived_rows(member(answer, "workloads"), [](Json& row) {
      const Json& pods = member(row, "pods");
      // The size is taken before the assignment replaces the array that `pods` refers to; a
      // missing or non-array value counts as 0.
      row["pods"] = pods.is_array() ? pods.size() : 0;
    });
    out += "\nworkloads:\n" + render_items_table(workloads, kWorkloadColumns);
    const Json& conditions = member(answer, "conditions");
    // An empty or missing list drops the whole block, unlike workloads and instances, which keep
    // their headings.
    if (conditions.is_array() && !conditions.empty()) {
      out += "\nconditions:\n" + render_items_table(conditions, kConditionColumns);
    }
    out += "\ninstances:\n" + render_items_table(member(answer, "instance_list"), kInstanceColumns);
    return out;
  });
}

void print_connector_workloads(const CommandContext& ctx, const ListSource& list) {
  print_list(ctx, list, derived_columns_view(kWorkloadListColumns, [](Json& row) {
               const Json& status = member(row, "status");
               // A missing or non-integer count is taken as 0: `ready_replicas` 1.5 without
               // `replicas` gives "0/0".
               const std::int64_t ready = integer_of(status, "ready_replicas").value_or(0);
               const std::int64_t replicas = integer_of(status, "replicas").value_or(0);
               row["ready"] = std::to_string(ready) + "/" + std::to_string(replicas);
               // Replaces the row's own `version`: with "old" there and "1.4.2" desired, the cell
               // shows 1.4.2. The names passed after the callback are members it reads that no
               // column names; a listing that builds just the needed members relies on them.
               row["version"] = member(member(member(row, "desired"), "spec"), "version");
             }, std::vector<std::string>{"desired", "status"}));
}

}  // namespace hv::cmd::connector
