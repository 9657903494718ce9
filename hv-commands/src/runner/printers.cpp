// The runner table, the status view of one runner and the drain line.
#include <algorithm>
#include <utility>
#include <vector>

#include "hv/cmd/context.hpp"
#include "hv/cmd/output/table.hpp"
#include "hv/core/text.hpp"
#include "output/values.hpp"
#include "runner/runner.hpp"

namespace hv::cmd::runner {

using hv::core::Json;
using namespace output_detail;

namespace {

// Strict on purpose of type: a missing member, the string "true" or the number 1 all count as
// false.
bool is_true(const Json& value) { return value.is_boolean() && value.get<bool>(); }

// A JSON integer that is not negative.
std::optional<std::uint64_t> count_of(const Json& value) {
  // Unsigned values come first because one above the signed range would turn negative if read as
  // int64. A float such as 1.0 is no integer here and gives no count.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(value.get<std::int64_t>());
  return std::nullopt;
}

// Holds what the runner reports about itself. Host name, version, last_seen_at, drain and labels
// sit beside it on the item, so each cell has to read from the right level.
const Json& runner_of(const Json& item) { return member(item, "runner"); }

// The online flag wins over last_seen_at. A runner that is not online and has no time string reads
// "never seen".
std::string online_cell(const Json& item) {
  if (is_true(member(runner_of(item), "online"))) return "yes";
  if (member(item, "last_seen_at").is_string()) return "no, seen " + time_cell_from_item(item, "last_seen_at");
  return "never seen";
}

// Both counts are needed: busy 1 and total 4 give "1/4", while a missing or mistyped one turns the
// whole cell into "-" rather than a half-filled fraction.
std::string load_cell(const Json& item, std::string_view kind) {
  const Json& load = member(member(runner_of(item), "load"), kind);
  const auto busy = count_of(member(load, "busy"));
  const auto total = count_of(member(load, "total"));
  if (!busy || !total) return "-";
  return std::to_string(*busy) + "/" + std::to_string(*total);
}

// Keeps three cases apart: no browser record gives "-", a browser that is not available says so,
// and an available one shows the load of the case slots.
std::string cases_cell(const Json& item) {
  const Json& browser = member(runner_of(item), "browser");
  if (browser.is_null()) return "-";
  return is_true(member(browser, "available")) ? load_cell(item, "cases") : "not available";
}

// A kind without a phrase is shown as it came, so a holder of kind "review" named bob reads
// "review bob".
std::string holder_phrase(const std::string& kind) {
  if (kind == "trial") return "trial run of";
  if (kind == "manual") return "manual run of";
  if (kind == "session") return "exploration session of";
  return kind;
}

// Gives "-" unless the desktop is enabled. A state string, even an empty one, takes precedence
// over the available flag, and a holder with a kind is appended in brackets, as in "available
// (exploration session of alice)".
std::string desktop_cell(const Json& item) {
  const Json& desktop = member(runner_of(item), "desktop");
  if (!is_true(member(desktop, "enabled"))) return "-";
  std::string state;
  if (member(desktop, "state").is_string()) {
    state = string_of(desktop, "state");
  } else {
    state = is_true(member(desktop, "available")) ? "available" : "unavailable";
  }
  const Json& holder = member(desktop, "holder");
  if (holder.is_object() && member(holder, "kind").is_string()) {
    state += " (" + holder_phrase(string_of(holder, "kind")) + " " + string_of(holder, "name") + ")";
  }
  return state;
}

// The order decides: administrator beats untrusted, and both are shown even when the desktop is
// not enabled. "trusted" needs an enabled desktop. render_runner_status compares against these
// words, so change them in both places.
std::string trust_cell(const Json& item) {
  const Json& runner = runner_of(item);
  if (is_true(member(runner, "admin_desktop"))) return "administrator";
  if (is_true(member(runner, "untrusted_desktop"))) return "untrusted";
  if (is_true(member(member(runner, "desktop"), "enabled"))) return "trusted";
  return "-";
}

// Takes the object around the count, either the drain record or the answer to a drain request. A
// count that can't be read becomes 0, so the sentences built on it always have a number.
std::string holds_text(const Json& value) {
  const auto n = hv::core::json_int64(member(value, "holds"));
  return std::to_string(n ? *n : 0);
}

// The held count belongs to "draining" alone; another state is shown as it came, and a drain
// without a state string gives "-".
std::string drain_cell(const Json& item) {
  const Json& drain = member(item, "drain");
  if (!member(drain, "state").is_string()) return "-";
  const std::string state = string_of(drain, "state");
  if (state == "draining") return "draining (" + holds_text(drain) + " held)";
  return state;
}

// The table marks an old runner with a short note. The text in too_old itself appears in
// render_runner_status, where there is room for it.
std::string api_cell(const Json& item) {
  const Json& runner = runner_of(item);
  std::string out = cell_from_item(runner, "test_api");
  if (member(runner, "too_old").is_string()) out += " (too old)";
  return out;
}

// One row of the runner table and its group key ("" without a group).
std::pair<std::string, std::vector<std::string>> table_row(const Json& item, const std::optional<std::string>& group) {
  std::string key;
  std::vector<std::string> cells;
  // The group value is used twice, as the first cell and as the sort key returned beside the
  // cells.
  if (group) {
    const Json& value = member(member(item, "labels"), *group);
    // A label that is missing or no string gives "-", which render_runner_table puts last. An
    // empty label value stays "" and sorts first.
    key = value.is_string() ? string_text(value) : "-";
    cells.push_back(key);
  }
  // The order of these cells must match the headers in render_runner_table. The loop copies each
  // string because the elements of an initializer list are const and can't be moved from.
  for (std::string cell : {cell_from_item(item, "host_name"), online_cell(item), cell_from_item(item, "version"),
                           api_cell(item), cases_cell(item), desktop_cell(item), trust_cell(item), drain_cell(item)}) {
    cells.push_back(std::move(cell));
  }
  return {std::move(key), std::move(cells)};
}

// Empty when there is no time, so callers can append it without a check.
std::string since_part(const Json& runner, std::string_view key) {
  return member(runner, key).is_string() ? " since " + time_cell_from_item(runner, key) : std::string();
}

// Pairs are joined as key=value with commas. A value that is no string leaves its side empty, so a
// label n with the number 1 prints "n=".
std::string labels_text(const Json& labels) {
  if (!labels.is_object() || labels.empty()) return "-";
  std::string out;
  for (const auto& [k, v] : labels.items()) {
    if (!out.empty()) out += ",";
    out += display_text(k) + "=" + string_text(v);
  }
  return out;
}

}  // namespace

std::string render_runner_table(const ListSource& list, const std::optional<std::string>& group) {
  // Sorted by group, so every row is kept (their cells only) before the first is shown.
  std::vector<std::pair<std::string, std::vector<std::string>>> rows;
  list.read([&](const Json& item) { rows.push_back(table_row(item, group)); });
  // Without a group every key is "" and the cells decide, host name first. With one, the first
  // cell equals the key, so rows of the same group are again ordered by host.
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
    // "-" needs its own rule: compared as text it would come before letters and digits. When just
    // one of the rows has it, the other goes first.
    const bool a_none = a.first == "-";
    const bool b_none = b.first == "-";
    if (a_none != b_none) return b_none;
    if (a.first != b.first) return a.first < b.first;
    return a.second < b.second;
  });
  std::vector<std::string> headers;
  // Must be added under the same condition as the extra cell in table_row, or headers and cells
  // shift against each other.
  if (group) headers.push_back(hv::core::to_upper_full(*group));
  for (const char* h : {"HOST", "ONLINE", "VERSION", "API", "CASES", "DESKTOP", "TRUST", "DRAIN"}) headers.emplace_back(h);
  std::vector<std::vector<std::string>> cells;
  cells.reserve(rows.size());
  for (auto& row : rows) cells.push_back(std::move(row.second));
  return render_table(headers, cells);
}

