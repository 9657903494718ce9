/*
 * Renders the answers about hosts and placements as tables and short texts. The two lists go to
 * print_list with a view that says how items become rows. The other functions give print_answer
 * the raw answer and a lambda that builds the text. Those lambdas capture by reference, so they
 * must run before the print function returns.
 */
#include "host/host_print.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "hv/cmd/output/table.hpp"
#include "hv/cmd/output/list_printer.hpp"
#include "agent/agent_views.hpp"
#include "output/values.hpp"

namespace hv::cmd {

using hv::core::Json;
using namespace output_detail;

namespace {

// Each pair is a heading and the item member shown under it. Adding a column also means raising
// the array length.
constexpr std::array<ColumnSpec, 5> kHostColumns = {{
    {"NAME", "name"},
    {"KIND", "kind"},
    {"OWNER", "owner"},
    {"LAST SEEN", "last_seen_at"},
    {"LABELS", "labels"},
}};

constexpr std::array<ColumnSpec, 4> kLabelSourceColumns = {{
    {"KEY", "key"},
    {"VALUE", "value"},
    {"SOURCE", "source"},
    {"EFFECTIVE", "effective"},
}};

constexpr std::array<ColumnSpec, 4> kMatchingFileColumns = {{
    {"PATH", "path"},
    {"KIND", "kind"},
    {"AGENT KIND", "agent_kind"},
    {"PRECEDENCE", "precedence"},
}};

// Every line of a table, two spaces in front.
void append_indented(std::string& out, std::string_view table) {
  // A final line feed does not produce an extra blank line, and each line written ends in one:
  // "a\nb" and "a\nb\n" both give two indented lines.
  while (!table.empty()) {
    const std::size_t end = table.find('\n');
    std::string_view line = table.substr(0, end);
    // A carriage return is dropped only as part of a line ending; on a last line without a line
    // feed it stays.
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    out += "  ";
    out += line;
    out += '\n';
    // Needed to end the loop: npos + 1 wraps to 0, so remove_prefix would remove nothing and the
    // last line would repeat forever.
    if (end == std::string_view::npos) break;
    table.remove_prefix(end + 1);
  }
}

// Joins two answers: the key-value lines, labels and agents come from `host`, the matching spec
// objects from the "items" of `files`.
std::string render_host_detail(const Json& host, const Json& files) {
  std::string out = render_key_value_lines({
      {"name", cell_from_item(host, "name")},
      {"kind", cell_from_item(host, "kind")},
      {"availability", cell_from_item(host, "availability")},
      {"owner", cell_from_item(host, "owner")},
      {"last seen", time_cell_from_item(host, "last_seen_at")},
  });
  out += "\nlabels:\n";
  append_indented(out, render_items_table(member(host, "label_sources"), kLabelSourceColumns));
  out += "\nagents:\n";
  append_indented(out, render_agent_table(member(host, "agents")));
  out += "\nmatching spec objects:\n";
  append_indented(out, render_items_table(member(files, "items"), kMatchingFileColumns));
  return out;
}

std::vector<std::string> placement_row(const Json& placement, const Json& group) {
  const Json& hosts = member(group, "hosts");
  // A "hosts" member that is no array counts as no hosts picked, and a missing count below is read
  // as 0.
  const std::uint64_t picked = hosts.is_array() ? hosts.size() : 0;
  const std::int64_t count = integer_of(group, "count").value_or(0);
  // Compared before subtracting: a negative count, or more hosts than wanted, is no shortfall.
  const std::uint64_t shortfall =
      count > 0 && static_cast<std::uint64_t>(count) > picked ? static_cast<std::uint64_t>(count) - picked : 0;
  // With two hosts and a count of 3 the cells read "2/3" and "1"; with four hosts and a count of 3
  // they read "4/3" and "0". The order must match the headings in print_placement_list.
  return {cell_from_item(placement, "name"),
          cell_from_item(placement, "owner"),
          cell_from_item(placement, "label"),
          cell_from_item(group, "spread_value"),
          std::to_string(picked) + "/" + std::to_string(count),
          std::to_string(shortfall),
          cell_text(hosts)};
}

// One row per group of the placement.
void add_placement_rows(const Json& placement, Table& table) {
  const Json& groups = member(placement, "groups");
  // A placement without a group array, or with an empty one, adds no row and so does not show up
  // in the table.
  if (!groups.is_array()) return;
  for (const Json& group : groups) table.add_row(placement_row(placement, group));
}

}  // namespace

void print_host_list(const CommandContext& ctx, const ListSource& list) {
  print_list(ctx, list, ListView::of_columns(kHostColumns));
}

void print_host_detail(const CommandContext& ctx, const Json& host, const Json& files) {
  // The text is built from both answers, but print_answer itself receives just the host; show_host
  // covers the JSON form for that reason.
  print_answer(ctx, host, [&] { return render_host_detail(host, files); });
}

void print_host_labels(const CommandContext& ctx, const Json& host) {
  print_answer(ctx, host,
               [&] { return cell_from_item(host, "name") + ": " + cell_text(member(host, "labels")) + "\n"; });
}

void print_host_availability(const CommandContext& ctx, const Json& host) {
  print_answer(ctx, host, [&] {
    return cell_from_item(host, "name") + ": " + cell_from_item(host, "availability") + "\n";
  });
}

void print_owner_changed(const CommandContext& ctx, const Json& answer) {
  print_answer(ctx, answer, [&] {
    std::size_t count = 0;
    std::string lines;
    const Json& hosts = member(answer, "hosts");
    if (hosts.is_array()) {
      for (const Json& host : hosts) {
        // Entries that are not strings are skipped before counting, so the number in the first
        // line equals the lines listed below it.
        if (!host.is_string()) continue;
        ++count;
        lines += "  " + display_text(host.get_ref<const std::string&>()) + "\n";
      }
    }
    return "owner changed on " + std::to_string(count) + " host(s)\n" + lines;
  });
}

void print_placement_list(const CommandContext& ctx, const ListSource& list) {
  // The filter names the four placement members that the row functions read. A cell that uses
  // another one needs that member added here, along with its heading.
  print_list(ctx, list,
             ListView{{"PLACEMENT", "OWNER", "LABEL", "SPREAD", "PICKED", "SHORTFALL", "HOSTS"}, add_placement_rows,
                      hv::core::MemberFilter({"groups", "label", "name", "owner"})});
}

}  // namespace hv::cmd
