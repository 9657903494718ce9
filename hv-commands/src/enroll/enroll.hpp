// `agent enroll`: enrolls the machine it runs on with the platform's agent listener and writes
// what the agent's service reads (an environment text, a launchd property list, or the Vector,
// Logstash and Alloy bootstrap files).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "hv/core/cli.hpp"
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

// The resolved values the writers use beside the arguments.
struct Enrolled {
  const EnrollArgs& args;
  const Json& answer;
  std::string host;
  std::string agent_url;
};

// ---- Texts of the enrollment answer

// A copy of the answer for printing: its credential members (token, env, bootstrap,
// environment) replaced by "<redacted>". They were just written to a private file.
Json redacted_answer(const Json& answer);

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
// The id of the group `name` in ROOT/etc/group; none when there is no such group.
std::optional<std::uint32_t> unix_group_id(const std::filesystem::path& root, std::string_view name);
// The Alloy service's registry argument text: run, the configuration, the storage path and
// the flags, joined by the two characters "\0".
std::string alloy_service_arguments(const Json& answer);

// ---- Writing

// Writes `text` privately (a ".tmp" file renamed over the target) with `mode`; a failure is
// "writing {}: {}".
void write_enrollment_output(const std::filesystem::path& path, std::string_view text, unsigned mode,
                             std::optional<std::uint32_t> group = std::nullopt);
// JSON mode: the answer, redacted; text mode: the text and a line feed.
void print_json_or_text(const CommandContext& ctx, const Json& answer, std::string_view text);

void write_vector_bootstrap(const CommandContext& ctx, const Enrolled& e);
void write_logstash_bootstrap(const CommandContext& ctx, const Enrolled& e);
void write_alloy_bootstrap(const CommandContext& ctx, const Enrolled& e);

}  // namespace hv::cmd::enroll
