/*
 * Declares, parses and runs the push and records subcommands of an inventory connection.
 * define_inventory declares the arguments, read_inventory turns a parse result into an
 * InventoryCommand, and inventory_cmd dispatches on the variant inside it. A push reads the file,
 * posts it and prints the answer; records fetches the pages and prints them as a table. Only the
 * argument names tie declaration and reading together, so a name changed in one place must be
 * changed in the other.
 */
#include "inventory/inventory.hpp"

#include <array>
#include <filesystem>

#include "hv/cmd/api/client.hpp"
#include "hv/cmd/api/paging.hpp"
#include "hv/cmd/api/request.hpp"
#include "hv/cmd/context.hpp"
#include "hv/cmd/handler_values.hpp"
#include "hv/cmd/input.hpp"
#include "output/summary.hpp"
#include "hv/cmd/output/table.hpp"
#include "output/values.hpp"

namespace hv::cmd::inventory {

using hv::core::Json;
using namespace output_detail;
namespace fs = std::filesystem;

namespace {

// The most a records or targets file may hold.
constexpr std::size_t kMaxRecordsBytes = 64u << 20;

// Heading first, then the item field that fills the column; the order here is the order printed.
constexpr std::array<ColumnSpec, 5> kRecordColumns = {{
    {"KEY", "key"},
    {"HOST", "host"},
    {"LABELS", "labels"},
    {"AGENTS", "agents"},
    {"LAST SEEN", "last_seen_at"},
}};

}  // namespace

std::string_view records_content_type(const fs::path& path) {
  const std::string ext = path.filename().extension().string();
  // The extension still carries its dot, which substr(1) drops. The empty check must come first,
  // because substr(1) on an empty view throws. An extension that is not UTF-8 is not taken for csv
  // and so ends up as JSON.
  const std::optional<std::string> text = ext.empty() ? std::nullopt : utf8_opt(std::string_view(ext).substr(1));
  return is_csv_extension(text) ? "text/csv" : "application/json";
}

std::uint8_t push_records_file(const CommandContext& ctx, std::string_view base_path, const std::string& file,
                               bool dry_run, const RunText& run_text) {
  // An absolute file path replaces ctx.cwd in this join; a relative one is resolved against it.
  const fs::path path = ctx.cwd / fs::path(file);
  std::string text = read_text_file(path, kMaxRecordsBytes);
  ApiRequest request(HttpMethod::Post, std::string(base_path) + "/push" + (dry_run ? "?dry_run=true" : ""));
  request.header("content-type", records_content_type(path));
  request.body = std::move(text);
  // Errors from sending leave this function as they are. Only reading the answer sits in the try
  // block below, because by then the upload has gone through.
  const ApiResponse response = send_checked(client_of(ctx), std::move(request));
  Json answer;
  try {
    answer = required_answer_json(response);
  } catch (const hv::Error& e) {
    // Said plainly, so that nobody pushes a second time in the belief that the first failed.
    throw hv::Error("the platform accepted the upload, but its answer could not be read", e);
  }
  if (dry_run) {
    const Json& exceeded = member(answer, "exceeded");
    // For a dry run, being held is inferred from a non-empty "exceeded" array; a real push reads
    // the "state" of its run further down instead.
    const bool held = exceeded.is_array() && !exceeded.empty();
    print_dry_run_effect(ctx, answer, held);
    return held ? 3 : 0;
  }
  if (ctx.json) {
    ctx.print_json(answer);
  } else {
    ctx.print(run_text(answer));
  }
  // The answer has been printed by now, so exit code 3 still comes with the full output.
  const Json& state = member(answer, "state");
  return state.is_string() && state.get_ref<const std::string&>() == "held" ? 3 : 0;
}

void print_dry_run_effect(const CommandContext& ctx, const Json& answer, bool would_be_held) {
  // The lambda builds the text form only. In JSON mode the answer is printed as it came, without
  // the sentence about being held.
  print_answer(ctx, answer, [&] {
    std::string out = render_effect_summary(member(answer, "effect"));
    if (would_be_held) {
      // A list is joined with commas in its cell: ["hosts_changed", "x"] prints as
      // "hosts_changed,x".
      out += "would be held: exceeds " + cell_from_item(answer, "exceeded") + " (decided by " +
             cell_from_item(answer, "approver") + ")\n";
    }
    return out;
  });
}

void print_connection_records(const CommandContext& ctx, const ListSource& list) {
  print_list(ctx, list, ListView::of_columns(kRecordColumns));
}

cli::Command& define_inventory(cli::Command& cmd) {
  cli::Command push("push");
  push.set_about("Replace an inventory connection's records from a CSV or JSON file");
  push.arg(cli::Arg::pos("connection", "CONNECTION", "").req());
  push.arg(cli::Arg::pos("file", "FILE", "").req().typed(cli::ValueType::Path));
  push.arg(cli::Arg::flag("dry_run", "dry-run", "Print the effect; write nothing"));
  cmd.subcommand(std::move(push));
  cli::Command records("records");
  records.set_about("The connection's records and whether their hosts report");
  records.arg(cli::Arg::pos("connection", "CONNECTION", "").req());
  records.arg(cli::Arg::flag("missing", "missing", "Only records whose host never reported"));
  cmd.subcommand(std::move(records));
  return cmd;
}

InventoryCommand read_inventory(const cli::ParseResult& r) {
  const std::string* name = r.subcommand_name();
  if (name == nullptr) throw cli::missing_subcommand();
  // The result is dereferenced only after the name has shown that a subcommand was chosen.
  const cli::ParseResult& a = *r.subcommand_result();
  if (*name == "push") {
    // Initialisation goes by position, so these must follow the field order of Push: connection,
    // file, dry_run.
    return {InventoryCommand::Push{cli::required_text(a, "connection"), cli::required_text(a, "file"),
                                   cli::flag(a, "dry_run")}};
  }
  if (*name == "records") return {InventoryCommand::Records{cli::required_text(a, "connection"), cli::flag(a, "missing")}};
  throw cli::invalid_subcommand(*name);
}

FamilyHandler bind_inventory(const cli::ParseResult& r) {
  return bind_command<&read_inventory, &inventory_cmd>(r);
}

std::uint8_t inventory_cmd(const CommandContext& ctx, const InventoryCommand& command) {
  return dispatch(
      command.value,
      [&](const InventoryCommand::Push& push) {
        return push_records_file(ctx, connection_path(push.connection), push.file, push.dry_run,
                                 [](const Json& run) { return render_run_summary(run); });
      },
      [&](const InventoryCommand::Records& records) {
        // The filter travels in the query, so the choice of records is left to the server.
        const std::string path = connection_path(records.connection) + "/records" + (records.missing ? "?missing=true" : "");
        print_connection_records(ctx, all_pages(client_of(ctx), path));
      });
}

}  // namespace hv::cmd::inventory
