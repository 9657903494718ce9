/*
 * Turns the `targets` subcommands into API requests and prints the answers. Arguments are declared
 * in define_targets, read by read_targets into one variant, and run by targets_cmd, which builds a
 * path under target_path, fetches it and hands the JSON to a printer. Lists go through column
 * tables, single answers through key-value lines, a records table or diff lines. The argument ids
 * and subcommand names are plain strings shared by the declaring and reading steps, so a change in
 * one must be made in the other.
 */
#include "targets/targets.hpp"

#include <array>
#include <optional>
#include <set>

#include "hv/cmd/api/client.hpp"
#include "hv/cmd/api/paging.hpp"
#include "hv/cmd/api/request.hpp"
#include "hv/cmd/context.hpp"
#include "output/summary.hpp"
#include "hv/cmd/output/table.hpp"
#include "hv/core/text.hpp"
#include "inventory/inventory.hpp"
#include "output/values.hpp"

namespace hv::cmd::targets {

using hv::core::Json;
using namespace output_detail;

namespace {

// Each entry pairs a header with where its value is found. A source that starts with "/" is a path
// into nested objects: for {"version": {"version": 3, "count": 10}} the last two such columns show
// 3 and 10. A null version gives "-" in both. The array size must be kept equal to the number of
// rows.
constexpr std::array<ColumnSpec, 7> kSetColumns = {{
    {"NAME", "name"},
    {"OWNER", "owner"},
    {"SOURCE", "source"},
    {"CONNECTION", "connection"},
    {"VERSION", "/version/version"},
    {"TARGETS", "/version/count"},
    {"USES", "uses"},
}};

// Here version and count are plain fields of the item itself, unlike in the list of sets, where
// they sit inside a version object.
constexpr std::array<ColumnSpec, 4> kVersionColumns = {{
    {"VERSION", "version"},
    {"TARGETS", "count"},
    {"RUN", "run_id"},
    {"CREATED", "created_at"},
}};

// The target counts sit two levels down, under effect and targets. A run whose effect is null
// still gets its row, with "-" in those four columns.
constexpr std::array<ColumnSpec, 8> kRunColumns = {{
    {"RUN", "id"},
    {"TRIGGER", "trigger"},
    {"STATE", "state"},
    {"TARGETS", "/effect/targets/count"},
    {"ADDED", "/effect/targets/added"},
    {"REMOVED", "/effect/targets/removed"},
    {"VERSION", "/effect/targets/version"},
    {"CREATED", "created_at"},
}};

// Lets callers loop without checking first: a field that is not an array counts as empty. The
// empty array is static because the function returns a reference, which must stay valid after the
// call.
const Json& elements(const Json& answer, std::string_view key) {
  static const Json kEmpty = Json::array();
  const Json& m = member(answer, key);
  return m.is_array() ? m : kEmpty;
}

// Fetches one answer and hands it to the given printer. The result is 0 whenever both calls
// return, so a failure can leave here only as an exception.
std::uint8_t print_get(const CommandContext& ctx, const std::string& path,
                       void (*printer)(const CommandContext&, const Json&)) {
  printer(ctx, api_get(client_of(ctx), path));
  return 0;
}

}  // namespace

// Encoding the name keeps it to one segment, so a slash in it cannot change which resource is
// addressed. Callers append suffixes such as "/versions" after it, outside the encoded part.
std::string target_path(std::string_view name) { return "/api/v1/targets/" + encode_path_segment(name); }

// Works in two passes, because the columns are known only after all targets have been seen: the
// first gathers attribute names, the second fills the rows.
std::string render_target_records_table(const Json& targets) {
  static const Json kNone = Json::array();
  const Json& list = targets.is_array() ? targets : kNone;
  // The set removes duplicates and fixes one order, used for headers and cells alike, so the two
  // stay aligned.
  std::set<std::string> attributes;
  for (const Json& target : list) {
    const Json& attrs = member(target, "attrs");
    // A target without an attrs object adds no columns but still gets its row in the second pass.
    if (!attrs.is_object()) continue;
    for (auto it = attrs.begin(); it != attrs.end(); ++it) attributes.insert(it.key());
  }
  std::vector<std::string> headers{"KEY", "ADDRESS", "NAME"};
  // Upper-casing can lengthen a name, as "straße" becomes "STRASSE". Names that differ only in
  // case, such as "Site" and "site", stay separate columns under the same header.
  for (const std::string& a : attributes) headers.push_back(hv::core::to_upper_full(a));
  std::vector<std::vector<std::string>> rows;
  for (const Json& target : list) {
    std::vector<std::string> row{cell_from_item(target, "key"), cell_from_item(target, "address"),
                                 cell_from_item(target, "name")};
    const Json& attrs = member(target, "attrs");
    // Goes through all collected names, not just those of this target, so each row has as many
    // cells as there are headers. An attribute the target lacks shows as "-".
    for (const std::string& a : attributes) row.push_back(cell_text(member(attrs, a)));
    rows.push_back(std::move(row));
  }
  return render_table(headers, rows);
}

void print_target_list(const CommandContext& ctx, const ListSource& list) {
  print_list(ctx, list, ListView::of_columns(kSetColumns));
}

// The caller's flag picks the view, since the two answers are shaped differently. A kept version
// has a plain version number and a count, while a set nests its current version in an object and
// gives its number of targets as total.
void print_target_detail(const CommandContext& ctx, const Json& answer, bool kept_version) {
  print_answer(ctx, answer, [&] {
    std::string out;
    if (kept_version) {
      out = render_key_value_lines({
          {"version", cell_from_item(answer, "version")},
          {"targets", cell_from_item(answer, "count")},
          {"created", cell_from_item(answer, "created_at")},
      });
    } else {
      out = render_key_value_lines({
          {"name", cell_from_item(answer, "name")},
          {"owner", cell_from_item(answer, "owner")},
          {"source", cell_from_item(answer, "source")},
          {"connection", cell_from_item(answer, "connection")},
          {"version", cell_from_item(answer, "/version/version")},
          {"targets", cell_from_item(answer, "total")},
          {"uses", cell_from_item(answer, "uses")},
          {"held run", cell_from_item(answer, "/held_run/id")},
      });
    }
    // The lines above already end in a newline, so this one makes the blank line before the table.
    return out + "\n" + render_target_records_table(member(answer, "targets"));
  });
}

void print_target_versions(const CommandContext& ctx, const ListSource& list) {
  print_list(ctx, list, ListView::of_columns(kVersionColumns));
}

void print_target_diff(const CommandContext& ctx, const Json& answer) {
  print_answer(ctx, answer, [&] {
    const std::string arrow = " \xe2\x86\x92 ";
    // The earlier version stands on the left: against 2 and version 5 give "v2 → v5". A missing
    // number shows as "v-".
    std::string out = "v" + cell_from_item(answer, "against") + arrow + "v" + cell_from_item(answer, "version") + "\n";
    for (const Json& t : elements(answer, "added")) {
      out += "+ " + cell_from_item(t, "key") + " " + cell_from_item(t, "attrs") + "\n";
    }
    for (const Json& t : elements(answer, "removed")) {
      out += "- " + cell_from_item(t, "key") + " " + cell_from_item(t, "attrs") + "\n";
    }
    // The key is taken from the after side, so an entry holding only before prints "-" for it.
    // Either side may be absent and then shows "-" for its attributes.
    for (const Json& c : elements(answer, "changed")) {
      out += "~ " + cell_from_item(member(c, "after"), "key") + " " + cell_from_item(member(c, "before"), "attrs") +
             arrow + cell_from_item(member(c, "after"), "attrs") + "\n";
    }
    return out;
  });
}

void print_target_runs(const CommandContext& ctx, const ListSource& list) {
  print_list(ctx, list, ListView::of_columns(kRunColumns));
}

void print_target_run(const CommandContext& ctx, const Json& answer) {
  print_answer(ctx, answer, [&] { return render_run_summary(answer); });
}

cli::Command& define_targets(cli::Command& cmd) {
  // A function rather than one shared object, so each subcommand gets its own argument. Its id
  // "name" is the one read_targets asks for.
  auto name = [] { return cli::Arg::pos("name", "NAME", "").req(); };
  cmd.subcommand(cli::Command("list").set_about("Target sets with their source, current version and the uses that read them"));
  cmd.subcommand(cli::Command("show")
                     .set_about("A set's targets, of its current version or of one version")
                     .arg(name())
                     .arg(cli::Arg::option("version", "version", "VERSION", "A kept version instead of the current one")
                              .typed(cli::ValueType::I32))
                     // A kept version is shown whole: a filter its request cannot carry would be lost.
                     .arg(cli::Arg::option("q", "q", "Q",
                                           "Only targets whose key, address, name or an attribute contains this")
                              .conflicts("version")));
  cmd.subcommand(cli::Command("versions").set_about("The kept versions of a set").arg(name()));
  cmd.subcommand(cli::Command("diff")
                     .set_about("Targets added, removed and changed between two versions")
                     .arg(name())
                     .arg(cli::Arg::pos("version", "VERSION", "").req().typed(cli::ValueType::I32))
                     .arg(cli::Arg::option("against", "against", "AGAINST", "The earlier version; default the one before")
                              .typed(cli::ValueType::I32)));
  cmd.subcommand(cli::Command("runs").set_about("A set's runs").arg(name()));
  // The flag is typed as --dry-run but stored under dry_run, the id that read_targets uses.
  cmd.subcommand(cli::Command("push")
                     .set_about("Replace a pushed set's targets from a CSV or JSON file")
                     .arg(name())
                     .arg(cli::Arg::pos("file", "FILE", "").req().typed(cli::ValueType::Path))
                     .arg(cli::Arg::flag("dry_run", "dry-run", "Print the effect; write nothing")));
  return cmd;
}

TargetsCommand read_targets(const cli::ParseResult& r) {
  const std::string* which = r.subcommand_name();
  // Must come before the subcommand's result is dereferenced on the next line.
  if (which == nullptr) throw cli::missing_subcommand();
  const cli::ParseResult& a = *r.subcommand_result();
  const std::string& s = *which;
  using T = TargetsCommand;
  if (s == "list") return {T::List{}};
  // All subcommands except list declare a name, so it is read once here. A new subcommand without
  // one has to be handled above this line, as list is.
  std::string name = cli::required_text(a, "name");
  if (s == "show") {
    return {T::Show{std::move(name), cli::optional_number<std::int32_t>(a, "version"), cli::optional_text(a, "q")}};
  }
  if (s == "versions") return {T::Versions{std::move(name)}};
  if (s == "diff") {
    return {T::Diff{std::move(name), cli::required_number<std::int32_t>(a, "version"),
                    cli::optional_number<std::int32_t>(a, "against")}};
  }
  if (s == "runs") return {T::Runs{std::move(name)}};
  if (s == "push") return {T::Push{std::move(name), cli::required_text(a, "file"), cli::flag(a, "dry_run")}};
  // Reached when a subcommand is declared in define_targets but has no branch here.
  throw cli::invalid_subcommand(s);
}

FamilyHandler bind_targets(const cli::ParseResult& r) {
  return bind_command<&read_targets, &targets_cmd>(r);
}

std::uint8_t targets_cmd(const CommandContext& ctx, const TargetsCommand& command) {
  using T = TargetsCommand;
  // One handler for each alternative of the variant. Some return nothing and some return an exit
  // status, and dispatch accepts both.
  return dispatch(
      command.value, [&](const T::List&) { print_target_list(ctx, all_pages(client_of(ctx), "/api/v1/targets")); },
      [&](const T::Show& show) {
        // For the set "edge", version 3 gives /api/v1/targets/edge/versions/3, and without a
        // version a filter "db" gives /api/v1/targets/edge?q=db. The version branch does not use
        // the filter, which is why the command line refuses the two together.
        const std::string path = show.version
                                     ? target_path(show.name) + "/versions/" + std::to_string(*show.version)
                                     : target_path(show.name) + (show.q ? "?q=" + encode_path_segment(*show.q) : "");
        // The flag comes from the same option that chose the path, so the view matches the kind of
        // answer requested.
        print_target_detail(ctx, api_get_object(client_of(ctx), path), show.version.has_value());
      },
      [&](const T::Versions& versions) {
        print_target_versions(ctx, all_pages(client_of(ctx), target_path(versions.name) + "/versions"));
      },
      [&](const T::Diff& diff) {
        // Version 5 against 2 of "edge" becomes /api/v1/targets/edge/versions/5/diff?against=2.
        // Without --against the parameter is left out and the choice of the earlier version is the
        // server's.
        return print_get(ctx,
                         target_path(diff.name) + "/versions/" + std::to_string(diff.version) + "/diff" +
                             (diff.against ? "?against=" + std::to_string(*diff.against) : ""),
                         &print_target_diff);
      },
      [&](const T::Runs& runs) {
        print_target_runs(ctx, all_pages(client_of(ctx), target_path(runs.name) + "/runs"));
      },
      [&](const T::Push& push) {
        // The status of the push is passed on as the command's own. The summary renderer is handed
        // in, so a pushed run reads the same as one printed by print_target_run.
        return inventory::push_records_file(ctx, target_path(push.name), push.file, push.dry_run,
                                            [](const Json& run) { return render_run_summary(run); });
      });
}

}  // namespace hv::cmd::targets
