// `agent enroll`: the argument checks, the reuse check, the enrollment request and the choice
// of what is written.
#include <unistd.h>

#include <climits>

#include "enroll/enroll.hpp"
#include "enroll/logstash_settings.hpp"
#include "hv/alloy/remotecfg.hpp"
#include "hv/cmd/api/client.hpp"
#include "hv/cmd/api/shown_url.hpp"
#include "hv/cmd/family.hpp"
#include "hv/cmd/context.hpp"
#include "hv/cmd/handler_values.hpp"
#include "hv/cmd/output/table.hpp"
#include "hv/cmd/agent_host.hpp"
#include "hv/core/error.hpp"
#include "hv/core/io.hpp"
#include "hv/core/private_file.hpp"
#include "hv/core/result_target.hpp"
#include "hv/core/text.hpp"
#include "hv/core/url.hpp"

namespace hv::cmd::enroll {

namespace fs = std::filesystem;

namespace {

#if defined(_WIN32)
constexpr const char* kOs = "windows";
#elif defined(__APPLE__)
constexpr const char* kOs = "macos";
#elif defined(__FreeBSD__)
constexpr const char* kOs = "freebsd";
#else
constexpr const char* kOs = "linux";
#endif

#if defined(__x86_64__) || defined(_M_X64)
constexpr const char* kArch = "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
constexpr const char* kArch = "aarch64";
#else
constexpr const char* kArch = "unknown";
#endif

std::string machine_host_name() {
  char buf[HOST_NAME_MAX + 1] = {0};
  if (::gethostname(buf, sizeof buf - 1) != 0) throw hv::IoError(errno);
  return hv::core::to_valid_utf8(buf);
}

std::string api_path(EnrollKind kind) { return "/agent/v1/" + std::string(enroll_kind_text(kind)) + "/enroll"; }

Json text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

Json enroll_body(const CommandContext& ctx, const EnrollArgs& args, const std::string& host) {
  Json body{{"hostname", host}, {"os", kOs}, {"arch", kArch}};
  switch (args.agent) {
    case EnrollKind::Telegraf:
      body["tls_cert"] = text_or_null(absolute_path_opt(ctx.cwd, args.cert));
      body["tls_key"] = text_or_null(absolute_path_opt(ctx.cwd, args.key));
      break;
    case EnrollKind::Vector:
      body["ca_file"] = text_or_null(args.ca_cert);
      break;
    case EnrollKind::Logstash:
      // Where the host writer copies the CA file.
      body["ca_file"] = args.ca_cert ? Json("/etc/logstash/halvorn/ca.pem") : Json(nullptr);
      break;
    case EnrollKind::Alloy:
      body["ca_file"] = text_or_null(args.ca_cert);
      body["beyla"] = args.beyla;
      break;
    case EnrollKind::HalvornAgent:
      body["version"] = kVersion;
      break;
  }
  return body;
}

std::optional<std::pair<std::string, std::string>> identity(const EnrollArgs& args) {
  if (!args.cert || !args.key) return std::nullopt;
  return std::make_pair(args.cert->string(), args.key->string());
}

ApiRequest agent_request(HttpMethod method, std::string path, const std::string& agent_url,
                         std::optional<std::pair<std::string, std::string>> client_identity) {
  ApiRequest request(method, std::move(path));
  request.agent = AgentTarget{agent_url, std::move(client_identity)};
  return request;
}

// The agent listener: --agent-url, else the server's. A token only ever goes over https,
// with the listener's certificate verified by the transport.
std::string resolve_agent_url(const CommandContext& ctx, const EnrollArgs& args) {
  std::string url;
  if (args.agent_url) {
    url = *args.agent_url;
  } else {
    const std::optional<std::string> server = ctx.client ? ctx.client->server() : std::nullopt;
    if (!server) throw hv::usage_error("no agent URL: give --agent-url or log in");
    url = default_agent_url(*server);
  }
  // A user name or password the HTTP library would read otherwise than written is named as
  // such, with the percent forms to write, not as a URL of another scheme.
  try {
    check_userinfo(url, args.agent_url ? "--agent-url" : "the agent URL");
  } catch (const UrlRefused& e) {
    throw hv::usage_error(e.message());
  }
  const auto parsed = hv::core::parse_url(url);
  if (!parsed || parsed->scheme != "https" || !parsed->host) {
    throw hv::usage_error("the agent URL " + shown_url(url) +
                          " is not an https URL; the enrollment token is never sent over plain http");
  }
  return url;
}

// The origin (scheme, host and port) of a URL; none for text that is no URL with a host.
std::optional<std::string> origin_of(std::string_view url) {
  const auto parsed = hv::core::parse_url(url);
  if (!parsed || !parsed->host) return std::nullopt;
  return hv::core::url_origin(*parsed);
}

// What the stored credential leads to: the request that checks it, or none. `unchecked` says
// why a credential found is not checked ("" when there was none to check).
struct ReuseCheck {
  std::optional<ApiRequest> request;
  std::string unchecked;
};

// The check request of a stored credential; none when the file holds none, or holds one
// given for another origin than this listener's, or names no origin (it is never sent
// anywhere else).
ReuseCheck reuse_check(const EnrollArgs& args, std::string_view text, const std::string& agent_url) {
  const std::optional<std::string> listener = origin_of(agent_url);
  // A credential goes only to the origin its file gives it for.
  auto for_origin = [&](const std::optional<std::string>& url, auto make_request) -> ReuseCheck {
    const std::optional<std::string> origin = url ? origin_of(*url) : std::nullopt;
    if (!origin) return {std::nullopt, "names no server its credential was given for"};
    if (origin != listener) {
      return {std::nullopt, "holds a credential given for " + *origin + ", not for " + listener.value_or(shown_url(agent_url))};
    }
    return {make_request(), ""};
  };
  auto bearer_check = [&](HttpMethod method, std::string path, const std::string& credential) {
    ApiRequest r = agent_request(method, std::move(path), agent_url, identity(args));
    r.header_owned("authorization", "Bearer " + credential);
    return r;
  };
  switch (args.agent) {
    case EnrollKind::Telegraf: {
      // The environment text names no origin: the token goes to the listener it is checked with.
      auto token = existing_telegraf_token(text);
      if (!token || token->empty()) return {};
      return {bearer_check(HttpMethod::Get, "/agent/v1/telegraf/config", *token), ""};
    }
    case EnrollKind::Vector: {
      auto token = existing_vector_token(text);
      if (!token || token->empty()) return {};
      // The token was given for the bootstrap's provider URL.
      return for_origin(vector_bootstrap_url(text),
                        [&] { return bearer_check(HttpMethod::Get, "/agent/v1/vector/config", *token); });
    }
    case EnrollKind::Logstash: {
      const auto url = env_file_config_url(text);
      const auto key = url ? logstash_url_instance_key(*url) : std::nullopt;
      if (!key) return {};
      // The key in the path is the credential: it goes only to the origin of its URL.
      return for_origin(url, [&] {
        return agent_request(HttpMethod::Get, "/agent/v1/logstash/" + encode_path_segment(*key) + "/pipeline.conf",
                             agent_url, std::nullopt);
      });
    }
    case EnrollKind::Alloy: {
      const auto found = hv::alloy::remotecfg_bearer_token(text);
      if (!found) return {};
      // The token was given for its block's url.
      return for_origin(found->url, [&] {
        ApiRequest r = bearer_check(HttpMethod::Post, "/agent/v1/alloy/collector.v1.CollectorService/GetConfig",
                                    found->token);
        r.header("content-type", "application/proto").header("connect-protocol-version", "1");
        return r;
      });
    }
    case EnrollKind::HalvornAgent:
      throw hv::usage_error("--reuse supports telegraf, vector, logstash and alloy");
  }
  return {};
}

// The reuse check: true when the credential stored in `out` is kept (the listener did not
// refuse it). Only a missing file counts as absent; one that cannot be read is an error
// before anything is sent. A credential that is not checked is said on standard error.
bool keeps_stored_credential(const CommandContext& ctx, const ApiClient& client, const EnrollArgs& args,
                             const fs::path& out, const std::string& host, const std::string& agent_url) {
  const std::optional<std::string> text = read_text_if_present(out);
  if (!text) return false;
  ReuseCheck check = reuse_check(args, *text, agent_url);
  const std::string shown = display_text(hv::core::path_text(out));
  if (!check.request) {
    if (!check.unchecked.empty()) ctx.eprintln("note: " + shown + " " + display_text(check.unchecked) + "; enrolling anew");
    return false;
  }
  const ApiResponse answer = send_with_retries(client, std::move(*check.request));
  if (answer.status == 401) return false;
  ctx.println(display_text(host) + " is still enrolled; kept " + shown);
  return true;
}

// Vector and Logstash without --out write beneath ROOT: one enrollment into a root at a time,
// so that a second one fails before it enrolls instead of replacing the first one's
// credential. (A Logstash root holds its installation already; a missing one is refused by
// the plan before anything is written.)
std::optional<hv::core::FileLock> lock_root(const CommandContext& ctx, const EnrollArgs& args) {
  if (args.out || (args.agent != EnrollKind::Vector && args.agent != EnrollKind::Logstash)) return std::nullopt;
  const fs::path root = ctx.cwd / args.root;
  std::error_code ec;
  if (args.agent == EnrollKind::Logstash && !fs::is_directory(root, ec)) return std::nullopt;
  pid_t holder = 0;
  std::optional<hv::core::FileLock> lock = hv::core::try_lock_folder(root, &holder);
  if (!lock) {
    const std::string who = holder > 0 ? " (pid " + std::to_string(holder) + ")" : "";
    throw hv::Error("another enrollment" + who + " into " + hv::core::path_text(root) +
                    " is running; run this one again once it has ended");
  }
  return lock;
}

std::optional<std::string> env_member(const Json& answer) {
  if (!answer.is_object()) return std::nullopt;
  const auto it = answer.find("env");
  if (it == answer.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The answer of an enrollment must carry the kind's credential (a non-empty string): Telegraf
// its environment text or token, the platform agent its token, Vector and Alloy their
// bootstrap, Logstash its environment block (with the instance's key).
void check_credential(const ApiResponse& response, const Json& answer, EnrollKind kind, std::string_view if_enrolled) {
  switch (kind) {
    case EnrollKind::Telegraf:
      answer_secret(response, answer, {"env", "token"}, if_enrolled);
      return;
    case EnrollKind::HalvornAgent:
      answer_secret(response, answer, {"token"}, if_enrolled);
      return;
    case EnrollKind::Vector:
    case EnrollKind::Alloy:
      answer_secret(response, answer, {"bootstrap"}, if_enrolled);
      return;
    case EnrollKind::Logstash:
      answer_secret(response, answer, {"environment"}, if_enrolled);
      return;
  }
}

// Turns the answer into what the agent reads: the kind's writer, or the Telegraf and platform
// agent text to --out or standard output.
void write_enrollment(const CommandContext& ctx, Enrolled& e) {
  const EnrollArgs& args = e.args;
  std::string text;
  unsigned mode = 0640;
  switch (args.agent) {
    case EnrollKind::Vector: return write_vector_bootstrap(ctx, e);
    case EnrollKind::Logstash: return write_logstash_bootstrap(ctx, e);
    case EnrollKind::Alloy: return write_alloy_bootstrap(ctx, e);
    case EnrollKind::Telegraf:
      if (telegraf_wants_plist(args)) {
        text = telegraf_launchd_plist(e.answer, e.agent_url, args.telegraf_bin.value_or(default_telegraf_bin()));
        mode = 0600;
      } else {
        text = telegraf_env_text(env_member(e.answer), e.answer);
      }
      break;
    case EnrollKind::HalvornAgent:
      text = platform_agent_env_text(e.answer, e.agent_url);
      break;
  }
  if (!args.out) {
    // Standard output is where the credential goes: a failed write keeps it aside as a failed
    // file does.
    e.pending = PendingCredential{std::nullopt, text, mode};
    try {
      ctx.print_payload(text);
    } catch (const hv::Error& err) {
      hv::rethrow_prefixed("writing standard output: ", err);
    }
    e.pending.reset();
    return;
  }
  const fs::path out = ctx.cwd / *args.out;
  e.pending = PendingCredential{out, text, mode};
  write_enrollment_output(out, text, mode, e.out_is_new);
  e.pending.reset();
  if (ctx.json) {
    ctx.print_json(redacted_answer(e.answer));
  } else {
    ctx.println(enrolled_line(e, hv::core::path_text(out)));
  }
}

}  // namespace

std::string_view enroll_kind_text(EnrollKind kind) {
  switch (kind) {
    case EnrollKind::Telegraf: return "telegraf";
    case EnrollKind::Vector: return "vector";
    case EnrollKind::Logstash: return "logstash";
    case EnrollKind::Alloy: return "alloy";
    case EnrollKind::HalvornAgent: return "halvorn-agent";
  }
  return "telegraf";
}

std::uint8_t agent_enroll_cmd(const CommandContext& ctx, const EnrollArgs& args) {
  // Argument checks, before any request.
  if (args.agent != EnrollKind::Telegraf && (args.format || args.telegraf_bin)) {
    throw hv::usage_error("--format and --telegraf-bin apply only to telegraf");
  }
#if defined(_WIN32)
  if (args.agent == EnrollKind::Vector && !args.out) {
    throw hv::usage_error("Vector on Windows: pass --out FILE for its bootstrap, or use the Windows installer");
  }
#else
  if (args.agent == EnrollKind::Alloy && !args.out) throw hv::usage_error(std::string(kAlloyNeedsOut));
#endif

  // The host name and the agent listener.
  const std::string host = args.hostname ? *args.hostname : machine_host_name();
  const std::string agent_url = resolve_agent_url(ctx, args);
  const ApiClient& client = client_of(ctx);

  // Everything that can fail without the answer fails before the token is spent: every host
  // file beneath ROOT, read and checked under the root's lock.
  const std::optional<hv::core::FileLock> root_lock = lock_root(ctx, args);
  const HostPlan plan = plan_host_files(ctx, args);

  // The reuse check: a credential the listener still accepts is kept, and nothing is written.
  const std::optional<fs::path> out = args.out ? std::optional<fs::path>(ctx.cwd / *args.out) : std::nullopt;
  if (args.reuse && out && keeps_stored_credential(ctx, client, args, *out, host, agent_url)) return 0;

  // The --out file can be written (hv-core's check_result_targets: not a link, a folder or
  // another non-regular file; a folder this user may write to; a file this user may replace):
  // checked before the token is spent, only on the way that writes, so that a credential on a
  // read-only mount can be kept. One that is not there now is created, never replaced: a run
  // beside this one that wrote it meanwhile keeps its credential.
  bool out_is_new = false;
  if (out) {
    hv::core::check_result_targets(ctx.cwd, {hv::core::ResultTarget::file("--out", *args.out,
                                                                          hv::core::WriteOptions::credential(0600))});
    std::error_code ec;
    out_is_new = fs::symlink_status(*out, ec).type() == fs::file_type::not_found;
  }

  // The enrollment request.
  ApiRequest request = agent_request(HttpMethod::Post, api_path(args.agent), agent_url, identity(args));
  with_json_body(request, enroll_body(ctx, args, host));
  request.header_owned("authorization", "Bearer " + args.token);
  request.header("accept", "application/json");
  const std::string if_enrolled = host + " may have been enrolled: find it with `halvornctl host show " + host +
                                  "` and revoke its credential with `halvornctl agent revoke-credential " + host +
                                  " --kind " + std::string(enroll_kind_text(args.agent)) + "`";
  const CreateAnswer created = send_creating(client, std::move(request), if_enrolled);
  const ApiResponse& response = created.response;
  // An empty body (a 204) lacks the credential as a body without it does.
  const Json answer = response.body.empty() ? Json() : required_answer_json(response, if_enrolled);
  // An answer without the credential the agent needs is no enrollment to write down.
  check_credential(response, answer, args.agent, if_enrolled);

  // What the agent reads. From here on the platform has handed out a credential: it is
  // recorded before any text is made of it, so that a refusal of the answer (a value the
  // agent's file cannot hold, a missing member, what came after it) or a write that fails
  // before the credential is on disk keeps it aside instead of dropping it.
  Enrolled e{args, answer, host, agent_url, &plan, PendingCredential::answer_as_it_came(answer), out_is_new, if_enrolled};
  if (created.refused) keep_stranded_credential(ctx, e, *created.refused);
  try {
    write_enrollment(ctx, e);
  } catch (const hv::Error& failure) {
    if (e.pending) keep_stranded_credential(ctx, e, failure);
    throw;
  }
  return 0;
}

}  // namespace hv::cmd::enroll
