// `agent enroll`: enrolls the machine it runs on with the platform's agent listener and writes
// what the agent's service reads (an environment text, a launchd property list, or the Vector,
// Logstash and Alloy bootstrap files).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hv/core/cli.hpp"
#include "hv/core/error.hpp"
#include "hv/core/json.hpp"

namespace hv::cmd {
struct CommandContext;
}

namespace hv::cmd::enroll {

namespace cli = hv::core::cli;
using hv::core::Json;

enum class EnrollKind : std::uint8_t { Telegraf, Vector, Logstash, Alloy, HalvornAgent };
enum class EnrollFormat : std::uint8_t { Env, Plist };

// Alloy's host files (its configuration under C:/ProgramData and the service's registry value)
// exist on Windows only; elsewhere its bootstrap goes to --out.
inline constexpr std::string_view kAlloyNeedsOut =
    "Alloy outside Windows: pass --out FILE for its bootstrap (its service files are written on Windows only)";

// "telegraf", "vector", "logstash", "alloy", "halvorn-agent".
std::string_view enroll_kind_text(EnrollKind kind);

struct EnrollArgs {
  EnrollKind agent = EnrollKind::Telegraf;
  std::string token;
  std::optional<std::filesystem::path> cert;
  std::optional<std::filesystem::path> key;
  std::optional<std::filesystem::path> out;
  std::optional<EnrollFormat> format;
  std::optional<std::string> telegraf_bin;
  bool reuse = false;
  std::filesystem::path root = "/";
  std::optional<std::string> ca_cert;
  bool beyla = false;
  std::optional<std::string> hostname;
  std::optional<std::string> agent_url;

  // The arguments of `agent enroll` on `cmd`.
  static cli::Command& define_args(cli::Command& cmd);
  // Refuses --cert or --key alone and --reuse without --out as command-line errors.
  static EnrollArgs from_parse_result(const cli::ParseResult& r);
};

// Runs `agent enroll`; returns the exit code or throws.
std::uint8_t agent_enroll_cmd(const CommandContext& ctx, const EnrollArgs& args);

// One identity file (--cert, --key, --ca-cert) copied to its fixed place under ROOT.
struct IdentityCopy {
  std::string fixed;                 // "/etc/vector/halvorn/cert.pem"
  std::optional<std::string> text;   // the source's text; none when the source is the destination
};

// What the host writers (Vector and Logstash without --out) need that can be had before the
// enrollment request, every check that can fail without the answer made: each host path
// resolved beneath ROOT (a link leading out refused), each file read that is to be edited or
// copied (only a missing one counts as empty), logstash.yml found and free of the settings
// the platform owns, the service group one this user may give its files.
struct HostPlan {
  std::filesystem::path root;          // the working directory joined with --root
  std::optional<std::uint32_t> group;  // the service's group under ROOT
  std::vector<IdentityCopy> identities;  // in writing order
  std::string vector_defaults;          // Vector: /etc/default/vector as it is ("" when missing)
  std::string logstash_yml;             // Logstash: logstash.yml as it is
  std::string logstash_env_fixed;       // Logstash: "/etc/default/logstash" or "/etc/sysconfig/logstash"
  std::string logstash_env;             // Logstash: that file as it is ("" when missing)
};

// The plan for the host files of `args.agent`; throws what the writing would otherwise run
// into after the token was spent.
HostPlan plan_host_files(const CommandContext& ctx, const EnrollArgs& args);

// Where the credential the platform handed out is to go, until it is written there.
struct PendingCredential {
  std::optional<std::filesystem::path> target;  // none: standard output
  std::string text;
  unsigned mode = 0640;
  // The text is the enrollment answer itself (its JSON, as it came): nothing the agent reads
  // has been made of it yet, or it was refused while being made.
  bool whole_answer = false;

