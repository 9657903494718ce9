// `agent`: one agent instance of a host. Every subcommand but `enroll` first resolves the
// host's agent, then works on that agent's resource under /api/v1/agents/.
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "agent/agent.hpp"
#include "hv/cmd/api/client.hpp"
#include "hv/cmd/api/paging.hpp"
#include "hv/cmd/api/request.hpp"
#include "hv/cmd/context.hpp"
#include "hv/cmd/input.hpp"
#include "hv/cmd/items.hpp"
#include "hv/cmd/output/print.hpp"
#include "hv/cmd/output/table.hpp"
#include "agent/agent_views.hpp"
#include "hv/core/private_file.hpp"
#include "hv/core/result_target.hpp"
#include "hv/core/runtime.hpp"
#include "hv/core/text.hpp"

namespace hv::cmd::agent {

namespace {

using namespace std::chrono_literals;

// The result refers into the value passed in, so that value has to outlive it. Nested lookups rely
// on an absent member reading as JSON null: the tap tests print "null" for a record that is an
// empty object.
const Json& member(const Json& value, std::string_view key) { return hv::core::json_member(value, key); }

// An id from an answer that becomes part of a request path: refused when it could not name
// one resource.
std::string checked_id(const Json& answer, std::string_view what) {
  // Gives back the id as the platform wrote it, not percent-encoded, so a caller that builds a
  // path from it still has to encode it. An id such as "a 1" passes here, while "", ".." and "a/b"
  // are refused.
  const Json& id = member(answer, "id");
  if (!id.is_string()) throw hv::Error("the platform's answer holds no " + std::string(what) + " id");
  const std::string& text = id.get_ref<const std::string&>();
  if (text.empty() || reshapes_path(text)) {
    throw hv::Error("the platform gave the " + std::string(what) + " id " + answer_quoted(text) +
                    ", which names no single resource");
  }
  return text;
}

// For commands that need nothing but the path. Those that also print the agent's kind or branch on
// it resolve the agent themselves, which spares a second lookup.
std::string agent_path_of(const CommandContext& ctx, const AgentRef& ref) {
  return checked_agent_path(resolve_host_agent(ctx, ref.host, ref.kind));
}

// Values stay strings whatever they look like: n=1 becomes {"n":"1"}. Starting from an explicit
// object makes an empty map go out as {} and not as null.
Json object_of(const std::map<std::string, std::string>& values) {
  Json out = Json::object();
  for (const auto& [k, v] : values) out[k] = v;
  return out;
}

// ---- inspection

std::uint8_t show(const CommandContext& ctx, const AgentCommand::Show& c) {
  print_agent_status(ctx, api_get_object(client_of(ctx), agent_path_of(ctx, c.agent)));
  return 0;
}

std::uint8_t config(const CommandContext& ctx, const AgentCommand::Config& c) {
  const std::string path = agent_path_of(ctx, c.agent);
  // If several flags were set, served would win over applied; with neither of them the desired
  // configuration is asked for. The command line refuses --desired together with --served.
  const char* which = c.served ? "served" : c.applied ? "applied" : "desired";
  print_agent_config_content(ctx, api_get(client_of(ctx), path + "/config?which=" + which));
  return 0;
}

std::uint8_t pipeline(const CommandContext& ctx, const AgentCommand::Pipeline& c) {
  const std::string path = agent_path_of(ctx, c.agent);
  // The window is an integer and has to be turned into text for the query; which and measure go in
  // as the command line gave them.
  const std::string target = with_query(
      path + "/pipeline", {{"which", c.which}, {"measure", c.measure}, {"minutes", std::to_string(c.minutes)}});
  print_agent_topology(ctx, api_get(client_of(ctx), target));
  return 0;
}

// Takes one snapshot without polling. The view is printed whatever the state is, and the exit
// status then tells a script whether the result is final.
std::uint8_t live(const CommandContext& ctx, const AgentCommand::Live& c) {
  const Json answer = api_get(client_of(ctx), agent_path_of(ctx, c.agent) + "/live");
  print_agent_live(ctx, answer);
  const Json& state = member(answer, "state");
  // Status 3 means that the answer was shown but its state is not "done"; a state that is missing
  // or not a string counts the same way.
  return state.is_string() && state.get_ref<const std::string&>() == "done" ? 0 : 3;
}

// ---- taps, logs, events

// The tap's event record as printed: in text mode the event itself (the "event" inside the
// record's "event"), in JSON mode the record's whole "event".
std::string tap_line(const CommandContext& ctx, const Json& record) {
  // For a record {"event":{"event":{"m":1},"pod":"p"}} text mode prints {"m":1} and JSON mode
  // prints {"event":{"m":1},"pod":"p"}.
  const Json& event = member(record, "event");
  return hv::core::to_compact_json(ctx.json ? event : member(event, "event"));
}

// Creates the tap with one POST, then polls it with a cursor until its state ends the loop. Events
// go out as their poll arrives, so whatever was received before a failure has already been
// printed.
std::uint8_t tap(const CommandContext& ctx, const AgentCommand::Tap& c) {
  const ApiClient& client = client_of(ctx);
  const std::string taps = agent_path_of(ctx, c.agent) + "/taps";
  // An unset max_events is sent as an explicit null, not left out of the body.
  Json body{{"outputs", c.outputs},
            {"inputs", c.inputs},
            {"limit", c.limit},
            {"interval_ms", c.interval_ms},
            {"seconds", c.seconds},
            {"max_events", c.max_events ? Json(*c.max_events) : Json(nullptr)}};
  // The id comes back unencoded, which is why the poll below encodes it as a path segment.
  const std::string id = checked_tap_id(api_post_json(client, taps, std::move(body)));
  std::int64_t cursor = 0;
  while (true) {
    const Json answer = api_get(client, taps + "/" + encode_path_segment(id) + "?after=" + std::to_string(cursor));
    const Json& events = member(answer, "events");
    const bool has_events = events.is_array() && !events.empty();
    if (has_events) {
      // Printing comes before the state is looked at, so events that arrive together with "done"
      // or a failure state are still shown.
      for (const Json& record : events) ctx.println(tap_line(ctx, record));
    }
    // The old position is kept because the "done" branch has to know whether this answer moved the
    // cursor. An answer without an integer "next", such as one for a queued tap, leaves the cursor
    // where it was and the same position is asked for again.
    const std::int64_t before = cursor;
    if (auto next = hv::core::json_int64(member(answer, "next"))) cursor = *next;
    const Json& state = member(answer, "state");
    // A state that is not a string becomes "", which matches no known state and so ends in the
    // error below, where it is shown as "?".
    const std::string s = state.is_string() ? state.get_ref<const std::string&>() : std::string();
    if (s == "done") {
      // Drain a finished tap without pausing; a cursor that does not move would only bring
      // back the same events, so the tap ends there.
      if (has_events && cursor != before) continue;
      // Reached when the finished tap brought no events or did not move on. For example, "done"
      // with events and next 8 after cursor 7 polls once more with after=8, and the empty list
      // then ends the command with 0.
      return 0;
    }
    if (s == "running" || s == "queued") {
      // The pause goes through the client's sleeper, not the thread directly, so that tests can
      // record it without waiting.
      client.sleeper().sleep(1s);
      continue;
    }
    // States other than done, running and queued are failures. The message carries an excerpt of
    // the platform's own error when that is text, as in "tap failed: no pods".
    const Json& error = member(answer, "error");
    throw hv::Error("tap " + (state.is_string() ? answer_text_excerpt(s) : std::string("?")) + ": " +
                    (error.is_string() ? answer_text_excerpt(error.get_ref<const std::string&>())
                                       : std::string("the tap did not run")));
  }
}

std::uint8_t logs(const CommandContext& ctx, const AgentCommand::Logs& c) {
  // The whole agent is kept, not just its path, because its kind decides which resource is read.
  const Json agent = resolve_host_agent(ctx, c.agent.host, c.agent.kind);
  const std::string path = checked_agent_path(agent);
  const Json& kind = member(agent, "kind");
  // An elastic-agent is answered with its list of components from another resource, so the log
  // request below is not made for it.
  if (kind.is_string() && kind.get_ref<const std::string&>() == "elastic-agent") {
    print_agent_components(ctx, one_answer_list(client_of(ctx), path + "/components"));
    return 0;
  }
  std::optional<std::string> level;
  // The level is sent in upper case, so "warn" on the command line asks for WARN.
  if (c.level) level = hv::core::to_upper_full(*c.level);
  print_agent_logs(ctx, one_answer_list(client_of(ctx), with_query(path + "/logs", {{"level", level}})));
  return 0;
}

std::uint8_t events(const CommandContext& ctx, const AgentCommand::Events& c) {
  print_agent_events(ctx, one_answer_list(client_of(ctx), agent_path_of(ctx, c.agent) + "/events"));
  return 0;
}

// ---- lifecycle actions

// "{verb} {kind} agent on {host}" and the like: the kind as a cell of the resolved agent.
std::string kind_cell(const Json& agent) { return cell_from_item(agent, "kind"); }

std::uint8_t restart(const CommandContext& ctx, const AgentCommand::Restart& c) {
  const std::string path = agent_path_of(ctx, c.agent);
  // The request has no parameters, but an empty JSON object is still posted as its body.
  print_restart_requested(ctx, api_post_json(client_of(ctx), path + "/restart", Json::object()));
  return 0;
}

std::uint8_t approve(const CommandContext& ctx, const AgentCommand::Approve& c) {
  // A malformed label is a command-line mistake: refused before the host is looked up.
  Json body{{"labels", object_of(parse_key_values(c.labels))}};
  // Both the path and the acknowledgement need the resolved agent. The message follows the
  // request, so an exception from the POST leaves "approved" unprinted; the other commands with an
  // acknowledgement keep the same order.
  const Json agent = resolve_host_agent(ctx, c.agent.host, c.agent.kind);
  const std::string path = checked_agent_path(agent);
  api_post_json(client_of(ctx), path + "/approve", std::move(body));
  print_ack_message(ctx, "approved " + kind_cell(agent) + " agent on " + c.agent.host);
  return 0;
}

std::uint8_t quarantine(const CommandContext& ctx, const AgentCommand::Quarantine& c) {
  const Json agent = resolve_host_agent(ctx, c.agent.host, c.agent.kind);
  // The reason may be empty text: the command line insists on the option but accepts "--reason=".
  api_post_json(client_of(ctx), checked_agent_path(agent) + "/quarantine", Json{{"reason", c.reason}});
  print_ack_message(ctx, "quarantined " + kind_cell(agent) + " agent on " + c.agent.host);
  return 0;
}

std::uint8_t release(const CommandContext& ctx, const AgentCommand::Release& c) {
  const Json agent = resolve_host_agent(ctx, c.agent.host, c.agent.kind);
  // Undoes quarantine by deleting the same sub-resource that quarantine posts to.
  api_delete(client_of(ctx), checked_agent_path(agent) + "/quarantine");
  print_ack_message(ctx, "released " + kind_cell(agent) + " agent on " + c.agent.host);
  return 0;
}

std::uint8_t action(const CommandContext& ctx, const AgentCommand::Action& c) {
  // The type is sent in upper case, "upgrade" as UPGRADE. The key=value pairs are parsed here,
  // ahead of the host lookup, so a malformed pair stops the command before a request is made.
  Json body{{"type", hv::core::to_upper_full(c.action)}, {"data", object_of(parse_key_values(c.data))}};
  const std::string path = agent_path_of(ctx, c.agent);
  print_action_queued(ctx, api_post_json(client_of(ctx), path + "/actions", std::move(body)));
  return 0;
}

std::uint8_t revoke_credential(const CommandContext& ctx, const AgentCommand::RevokeCredential& c) {
  const Json agent = resolve_host_agent(ctx, c.agent.host, c.agent.kind);
  api_post_json(client_of(ctx), checked_agent_path(agent) + "/revoke-credential", Json::object());
  print_ack_message(ctx, "revoked the credential of the " + kind_cell(agent) + " agent on " + c.agent.host);
  return 0;
}

std::uint8_t forget(const CommandContext& ctx, const AgentCommand::Forget& c) {
  const Json agent = resolve_host_agent(ctx, c.agent.host, c.agent.kind);
  // Deletes the agent's own resource, with nothing after the id. The id check matters most here,
  // since a missing id would otherwise leave the path of the whole collection.
  api_delete(client_of(ctx), checked_agent_path(agent));
  print_ack_message(ctx, "forgot the " + kind_cell(agent) + " agent on " + c.agent.host);
  return 0;
}

// ---- Elastic Agent diagnostics bundles

constexpr const char* kDefaultBundleName = "elastic-agent-diagnostics.zip";

// The kind is fixed, so a host with several agents needs no --kind for its diagnostics.
std::string elastic_agent_path(const CommandContext& ctx, const std::string& host) {
  return checked_agent_path(resolve_host_agent(ctx, host, AgentKind::ElasticAgent));
}

// The bundle's name as the platform gives it, reduced to its last path component: the
// platform names the file, never the directory it lands in.
std::string bundle_file_name(const Json& record) {
  const Json& name = member(record, "file_name");
  // A missing name falls back to the default, whereas a name that is present but unusable is an
  // error further down.
  if (!name.is_string()) return kDefaultBundleName;
  const std::string& text = name.get_ref<const std::string&>();
  const std::size_t slash = text.find_last_of('/');
  std::string last = slash == std::string::npos ? text : text.substr(slash + 1);
  // "x/bundle.zip" gives "bundle.zip", but "x/" leaves nothing after the slash, and "." and ".."
  // would name directories.
  if (last.empty() || last == "." || last == "..") {
    throw hv::Error("the platform named the bundle " + answer_quoted(text) + ", which is no file name");
  }
  return last;
}

void request_diagnostics(const CommandContext& ctx, const DiagnosticsCommand::Request& r) {
  const std::string path = elastic_agent_path(ctx, r.host);
  Json data = Json::object();
  // Without the flag, data stays an empty object. The request goes to the same actions resource
  // that the action command uses.
  if (r.cpu) data["additional_metrics"] = Json::array({"CPU"});
  Json body{{"type", "REQUEST_DIAGNOSTICS"}, {"data", std::move(data)}};
  print_diagnostics_requested(ctx, api_post_json(client_of(ctx), path + "/actions", std::move(body)), r.host);
}

void download_diagnostics(const CommandContext& ctx, const DiagnosticsCommand::Download& d) {
  // A name the platform chose never replaces a file that is there already (the file is created
  // exclusively) and is never written through a link; --out is the user's choice, checked as
  // every command's result file is, before the platform is asked for anything.
  const hv::core::WriteOptions how =
      hv::core::WriteOptions::credential(0600, d.out ? hv::core::IfThere::Replace : hv::core::IfThere::Refuse);
  // The platform-chosen name cannot be checked this early, as it is known only once the
  // diagnostics request has been found; its check comes later, through write(nullptr).
  if (d.out) hv::core::check_result_targets(ctx.cwd, {hv::core::ResultTarget::file("--out", *d.out, how)});
  const std::string path = elastic_agent_path(ctx, d.host);
  std::optional<Json> found;
  following_cursors(client_of(ctx), path + "/diagnostics").read([&](const Json& item) {
    // The first matching item is kept, and a later one with the same id does not replace it.
    if (!found && has_action_id(d.action, item)) found = item;
  });
  // An unknown action id is reported as a usage error, because the id came from the command line.
  if (!found) throw hv::usage_error("no diagnostics request " + d.action + " on " + d.host);
  // The platform's name is chosen, and its file checked, before the download, so a refused one
  // costs no transfer.
  const std::filesystem::path name = d.out ? *d.out : std::filesystem::path(bundle_file_name(*found));
  // Joining with an absolute --out path yields that path itself, so /tmp/b.zip is not placed under
  // the working directory.
  const std::filesystem::path file = ctx.cwd / name;
  // Called with null it only checks the target, and with a fill it writes. The --out branch
  // dereferences the fill, so null may be passed only when --out was not given.
  auto write = [&](const hv::core::FileFill* fill) {
    try {
      if (d.out) {
        hv::core::write_file(file, *fill, how);
      } else if (fill != nullptr) {
        hv::core::write_file_beneath(ctx.cwd, name, *fill, hv::core::Links::None, how);
      } else {
        hv::core::check_write_beneath(ctx.cwd, name, hv::core::Links::None, how);
      }
    } catch (const hv::IoError& e) {
      // Translated only for the platform's name, where the user can get past the clash by choosing
      // a file. Other errors go on unchanged through the bare throw.
      if (!d.out && e.errnum() == EEXIST) {
        throw hv::Error(file.string() + ": already exists; give --out to choose the file");
      }
      throw;
    }
  };
  // This check does not reserve the name. A file that appears during the transfer is still caught,
  // because the real write also refuses an existing one.
  if (!d.out) write(nullptr);
  // The bundle goes to its file as it arrives.
  const std::string bundle = path + "/diagnostics/" + encode_path_segment(d.action) + "/bundle";
  std::size_t size = 0;
  // Runs inside write(&download) and sets size by reference, so size holds the byte count only
  // after that call has returned.
  const hv::core::FileFill download = [&](hv::core::ByteSink& out) { size = api_get_to(client_of(ctx), bundle, out); };
  write(&download);
  print_file_written(ctx, Json{{"file", file.string()}, {"size", size}});
}

std::uint8_t diagnostics(const CommandContext& ctx, const DiagnosticsCommand& command) {
  // The three handlers return no status of their own; a failure leaves them as an exception.
  return dispatch(
      command.value, [&](const DiagnosticsCommand::Request& r) { request_diagnostics(ctx, r); },
      [&](const DiagnosticsCommand::List& l) {
        print_diagnostics_actions(ctx, following_cursors(client_of(ctx), elastic_agent_path(ctx, l.host) + "/diagnostics"));
      },
      [&](const DiagnosticsCommand::Download& d) { download_diagnostics(ctx, d); });
}

}  // namespace

std::string checked_agent_path(const Json& agent) {
  // The check has to come first: agent_path by itself accepts a missing id and then returns the
  // bare collection path. The checked text is dropped because agent_path reads the id again and
  // encodes it, "a 1" becoming /api/v1/agents/a%201.
  checked_id(agent, "agent");
  return agent_path(agent);
}

std::string checked_tap_id(const Json& answer) { return checked_id(answer, "tap"); }

std::uint8_t agent_action_cmd(const CommandContext& ctx, const AgentCommand& command) {
  using A = AgentCommand;
  // The handlers' return values are passed on as the exit status, which is how the 3 from live
  // gets out. Errors are not caught here.
  return dispatch(
      command.value, [&](const A::Show& c) { return show(ctx, c); }, [&](const A::Config& c) { return config(ctx, c); },
      [&](const A::Pipeline& c) { return pipeline(ctx, c); }, [&](const A::Live& c) { return live(ctx, c); },
      [&](const A::Tap& c) { return tap(ctx, c); }, [&](const A::Restart& c) { return restart(ctx, c); },
      [&](const A::Logs& c) { return logs(ctx, c); }, [&](const A::Events& c) { return events(ctx, c); },
      [&](const A::Approve& c) { return approve(ctx, c); }, [&](const A::Quarantine& c) { return quarantine(ctx, c); },
      [&](const A::Release& c) { return release(ctx, c); }, [&](const A::Action& c) { return action(ctx, c); },
      [&](const A::Diagnostics& c) { return diagnostics(ctx, c.command); },
      [&](const A::RevokeCredential& c) { return revoke_credential(ctx, c); },
      [&](const A::Forget& c) { return forget(ctx, c); },
      [&](const A::Enroll& c) { return enroll::agent_enroll_cmd(ctx, c.args); });
}

}  // namespace hv::cmd::agent
