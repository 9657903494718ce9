/*
 * Lists environments and shows one of them in detail. read_environment turns the parse result into
 * a List or Show, and environment_cmd fetches the data and prints it. The detail text is put
 * together from key and value lines, an optional values section and a table of matching runners.
 * The rendering functions only build strings or JSON rows from the answer, so they can be called
 * without a client.
 */
#include "environment/environment.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "hv/cmd/api/client.hpp"
#include "hv/cmd/api/paging.hpp"
#include "hv/cmd/api/request.hpp"
#include "hv/cmd/context.hpp"
#include "hv/cmd/output/print.hpp"
#include "hv/cmd/output/table.hpp"
#include "hv/core/text.hpp"
#include "output/values.hpp"

namespace hv::cmd::environment {

using hv::core::Json;
using namespace output_detail;

namespace {

constexpr std::array<ColumnSpec, 6> kListColumns = {{
    {"NAME", "name"},
    {"OWNER", "owner"},
    {"SELECTOR", "selector"},
    {"VALUES", "value_names"},
    {"SUITES", "suites"},
    {"MONITORS", "monitors"},
}};

// The browser column expects text: environment_runner_rows replaces the runner's browser object
// under the same key before the table is rendered.
constexpr std::array<ColumnSpec, 4> kRunnerColumns = {{
    {"RUNNER", "host"},
    {"AGENT", "agent_id"},
    {"BROWSER", "browser"},
    {"LABELS", "labels"},
}};

// A value of an environment: the Secret it names, or its compact JSON.
std::string value_text(const Json& value) {
  // Only a string under secretRef is shown as a Secret; a value where it has another type is
  // printed as JSON like the rest.
  const Json& ref = member(value, "secretRef");
  if (ref.is_string()) return "Secret " + string_text(ref);
  return display_text(hv::core::to_compact_json(value));
}

// Works in two passes, since the padding needs the widest key. With the keys "url" and "api_key"
// the width is 7, so "url" gets four spaces of padding and then the separating one.
std::string values_section(const Json& values) {
  std::vector<std::pair<std::string, std::string>> lines;
  std::size_t width = 0;
  for (const auto& [key, value] : values.items()) {
    std::string shown = display_text(key);
    // Measured in characters on the displayed form of the key, the same form that is printed. The
    // width is thus never below a key's count, and the unsigned subtraction below cannot wrap.
    width = std::max(width, hv::core::char_count(shown));
    lines.emplace_back(std::move(shown), value_text(value));
  }
  std::string out = "\nvalues:\n";
  for (const auto& [key, text] : lines) {
    out += "  " + key + std::string(width - hv::core::char_count(key), ' ') + " " + text + "\n";
  }
  return out;
}

}  // namespace

std::string product_availability_text(const Json& browser) {
  // Product and version, those that are strings (an empty one too), joined by one space.
  std::string name;
  // A flag is used because an empty name does not mean that nothing was added: an empty product
  // with version "2" gives " 2", while a missing product gives "2".
  bool first = true;
  for (const char* field : {"product", "version"}) {
    const Json& part = member(browser, field);
    if (!part.is_string()) continue;
    if (!first) name += ' ';
    name += part.get<std::string>();
    first = false;
  }
  const Json& available = member(browser, "available");
  // Anything but a boolean true, a missing field included, counts as not available.
  const bool is_available = available.is_boolean() && available.get<bool>();
  // Product "x" and version "2" give "x 2", or "x 2 (not available)". Without a name the
  // availability stands alone, with "-" for a browser that is not available.
  if (!name.empty()) return is_available ? name : name + " (not available)";
  return is_available ? "available" : "-";
}

Json environment_runner_rows(const Json& runners) {
  Json rows = Json::array();
  if (!runners.is_array()) return rows;
  for (const Json& runner : runners) {
    // Each runner is copied, so the answer itself stays unchanged. An entry that is not an object
    // still gets a row, in which only the browser is set.
    Json row = runner.is_object() ? runner : Json::object();
    row["browser"] = product_availability_text(member(runner, "browser"));
    rows.push_back(std::move(row));
  }
  return rows;
}

void print_environment_list(const CommandContext& ctx, const ListSource& list) {
  print_list(ctx, list, ListView::of_columns(kListColumns));
}

std::string render_environment_detail(const Json& environment) {
  std::string out = render_key_value_lines({
      {"name", cell_from_item(environment, "name")},
      {"owner", cell_from_item(environment, "owner")},
      {"path", cell_from_item(environment, "path")},
      {"revision", cell_from_item(environment, "revision")},
      {"selector", cell_text(member(environment, "selector"))},
      {"suites", cell_text(member(environment, "suites"))},
      {"monitors", cell_text(member(environment, "monitors"))},
      {"tests", cell_text(member(environment, "tests"))},
  });
  const Json& values = member(environment, "values");
  // Skipped when there are no values, so that the heading never stands without lines under it.
  if (values.is_object() && !values.empty()) out += values_section(values);
  out += "\n";
  const Json& runners = member(environment, "runners");
  if (runners.is_array() && !runners.empty()) {
    out += render_items_table(environment_runner_rows(runners), kRunnerColumns);
  } else {
    out += "no online runner matches its selector\n";
  }
  return out;
}

cli::Command& define_environment(cli::Command& cmd) {
  cmd.subcommand(
      cli::Command("list").set_about("Environments of the head revision with the Suites and Monitors that name them"));
  cli::Command show("show");
  show.group({"Show", {"name"}});
  show.arg(cli::Arg::pos("name", "NAME", "").req());
  show.set_about(
      "An environment with its values (secrets as the Secrets they name), matching runners and the tests that use it");
  cmd.subcommand(std::move(show));
  return cmd;
}

// The name is checked for null before it is read, so a call without a subcommand ends in its own
// error.
EnvironmentCommand read_environment(const cli::ParseResult& root) {
  const std::string* name = root.subcommand_name();
  if (name == nullptr) throw cli::missing_subcommand();
  if (*name == "list") return List{};
  if (*name == "show") return Show{cli::required_text(*root.subcommand_result(), "name")};
  throw cli::invalid_subcommand(*name);
}

FamilyHandler bind_environment(const cli::ParseResult& r) {
  return bind_command<&read_environment, &environment_cmd>(r);
}

std::uint8_t environment_cmd(const CommandContext& ctx, const EnvironmentCommand& command) {
  const ApiClient& client = client_of(ctx);
  // These lambdas return nothing; the exit code comes from dispatch.
  return dispatch(
      command, [&](const List&) { print_environment_list(ctx, all_pages(client, "/api/v1/environments")); },
      [&](const Show& show) {
        // An empty name would ask for the collection and show it as one environment.
        if (show.name.empty()) throw usage_error("environment show needs a name");
        // Encoding keeps the name a single path segment, even when it contains a slash.
        const Json answer = api_get_object(client, "/api/v1/environments/" + encode_path_segment(show.name));
        // JSON output is the answer as received, without the browser texts made for the table.
        if (ctx.json) {
          ctx.print_json(answer);
        } else {
          ctx.print(render_environment_detail(answer));
        }
      });
}

}  // namespace hv::cmd::environment