  // The answer, kept from the moment it arrived until a writer has made the agent's text.
  static PendingCredential answer_as_it_came(const Json& answer);
};

// The resolved values the writers use beside the arguments.
struct Enrolled {
  const EnrollArgs& args;
  const Json& answer;
  std::string host;
  std::string agent_url;
  const HostPlan* plan = nullptr;  // without --out, for Vector and Logstash
  // The answer as it came from the moment it arrived; a writer replaces it with the text it
  // made before the writes that come before the credential's file is written, and clears it
  // once that file is written: a failure meanwhile keeps the credential
  // (keep_stranded_credential).
  std::optional<PendingCredential> pending;
  // The --out file was not there when it was checked: it is created, never replaced.
  bool out_is_new = false;
  // "{host} may have been enrolled: find it with … and revoke its credential with …".
  std::string if_enrolled;
};

// After `failure` left the pending credential unwritten: writes it to a new private file
// (0600) in kept_aside_folder() (kept_secrets.hpp), named after the instance, the time and a
// random suffix and created exclusively, so that every credential kept aside keeps its own
// file, and throws `failure` followed by
// where the credential is and how to finish by hand (for an answer refused before its text
// was made: how to find and revoke the instance). When even that file cannot be written, the
// credential goes to standard output (unless that is what failed), and the error says so. The
// error keeps the usage kind of `failure`.
[[noreturn]] void keep_stranded_credential(const CommandContext& ctx, const Enrolled& e, const hv::Error& failure);

// ---- Texts of the enrollment answer

// A copy of the answer for printing: its credential members (token, env, bootstrap,
// environment) replaced by "(redacted)". They were just written to a private file.
Json redacted_answer(const Json& answer);
// "enrolled {host} as {instance}[ (pending approval)]; wrote {wrote}", each value on one line.
std::string enrolled_line(const Enrolled& e, std::string_view wrote);

// The launchd property list that starts Telegraf against the agent listener.
std::string telegraf_launchd_plist(const Json& answer, std::string_view agent_url, std::string_view telegraf_bin);
// "HALVORN_SERVER_URL=...", "HALVORN_AGENT_TOKEN=...", "HALVORN_INSTANCE_ID=..." lines.
std::string platform_agent_env_text(const Json& answer, std::string_view agent_url);
// --format decides; without it an --out whose extension is "plist" in any case.
bool telegraf_wants_plist(const EnrollArgs& args);
std::string default_telegraf_bin();
// The TELEGRAF_CONTROLLER_TOKEN of an environment text or of a property list; none without one.
std::optional<std::string> existing_telegraf_token(std::string_view text);
// The credential of the authorization line of a Vector bootstrap; none without one.
std::optional<std::string> existing_vector_token(std::string_view text);
// The id of the group `name` in ROOT/etc/group (read beneath ROOT); none when there is no such
// group or no such file. A file that cannot be read is an error naming it.
std::optional<std::uint32_t> unix_group_id(const std::filesystem::path& root, std::string_view name);
// The URL of the HTTP provider of a Vector bootstrap (`url` in its [provider] table): where its
// credential was given for. None without one.
std::optional<std::string> vector_bootstrap_url(std::string_view text);
// The Alloy service's registry argument text: run, the configuration, the storage path and
// the flags, joined by the two characters "\0".
std::string alloy_service_arguments(const Json& answer);

// A file named on the command line as UTF-8 text (16 MiB at most); none only when it does not
// exist. Any other failure, a file that is not UTF-8 text included, is an error naming it.
std::optional<std::string> read_text_if_present(const std::filesystem::path& path);

// ---- Writing

// Writes `text` privately (a temporary file renamed over the target) with `mode`; with
// `create_only`, a file there is not replaced (EEXIST). A failure is "writing {path}: {error}".
void write_enrollment_output(const std::filesystem::path& path, std::string_view text, unsigned mode,
                             bool create_only = false);
// JSON mode: the answer, redacted; text mode: the lines (each made with append_line).
void print_json_or_text(const CommandContext& ctx, const Json& answer, std::string_view lines);

void write_vector_bootstrap(const CommandContext& ctx, Enrolled& e);
void write_logstash_bootstrap(const CommandContext& ctx, Enrolled& e);
void write_alloy_bootstrap(const CommandContext& ctx, Enrolled& e);

}  // namespace hv::cmd::enroll
