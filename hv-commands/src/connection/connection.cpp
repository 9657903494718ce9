/*
 * Defines, reads and runs the `connection` subcommands against the management API.
 * define_connection declares the arguments, read_connection turns the parse result into one
 * alternative of ConnectionCommand, and connection_cmd dispatches on it, sends the request and
 * prints the answer. The subcommand names and argument ids are the link between the first two and
 * must agree. Starting a run is the longest path: it posts the start, waits for the operation,
 * then looks up the run that the operation produced and derives the exit code from both.
 */
#include "connection/connection.hpp"

#include <filesystem>
#include <optional>
#include <vector>

#include "hv/cmd/api/client.hpp"
#include "hv/cmd/api/paging.hpp"
#include "hv/cmd/api/request.hpp"
#include "hv/cmd/context.hpp"
#include "hv/cmd/errors.hpp"
#include "hv/cmd/input.hpp"
#include "hv/cmd/output/print.hpp"
#include "output/summary.hpp"
#include "hv/cmd/output/table.hpp"
#include "hv/core/io.hpp"

namespace hv::cmd::connection {

using hv::core::Json;
namespace fs = std::filesystem;

namespace {

// The most a connection document or a discovery request may hold.
constexpr std::size_t kMaxDocumentBytes = 16u << 20;

// Required and without help text. The argument is returned by value so that callers can chain
// typed() or values() onto it.
cli::Arg positional(std::string id, std::string value_name) {
  return cli::Arg::pos(std::move(id), std::move(value_name), "").req();
}

cli::Command sub(std::string name, std::string about, std::vector<cli::Arg> args = {}) {
  cli::Command cmd(std::move(name));
  cmd.set_about(std::move(about));
  for (cli::Arg& a : args) cmd.arg(std::move(a));
  return cmd;
}

// Joining with an absolute path replaces the left side: with cwd /w, "c.json" becomes /w/c.json,
// while "/tmp/c.json" stays as given.
fs::path resolve(const CommandContext& ctx, const std::string& file) { return ctx.cwd / fs::path(file); }

// Returns a reference, not a copy, so the result is valid only as long as the value it was taken
// from. Callers nest it and test the type afterwards, counting on an absent key to yield something
// that is not a string.
const Json& member(const Json& value, std::string_view key) { return hv::core::json_member(value, key); }

// The type test has to come first, because get_ref throws on a value that is not a string.
bool is_string_equal(const Json& value, std::string_view text) {
  return value.is_string() && value.get_ref<const std::string&>() == text;
}

// ---- Runs

// The run an operation record names, when it names one.
std::optional<std::string> operation_run_id(const Json& operation) {
  // The operation's own run_id wins over the one inside its result. The array holds addresses,
  // which works because member returns references into the record.
  for (const Json* v : {&member(operation, "run_id"), &member(member(operation, "result"), "run_id")}) {
    if (v->is_string()) return v->get<std::string>();
  }
  return std::nullopt;
}

// The run to show after `run`: the one the operation names (found among the connection's
// runs), else the newest run; null when the connection has none.
Json started_run(const CommandContext& ctx, const std::string& name, const Json& operation) {
  const std::string runs_path = connection_path(name) + "/runs";
  // Runs are listed newest first, so a page of one is enough in the usual case where the run just
  // started is still the latest.
  const Json newest_page = api_get(client_of(ctx), runs_path + "?limit=1");
  const Json& items = member(newest_page, "items");
  // A missing or empty list becomes null, which is also the answer when the operation names no
  // run.
  Json newest = items.is_array() && !items.empty() ? items[0] : Json(nullptr);
  const std::optional<std::string> id = operation_run_id(operation);
  // If the operation names r7 and the newest run is r7, no further request is needed; if the
  // newest is r8, the scan below looks for r7. With an id but no runs at all, the scan finds
  // nothing and the function throws instead of returning null.
  if (!id || is_string_equal(member(newest, "id"), *id)) return newest;
  // A later run started meanwhile: look for ours among all of them.
  std::optional<Json> ours;
  // The callback returns nothing and so cannot end the read; the !ours test keeps the first match
  // and skips the comparison for later runs.
  all_pages(client_of(ctx), runs_path).read([&](const Json& run) {
    if (!ours && is_string_equal(member(run, "id"), *id)) ours = run;
  });
  // The value sits inside an optional, so it would be copied without the explicit move.
  if (ours) return std::move(*ours);
  throw hv::Error("the run " + answer_text_excerpt(*id) + " that the operation started is not among the runs of connection " +
                  name);
}

// Returns 0 when the run went through, and 3 when the operation failed or the run is held and
// waits for apply or discard. Errors on the way are thrown and give no code here.
std::uint8_t run_connection(const CommandContext& ctx, const std::string& name) {
  const Json started = without_credentials(api_post_json(client_of(ctx), connection_path(name) + "/run", Json::object()));
  // A start without an id is no run to show or follow.
  started_id(started, "operation");
  // With --no-wait the exit code says only that the start was accepted, since the outcome is not
  // known yet.
  if (ctx.no_wait) {
    print_created_id(ctx, started);
    return 0;
  }
  const Json final_state = wait_for_operation(ctx, started);
  // Looked up after the wait, so the summary shows the run as the finished operation left it.
  const Json run = without_credentials(started_run(ctx, name, final_state));
  if (ctx.json) {
    ctx.print_json(run);
  } else {
    ctx.print(render_run_summary(run));
  }
  // Checked after printing, so the user sees the run even when the code is 3. The failure is read
  // from the operation but the hold from the run, because an operation can end normally and still
  // leave its run held.
  if (is_string_equal(member(final_state, "state"), "failed")) return 3;
  if (is_string_equal(member(run, "state"), "held")) return 3;
  return 0;
}

// ---- Cloud steps

Json discovery_request(const CommandContext& ctx, const std::string& file) {
  // Only a lone "-" selects standard input; other values are paths below the working directory,
  // held to the same size limit.
  if (file != "-") return read_json_file(resolve(ctx, file), kMaxDocumentBytes);
  // Absent input, oversized input and malformed JSON all leave this block as the same stdin error,
  // so the texts thrown inside it are not what the user sees.
  try {
    if (!ctx.stdin_) throw hv::Error("no standard input");
    std::string text;
    // Relies on read_some appending to text, which makes text.size() the running total. The test
    // after each chunk stops an endless stream shortly past the limit; exactly 16777216 bytes
    // still pass.
    while (ctx.stdin_->read_some(text, 65536) > 0) {
      if (text.size() > kMaxDocumentBytes) throw hv::Error("too long");
    }
    return hv::core::parse_json(text);
  } catch (const hv::Error&) {
    throw cloud_discovery_stdin_error();
  }
}

// Splits at the first '=', so "a=b=c" gives key "a" with value "b=c", and "a=" gives an empty
// value. A repeated key keeps the last value, and a label without '=' throws.
Json labels_object(const std::vector<std::string>& labels) {
  Json out = Json::object();
  for (const std::string& label : labels) {
    const auto eq = label.find('=');
    if (eq == std::string::npos) throw label_expected_key_value(label);
    out[label.substr(0, eq)] = label.substr(eq + 1);
  }
  return out;
}

using CloudExport = ConnectionCommand::CloudExport;

std::uint8_t cloud_export(const CommandContext& ctx, const CloudExport& a) {
  Json body = Json::object();
  // Without --change-set the field is sent as an explicit null and not left out.
  body["change_set_id"] = a.change_set ? Json(*a.change_set) : Json(nullptr);
  body["inputs"] = a.inputs;
  // Throws on a malformed label, which happens before the request and so leaves nothing drafted.
  body["labels"] = labels_object(a.labels);
  body["layer_path"] = a.layer_path;
  body["measurements"] = a.measurements;
  body["min_assurance"] = a.min_assurance;
  body["signal"] = a.signal;
  const Json answer = without_credentials(
      api_post_json(client_of(ctx), connection_path(a.connection) + "/grafana-cloud/export", body));
  // The server decides which step comes next and names it in the answer; this code only picks the
  // matching field. For "writer" it reports the Secret, for any other step the Route, so the same
  // command is run again after the merge.
  const std::string drafted = is_string_equal(member(answer, "step"), "writer")
                                  ? "writer Secret " + cell_from_item(answer, "secret")
                                  : "Route " + cell_from_item(answer, "route");
  print_ack(ctx, answer,
            "drafted the " + drafted + " in change set " + cell_from_item(answer, "change_set_id") +
                "; merge it, then run cloud-export again for the next step");
  return 0;
}

}  // namespace

// The names here are compared as strings in read_connection, and the ids are looked up there. A
// new subcommand needs an entry here, a branch there and an arm in connection_cmd.
cli::Command& define_connection(cli::Command& cmd) {
  cmd.subcommand(sub("list", "Connections with their last and held runs"));
  cmd.subcommand(sub("show", "One connection", {positional("connection", "CONNECTION")}));
  cmd.subcommand(sub("create", "Create a connection from a JSON file (name, kind, config, credential, label_keys, limits)",
                     {positional("file", "FILE").typed(cli::ValueType::Path)}));
  cmd.subcommand(sub("update", "Update a connection from a JSON file (config, credential, label_keys, limits, enabled)",
                     {positional("connection", "CONNECTION"), positional("file", "FILE").typed(cli::ValueType::Path)}));
  cmd.subcommand(sub("delete", "Delete a connection with the labels it wrote", {positional("connection", "CONNECTION")}));
  cmd.subcommand(sub("runs", "Runs, newest first", {positional("connection", "CONNECTION")}));
  cmd.subcommand(sub("run", "Run a pulled connection now (directory: a team sync) and wait for it",
                     {positional("connection", "CONNECTION")}));
  cmd.subcommand(sub("apply", "Apply a held run", {positional("connection", "CONNECTION"), positional("run", "RUN")}));
  cmd.subcommand(
      sub("discard", "Discard a held run", {positional("connection", "CONNECTION"), positional("run", "RUN")}));
  cmd.subcommand(sub("cloud-setup", "Inspect a linked Grafana Cloud stack and the provider resources it owns (tenant admin)",
                     {positional("connection", "CONNECTION")}));
  // Has no Path type, unlike the files of create and update, because the value can also be "-".
  cmd.subcommand(sub("cloud-discover", "Preview discovered endpoints with a management CAP JSON request (use - for stdin)",
                     {positional("file", "FILE")}));
  // The value list is the check on the action: connection_cmd passes the word on to the API as it
  // stands.
  cmd.subcommand(sub("cloud-manage", "Check, renew or disconnect the connection's management credential",
                     {positional("connection", "CONNECTION"),
                      positional("action", "ACTION").values({"check", "renew", "disconnect"})}));
  // The ids of the repeatable options are plural while their spelling is singular: --measurement
  // is stored under "measurements", and read_connection uses the id.
  cmd.subcommand(sub(
      "cloud-export", "Draft the next step of sending a Layer's data to the stack: its writer Secret, then its Route",
      {positional("connection", "CONNECTION"), positional("layer_path", "LAYER_PATH"),
       positional("signal", "SIGNAL").values({"metrics", "logs"}),
       cli::Arg::option("change_set", "change-set", "CHANGE_SET", "Add to this draft change set instead of a new one"),
       cli::Arg::option("measurements", "measurement", "MEASUREMENTS",
                        "Telegraf: export only this measurement (repeatable)")
           .many(),
       cli::Arg::option("inputs", "input", "INPUTS", "Vector: a component output the sink reads (repeatable)").many(),
       cli::Arg::option("labels", "label", "LABELS", "Vector logs: a static stream label KEY=VALUE (repeatable)").many(),
       cli::Arg::option("min_assurance", "min-assurance", "MIN_ASSURANCE", "").values({"low", "high"}).def("low")}));
  return cmd;
}

ConnectionCommand read_connection(const cli::ParseResult& r) {
  const std::string* which = r.subcommand_name();
  if (which == nullptr) throw cli::missing_subcommand();
  // Dereferenced only once the name is known to exist, since both describe the same chosen
  // subcommand.
  const cli::ParseResult& a = *r.subcommand_result();
  const std::string& s = *which;
  // For required arguments only; optional and repeatable ones are read directly in the
  // cloud-export branch.
  auto text = [&](const char* id) { return cli::required_text(a, id); };
  using C = ConnectionCommand;
  if (s == "list") return {C::List{}};
  if (s == "show") return {C::Show{text("connection")}};
  if (s == "create") return {C::Create{text("file")}};
  // The braces fill the fields in declaration order and both are strings, so swapped arguments
  // would compile and put the file name in the request path.
  if (s == "update") return {C::Update{text("connection"), text("file")}};
  if (s == "delete") return {C::Delete{text("connection")}};
  if (s == "runs") return {C::Runs{text("connection")}};
  if (s == "run") return {C::Run{text("connection")}};
  if (s == "apply") return {C::Apply{text("connection"), text("run")}};
  if (s == "discard") return {C::Discard{text("connection"), text("run")}};
  if (s == "cloud-setup") return {C::CloudSetup{text("connection")}};
  if (s == "cloud-discover") return {C::CloudDiscover{text("file")}};
  if (s == "cloud-manage") return {C::CloudManage{text("connection"), text("action")}};
  if (s == "cloud-export") {
    // The same order rule applies to these eight values. The fallback "low" repeats the default
    // declared for min_assurance in define_connection, so the two should be changed together.
    return {CloudExport{text("connection"), text("layer_path"), text("signal"), cli::optional_text(a, "change_set"),
                        a.get_many("measurements"), a.get_many("inputs"), a.get_many("labels"),
                        cli::optional_text(a, "min_assurance").value_or("low")}};
  }
  // Catches a name that define_connection declares but no branch above handles.
  throw cli::invalid_subcommand(s);
}

FamilyHandler bind_connection(const cli::ParseResult& r) {
  return bind_command<&read_connection, &connection_cmd>(r);
}

// Picks the arm by the alternative held in command.value. Only the Run and CloudExport arms return
// an exit code of their own; the others return nothing and signal failure by throwing.
std::uint8_t connection_cmd(const CommandContext& ctx, const ConnectionCommand& command) {
  using C = ConnectionCommand;
  // The run id comes from the command line and is encoded so that a '/' in it cannot split the
  // path into further segments; action is a literal from the callers below.
  const auto run_path = [](const std::string& connection, const std::string& run, const char* action) {
    return connection_path(connection) + "/runs/" + encode_path_segment(run) + "/" + action;
  };
  return dispatch(
      command.value,
      [&](const C::List&) { print_connection_list(ctx, all_pages(client_of(ctx), "/api/v1/connections")); },
      [&](const C::Show& c) { print_connection_detail(ctx, api_get_object(client_of(ctx), connection_path(c.connection))); },
      [&](const C::Create& c) {
        // The file is read and parsed before the request, so a missing or malformed document
        // changes nothing on the server.
        const Json body = read_json_file(resolve(ctx, c.file), kMaxDocumentBytes);
        // The answer passes through without_credentials before printing, since the document sent
        // may carry a credential.
        const Json answer = without_credentials(api_post_json(client_of(ctx), "/api/v1/connections", body));
        print_ack(ctx, answer, "created connection " + cell_from_item(answer, "name"));
      },
      [&](const C::Update& c) {
        const Json body = read_json_file(resolve(ctx, c.file), kMaxDocumentBytes);
        const Json answer = without_credentials(api_patch_json(client_of(ctx), connection_path(c.connection), body));
        print_ack(ctx, answer, "updated connection " + cell_from_item(answer, "name"));
      },
      [&](const C::Delete& c) {
        api_delete(client_of(ctx), connection_path(c.connection));
        // No answer body is used, so the acknowledgement gets null for its JSON and takes the name
        // from the command line.
        print_ack(ctx, nullptr, "deleted connection " + c.connection);
      },
      [&](const C::Runs& c) {
        print_connection_runs(ctx, all_pages(client_of(ctx), connection_path(c.connection) + "/runs"));
      },
      [&](const C::Run& c) { return run_connection(ctx, c.connection); },
      [&](const C::Apply& c) {
        // Apply has no parameters beyond the path, hence the empty object as body. The answer is
        // itself a run, which is why it is rendered as a run summary and not as a one-line
        // acknowledgement.
        const Json answer =
            without_credentials(api_post_json(client_of(ctx), run_path(c.connection, c.run, "apply"), Json::object()));
        if (ctx.json) {
          ctx.print_json(answer);
        } else {
          ctx.print(render_run_summary(answer));
        }
      },
      [&](const C::Discard& c) {
        const Json answer =
            without_credentials(api_post_json(client_of(ctx), run_path(c.connection, c.run, "discard"), Json::object()));
        print_ack(ctx, answer, "discarded run " + c.run);
      },
      [&](const C::CloudSetup& c) {
        print_connection_document(ctx, api_get(client_of(ctx), connection_path(c.connection) + "/grafana-cloud"));
      },
      [&](const C::CloudDiscover& c) {
        // Built first, so unreadable input ends the command before the request is made.
        const Json request = discovery_request(ctx, c.file);
        print_connection_document(ctx,
                                  api_post_json(client_of(ctx), "/api/v1/connections/grafana-cloud/discover", request));
      },
      [&](const C::CloudManage& c) {
        const Json answer = without_credentials(api_post_json(
            client_of(ctx), connection_path(c.connection) + "/grafana-cloud/manage", Json{{"action", c.action}}));
        print_ack(ctx, answer, c.action + ": done");
      },
      [&](const CloudExport& e) { return cloud_export(ctx, e); });
}

}  // namespace hv::cmd::connection
