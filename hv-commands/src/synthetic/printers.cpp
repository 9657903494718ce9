// The printers of the read commands of `test`, and the small texts the family shares.
#include <cstdio>

#include "hv/cmd/context.hpp"
#include "hv/cmd/output/list_printer.hpp"
#include "hv/cmd/output/table.hpp"
#include "hv/core/text.hpp"
#include "synthetic/internal.hpp"

namespace hv::cmd::test {

using hv::core::Json;
using hv::core::json_member;

namespace {

// Prints the answers of the read commands of `test` as tables and key-value lines. The detail and
// history printers pass the answer on unchanged when JSON is asked for, while the list printers
// leave the output form to print_list. Column lists pair a heading with the member to read. The
// order of these run columns carries meaning: print_test_detail takes the first six, so a column
// inserted before STARTED also changes the detail view.
constexpr ColumnSpec kRunColumns[] = {{"RUN", "id"},
                                      {"MONITOR", "monitor"},
                                      {"SUITE RUN", "suite_run"},
                                      {"RUNNER", "runner"},
                                      {"RESULT", "result"},
                                      {"STARTED", "started_at"},
                                      {"MS", "duration_ms"},
                                      {"MESSAGE", "message"}};


}  // namespace

// The JSON object iterates in key order, which gives the sorted output. Params that are not an
// object give an empty list.
std::vector<std::string> param_value_texts(const Json& params) {
  std::vector<std::string> out;
  if (!params.is_object()) return out;
  for (auto it = params.begin(); it != params.end(); ++it) {
    const Json& ref = json_member(it.value(), "secretRef");
    // An object whose secretRef is missing or not a string is shown as an ordinary cell.
    if (it.value().is_object() && ref.is_string()) {
      out.push_back(it.key() + "=secret:" + ref.get<std::string>());
    } else {
      out.push_back(it.key() + "=" + cell_text(it.value()));
    }
  }
  return out;
}

std::vector<std::string> history_day_row(const Json& day) {
  // Turns milliseconds into seconds with one decimal: 1234 gives "1.2s". A missing or non-integer
  // member gives "-" without the unit.
  auto seconds = [&](std::string_view key) -> std::string {
    const auto ms = hv::core::json_int64(json_member(day, key));
    if (!ms) return "-";
    return fixed_decimals(static_cast<double>(*ms) / 1000.0, 1) + "s";
  };
  return {cell_from_item(day, "day"),    cell_from_item(day, "passed"), cell_from_item(day, "failed"),
          cell_from_item(day, "error"), seconds("p50_ms"),            seconds("p95_ms")};
}

std::string fixed_decimals(double value, int decimals) {
  // The largest double has 309 digits before the point, so 400 bytes leave ample room for the few
  // decimals asked for; snprintf would cut a longer text, not overrun the buffer.
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  return buf;
}

std::string indent_lines(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    // The newline stays with its line, so "a\nb" becomes "  a\n  b" and a final newline adds no
    // extra indented line. An empty line still gets its two spaces.
    const std::size_t stop = end == std::string_view::npos ? text.size() : end + 1;
    out += "  ";
    out += text.substr(0, stop);
    text.remove_prefix(stop);
  }
  return out;
}

void print_test_list(const CommandContext& ctx, const ListSource& list) {
  static constexpr ColumnSpec kColumns[] = {
      {"NAME", "name"}, {"OWNER", "owner"}, {"TARGET", "target"}, {"TIMEOUT", "timeout"}, {"MONITORS", "monitors"}};
  print_list(ctx, list, ListView::of_columns(kColumns));
}

void print_test_runs(const CommandContext& ctx, const ListSource& list) {
  print_list(ctx, list, ListView::of_columns(kRunColumns));
}

void print_test_detail(const CommandContext& ctx, const Json& answer) {
  if (ctx.json) return ctx.print_json(answer);
  const Json& selector = json_member(answer, "selector");
  std::string out = render_key_value_lines({{"name", cell_from_item(answer, "name")},
                                            {"owner", cell_from_item(answer, "owner")},
                                            {"path", cell_from_item(answer, "path")},
                                            {"target", cell_from_item(answer, "target")},
                                            {"timeout", cell_from_item(answer, "timeout")},
                                            {"selector", cell_text(selector)}});
  const Json& monitors = json_member(answer, "monitor_summaries");
  if (is_non_empty_array(monitors)) {
    // A name with slashes reaches into nested members: "/runners/total" reads 2 from {"runners":
    // {"total": 2}}.
    static constexpr ColumnSpec kColumns[] = {{"MONITOR", "name"},
                                              {"INTERVAL", "interval"},
                                              {"RUNNERS", "/runners/total"},
                                              {"FAILED", "/runners/failed"},
                                              {"LAST RUN", "last_run_at"}};
    out += "\n" + render_items_table(monitors, kColumns);
  }
  const Json& runs = json_member(answer, "recent_runs");
  if (is_non_empty_array(runs)) {
    // The six columns run from RUN to STARTED and leave out MS and MESSAGE.
    out += "\n" + render_items_table(runs, std::span<const ColumnSpec>(kRunColumns, 6));
  }
  ctx.print(out);
}

// `name` and `days` serve the text form only; the JSON form shows the answer alone.
void print_test_history(const CommandContext& ctx, const Json& answer, const std::string& name, std::uint16_t days) {
  if (ctx.json) return ctx.print_json(answer);
  ctx.print(render_test_history(name, answer, days));
}

}  // namespace hv::cmd::test