// The group shapes the table alone; in JSON mode it is not passed on.
void print_runner_list(const CommandContext& ctx, const ListSource& list, const std::optional<std::string>& group) {
  if (ctx.json) return print_list_json(ctx, list);
  ctx.print(render_runner_table(list, group));
}

// The pairs are printed in the order they are added. Host, id, version, test api, online, health,
// browser, slots, explores, drain and labels are there for any record, with "-" or a word for what
// is absent; the others appear when the record has something to say.
std::string render_runner_status(const Json& item) {
  const Json& runner = runner_of(item);
  std::vector<KeyValue> pairs;
  pairs.emplace_back("host", cell_from_item(item, "host_name"));
  pairs.emplace_back("id", cell_from_item(item, "id"));
  pairs.emplace_back("version", cell_from_item(item, "version"));
  std::string api = cell_from_item(runner, "test_api");
  if (member(runner, "too_old").is_string()) api += ": " + string_of(runner, "too_old");
  pairs.emplace_back("test api", std::move(api));
  pairs.emplace_back("online", online_cell(item));
  std::string health = cell_from_item(item, "health");
  if (member(item, "health_message").is_string()) health += ": " + string_of(item, "health_message");
  pairs.emplace_back("health", std::move(health));

  const Json& browser = member(runner, "browser");
  std::string browser_text = "-";
  if (!browser.is_null()) {
    std::string product;
    // Joins whichever of the two are strings with one space, so a record with just a version shows
    // that alone, and one with neither shows "none found".
    for (const char* key : {"product", "version"}) {
      if (!member(browser, key).is_string()) continue;
      if (!product.empty()) product += " ";
      product += string_of(browser, key);
    }
    if (product.empty()) product = "none found";
    if (is_true(member(browser, "available"))) {
      browser_text = product;
    } else if (member(browser, "message").is_string()) {
      browser_text = product + ", not available: " + string_of(browser, "message");
    } else {
      browser_text = product + ", not available";
    }
  }
  pairs.emplace_back("browser", std::move(browser_text));
  // The case slots are shown whether or not the browser is available, unlike in the table, where
  // cases_cell replaces them.
  pairs.emplace_back("slots", "monitors " + load_cell(item, "monitors") + ", cases " + load_cell(item, "cases") +
                                  ", sessions " + load_cell(item, "sessions"));

  const Json& desktop = member(runner, "desktop");
  // All desktop lines hang on this flag, the trust line too. A runner marked untrusted with its
  // desktop not enabled therefore shows that in the table but not here.
  if (is_true(member(desktop, "enabled"))) {
    std::string d = desktop_cell(item);
    if (member(desktop, "message").is_string()) d += ": " + string_of(desktop, "message");
    pairs.emplace_back("desktop", std::move(d));
    std::string user = cell_from_item(desktop, "user");
    // Tests whether a count exists, not its value, so session 0 is printed as well.
    if (auto session = count_of(member(desktop, "session"))) user += ", session " + std::to_string(*session);
    pairs.emplace_back("desktop user", std::move(user));
    const Json& screen = member(desktop, "screen");
    const auto width = count_of(member(screen, "width"));
    const auto height = count_of(member(screen, "height"));
    // A size needs both sides. A missing scale counts as 100, so 1920 and 1080 alone give
    // "1920x1080 at 100 %".
    if (width && height) {
      const std::uint64_t scale = count_of(member(screen, "scale")).value_or(100);
      pairs.emplace_back("screen", std::to_string(*width) + "x" + std::to_string(*height) + " at " +
                                       std::to_string(scale) + " %");
    }
    if (member(desktop, "reconnected_at").is_string()) {
      pairs.emplace_back("reconnected", time_cell_from_item(desktop, "reconnected_at"));
    }
    const std::string trust = trust_cell(item);
    // Matches the words returned by trust_cell. Inside this block the desktop is enabled, so the
    // last branch can only be "trusted".
    if (trust == "untrusted") {
      pairs.emplace_back("trust", "untrusted" + since_part(runner, "untrusted_desktop_since") +
                                      ": desktop tests get only Secrets with allowInUnreviewed");
    } else if (trust == "administrator") {
      pairs.emplace_back("trust", "administrator's desktop" + since_part(runner, "admin_desktop_since") +
                                      ": receives no secrets");
    } else {
      pairs.emplace_back("trust", trust);
    }
  }

  const Json& explore = member(runner, "explore");
  // Any explore object means at least the browser; desktop apps are added by a desktop flag that
  // is true.
  pairs.emplace_back("explores", !explore.is_object()                    ? "no"
                                 : is_true(member(explore, "desktop")) ? "browser and desktop apps"
                                                                        : "browser");
  if (is_true(member(runner, "paired"))) pairs.emplace_back("paired", "yes");

  const Json& drain = member(item, "drain");
  if (member(drain, "state").is_string()) {
    const std::string state = string_of(drain, "state");
    std::string text = state + " since " + time_cell_from_item(drain, "since");
    if (member(drain, "reason").is_string()) text += ": " + string_of(drain, "reason");
    // Just the draining state mentions what is still held, as in drain_cell.
    if (state == "draining") text += "; holds " + holds_text(drain) + " case(s) or session(s)";
    pairs.emplace_back("drain", std::move(text));
  } else {
    pairs.emplace_back("drain", "no");
  }
  // The flag decides whether the line exists; without a reason it still appears, with "-".
  if (is_true(member(item, "quarantined"))) pairs.emplace_back("quarantined", cell_from_item(item, "quarantine_reason"));
  pairs.emplace_back("labels", labels_text(member(item, "labels")));
  return render_key_value_lines(pairs);
}

void print_runner_drain_result(const CommandContext& ctx, const Json& answer, std::string_view host) {
  print_answer(ctx, answer, [&] {
    const Json& state = member(answer, "state");
    // The string check must come first, since get_ref throws on another JSON type. Any answer
    // whose state is not "draining" gets the line without a count.
    if (state.is_string() && state.get_ref<const std::string&>() == "draining") {
      return "draining runner " + display_text(host) + ": it takes nothing new and still holds " + holds_text(answer) +
             " case(s) or session(s)\n";
    }
    return "drained runner " + display_text(host) + ": it takes nothing new\n";
  });
}

}  // namespace hv::cmd::runner
