// The texts and host files that an enrollment answer turns into.
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <system_error>

#include "enroll/enroll.hpp"
#include "enroll/logstash_settings.hpp"
#include "hv/cmd/context.hpp"
#include "hv/cmd/json_forms.hpp"
#include "hv/cmd/output/print.hpp"
#include "hv/cmd/output/table.hpp"
#include "hv/cmd/agent_host.hpp"
#include "hv/cmd/workcopy/text_helpers.hpp"
#include "hv/core/error.hpp"
#include "hv/core/io.hpp"
#include "hv/core/private_file.hpp"
#include "hv/core/text.hpp"
#include "hv/core/toml.hpp"
#include "hv/core/toml_guard.hpp"

namespace hv::cmd::enroll {

namespace fs = std::filesystem;

namespace {

// Host files read here are small; anything larger is not what the agent's service reads.
constexpr std::size_t kMaxHostFileBytes = std::size_t{16} << 20;
// The owner reads and writes, the group reads, others get nothing. The group bit is what lets an
// agent's service read its files once they carry its group.
constexpr unsigned kPrivateMode = 0640;
// A bootstrap is a few small tables; a text beyond these is refused before it is parsed.
constexpr std::size_t kBootstrapMaxDepth = 16;
constexpr std::size_t kBootstrapMaxKeys = 10000;

// The member when it is a string; none otherwise.
std::optional<std::string> string_member(const Json& answer, const char* name) {
  if (!answer.is_object()) return std::nullopt;
  const auto it = answer.find(name);
  if (it == answer.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Treats an empty string like a missing member, so that a caller's value_or chain moves on to its
// next source.
std::optional<std::string> non_empty_member(const Json& answer, const char* name) {
  auto v = string_member(answer, name);
  if (v && v->empty()) return std::nullopt;
  return v;
}

// An empty string passes; a missing member or one of another type throws. The bootstrap writers
// call this before they write anything.
std::string required_member(const Json& answer, const char* name) {
  auto v = string_member(answer, name);
  if (!v) throw hv::Error(std::string("the enrollment response has no ") + name);
  return std::move(*v);
}

bool is_pending(const Json& answer) {
  if (!answer.is_object()) return false;
  const auto it = answer.find("pending_approval");
  // Counts as pending just for the JSON boolean true; the string "true" or the number 1 does not.
  return it != answer.end() && it->is_boolean() && it->get<bool>();
}

// A value going onto one line of an environment file.
std::string env_line_value(std::optional<std::string> value, const char* what) {
  // A missing value gives an empty text, so the line is still written, as `HALVORN_AGENT_TOKEN=`.
  if (!value) return {};
  // The length 3 is given because a string_view made from the bare literal would stop at the NUL.
  // A line break inside a value would end its line early and start another entry.
  if (value->find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
    throw hv::Error(std::string("the enrollment answer's ") + what +
                    " contains a carriage return, line feed or NUL character");
  }
  return std::move(*value);
}

using hv::core::Links;
using hv::core::WriteOptions;

// A fixed host path less its leading "/", relative to ROOT.
fs::path relative_to_root(std::string_view fixed) {
  while (!fixed.empty() && fixed.front() == '/') fixed.remove_prefix(1);
  // The result must be relative: operator/ drops its left side when the right side is absolute, so
  // joining "/etc/group" as it stands would lose ROOT. With ROOT /mnt/img the joined path is
  // /mnt/img/etc/group.
  return fs::path(std::string(fixed));
}

// ROOT joined with a fixed host path less its leading "/".
fs::path under_root(const fs::path& root, std::string_view fixed) { return root / relative_to_root(fixed); }

// A host file's text, read beneath ROOT: none when it (or a folder on the way) does not exist;
// any other failure, a file that is not UTF-8 text included, is an error naming it.
std::optional<std::string> read_host_text(const fs::path& root, std::string_view fixed) {
  std::optional<std::string> text =
      hv::core::read_file_beneath(root, relative_to_root(fixed), kMaxHostFileBytes, Links::Beneath);
  if (text && !hv::core::is_valid_utf8(*text)) {
    throw hv::Error(hv::core::path_text(under_root(root, fixed)) + ": the file is not valid UTF-8 text");
  }
  return text;
}

// A file named on the command line, read whole as UTF-8 text; a failure names it.
std::string read_source_text(const fs::path& path) {
  std::optional<std::string> text = read_text_if_present(path);
  // The user named this file, so its absence is an error here, worded like the system's own;
  // read_host_text treats the same case as no text.
  if (!text) throw hv::IoError(hv::core::path_text(path) + ": " + hv::os_error_text(ENOENT), ENOENT);
  return std::move(*text);
}

// Whether this user may give its files the group `gid`.
bool may_give_group(std::uint32_t gid) {
  // The effective group is compared on its own, because the list from getgroups need not contain
  // it.
  if (::geteuid() == 0 || ::getegid() == gid) return true;
  // With size 0 getgroups just returns the number of groups, which sizes the buffer for the second
  // call.
  const int n = ::getgroups(0, nullptr);
  if (n <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(n));
  const int got = ::getgroups(n, groups.data());
  // Bounded by what the second call returned: if it failed with -1 the loop does not run and the
  // answer is no.
  for (int i = 0; i < got; ++i) {
    if (groups[static_cast<std::size_t>(i)] == gid) return true;
  }
  return false;
}

// The service's group under ROOT, when there is one this user may give its files.
std::optional<std::uint32_t> service_group(const fs::path& root, std::string_view name) {
  // No such group gives none, and the files are then written without a group of their own. A group
  // that exists but cannot be given is an error, as the service could not read its files through
  // it.
  const std::optional<std::uint32_t> gid = unix_group_id(root, name);
  if (gid && !may_give_group(*gid)) {
    throw hv::usage_error(hv::core::path_text(under_root(root, "/etc/group")) + " gives the group " + std::string(name) +
                          " the id " + std::to_string(*gid) +
                          ", which this user cannot give its files: run as root or as a member of that group");
  }
  return gid;
}

WriteOptions private_write(std::optional<std::uint32_t> group) {
  return WriteOptions::credential(kPrivateMode, hv::core::IfThere::Replace,
                                  group ? std::optional<gid_t>(static_cast<gid_t>(*group)) : std::nullopt);
}

// A file the operator also edits: replaced through a temporary file and a rename, never
// truncated in place, keeping its mode, owner and group.
WriteOptions operator_write() { return WriteOptions::shared_setting(0644); }

// Takes the same relative path, link rule and options as HostWriter::write. A check made with
// other options than the later write would not tell whether that write can succeed.
void check_host_write(const fs::path& root, std::string_view fixed, const WriteOptions& how) {
  hv::core::check_write_beneath(root, relative_to_root(fixed), Links::Beneath, how);
}

// The identity files to copy, their sources read now; a source that is the destination
// itself is listed without a text.
void plan_identity(const CommandContext& ctx, HostPlan& plan, const fs::path& source_arg, std::string_view fixed) {
  // A relative argument is taken from the command's working folder; an absolute one replaces it.
  const fs::path source = ctx.cwd / source_arg;
  std::error_code ec1, ec2;
  // canonical resolves links and needs the path to exist. A destination that is not there yet
  // therefore sets ec2 and leads to a copy, and a missing source sets ec1 and is reported by
  // read_source_text.
  const fs::path a = fs::canonical(source, ec1);
  const fs::path b = fs::canonical(under_root(plan.root, fixed), ec2);
  IdentityCopy copy{std::string(fixed), std::nullopt};
  // Equal paths mean the file already lies in its place, for example when the certificate given is
  // ROOT's own /etc/vector/halvorn/cert.pem. `copy.text` then stays empty and copy_identities
  // leaves the file alone.
  if (ec1 || ec2 || a != b) {
    copy.text = read_source_text(source);
    check_host_write(plan.root, fixed, private_write(plan.group));
  }
  plan.identities.push_back(std::move(copy));
}

// Writes the planned files one after another and remembers their paths for the confirmation line.
// It holds references, so the context, the Enrolled and its plan must outlive it. Nothing is
// rolled back: files written before a failure stay.
struct HostWriter {
  const CommandContext& ctx;
  Enrolled& e;
  const HostPlan& plan;
  std::vector<fs::path> written;

  // Writes a host file beneath ROOT; a failure is "writing {path}: {error}".
  void write(std::string_view fixed, std::string_view text, const WriteOptions& how) {
    const fs::path path = under_root(plan.root, fixed);
    try {
      hv::core::write_file_beneath(plan.root, relative_to_root(fixed), text, Links::Beneath, how);
    } catch (const hv::Error& err) {
      hv::rethrow_prefixed("writing ", err);
    }
    // Reached after a successful write, so a path whose write threw is not listed.
    written.push_back(path);
  }

  void write_private(std::string_view fixed, std::string_view text) { write(fixed, text, private_write(plan.group)); }

  // The identity files whose fixed place starts with `prefix`, in the plan's order.
  void copy_identities(std::string_view prefix) {
    for (const IdentityCopy& copy : plan.identities) {
      // A full path works as a prefix too, which lets the Logstash writer pick single files, while
      // the Vector writer takes its certificate and key together by "/etc/vector/".
      if (copy.fixed.compare(0, prefix.size(), prefix) != 0) continue;
      if (copy.text) {
        write_private(copy.fixed, *copy.text);
      } else {
        // A file already in its place is named in the confirmation although nothing was written.
        written.push_back(under_root(plan.root, copy.fixed));
      }
    }
  }

  std::string confirmation() const {
    std::string paths;
    for (const fs::path& p : written) {
      if (!paths.empty()) paths += ", ";
      paths += hv::core::path_text(p);
    }
    return enrolled_line(e, paths);
  }
};

// With --out: the one text to that file, then the answer or the confirmation line.
void write_out_only(const CommandContext& ctx, Enrolled& e, std::string_view text) {
  const fs::path path = ctx.cwd / *e.args.out;
  // Set before the write and cleared after it: if the write throws, `e` still carries the path,
  // text and mode of the credential, which would otherwise be lost with the local text.
  e.pending = PendingCredential{path, std::string(text), kPrivateMode};
  write_enrollment_output(path, text, kPrivateMode, e.out_is_new);
  e.pending.reset();
  if (ctx.json) {
    // The credential went to the file; the printed answer has it redacted.
    ctx.print_json(redacted_answer(e.answer));
    return;
  }
  ctx.println(enrolled_line(e, hv::core::path_text(path)));
}

// A systemd drop-in. The empty ExecStartPre= and ExecReload= clear the commands set by the unit
// itself, as an empty assignment resets such a list. A start limit interval of 0 turns off the
// limit on repeated starts, so restarts 10 seconds apart can go on; the line under [Service] is
// the older spelling of the same setting.
constexpr std::string_view kVectorDropIn =
    "# Written by Halvorn enrollment (docs/agents/vector.md §2).\n"
    "[Unit]\n"
    "StartLimitIntervalSec=0\n"
    "\n"
    "[Service]\n"
    "ExecStartPre=\n"
    "ExecReload=\n"
    "RestartSec=10s\n"
    "StartLimitInterval=0\n";

constexpr std::string_view kLogstashCaFile = "/etc/logstash/halvorn/ca.pem";

}  // namespace

// Covers the members in which an answer carries the credential or a text that embeds it. A new
// answer member of that sort has to be added here, since both the --out path and
// print_json_or_text print through this.
Json redacted_answer(const Json& answer) { return redacted(answer, {"token", "env", "bootstrap", "environment"}); }

// Gives for example "enrolled web1 as i7 (pending approval); wrote /tmp/a.toml". A missing
// instance_id leaves its place empty instead of failing, because the files are already written by
// then.
std::string enrolled_line(const Enrolled& e, std::string_view wrote) {
  return "enrolled " + display_text(e.host) + " as " +
         display_text(string_member(e.answer, "instance_id").value_or("")) +
         (is_pending(e.answer) ? " (pending approval)" : "") + "; wrote " + display_text(wrote);
}

// Builds the launchd job that starts Telegraf with its configuration URL. Token and instance id
// come from the answer's own members first, then from its `env` text, and end up empty when
// neither has them.
std::string telegraf_launchd_plist(const Json& answer, std::string_view agent_url, std::string_view telegraf_bin) {
  const std::optional<std::string> env = string_member(answer, "env");
  auto from_env = [&](std::string_view key) -> std::optional<std::string> {
    return env ? env_value(*env, key) : std::nullopt;
  };
  const std::string token =
      non_empty_member(answer, "token").value_or(from_env("TELEGRAF_CONTROLLER_TOKEN").value_or(""));
  const std::string instance =
      non_empty_member(answer, "instance_id").value_or(from_env("HALVORN_INSTANCE_ID").value_or(""));
  const std::string interval = non_empty_member(answer, "watch_interval").value_or("1m");
  // Trailing slashes are cut, however many, so that the path added below does not begin with a
  // double slash.
  std::string base(agent_url);
  while (!base.empty() && base.back() == '/') base.pop_back();
  const std::string config_url = base + "/agent/v1/telegraf/config";

  std::string entries;
  // Keys and values are both escaped; a token holding "&" or "<" would otherwise break the XML.
  // existing_telegraf_token undoes this when it reads a plist back.
  auto entry = [&](std::string_view key, std::string_view value) {
    entries += "    <key>" + xml_escape(key) + "</key>\n    <string>" + xml_escape(value) + "</string>\n";
  };
  entry("TELEGRAF_CONTROLLER_TOKEN", token);
  entry("HALVORN_INSTANCE_ID", instance);
  // The TLS entries are written just when `env` names them, unlike the token and the instance id,
  // which are there even when empty.
  if (auto cert = from_env("HALVORN_TLS_CERT")) entry("HALVORN_TLS_CERT", *cert);
  if (auto key = from_env("HALVORN_TLS_KEY")) entry("HALVORN_TLS_KEY", *key);

  std::string out;
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";
  out += "<plist version=\"1.0\">\n";
  out += "<dict>\n";
  out += "  <key>Label</key>\n";
  out += "  <string>io.halvorn.telegraf</string>\n";
  out += "  <key>ProgramArguments</key>\n";
  out += "  <array>\n";
  out += "    <string>" + xml_escape(telegraf_bin) + "</string>\n";
  out += "    <string>--config</string>\n";
  out += "    <string>" + xml_escape(config_url) + "</string>\n";
  out += "    <string>--config-url-watch-interval</string>\n";
  out += "    <string>" + xml_escape(interval) + "</string>\n";
  out += "    <string>--config-url-retry-attempts</string>\n";
  // Telegraf takes -1 as retrying without limit, so a server that cannot be reached at start does
  // not end the process.
  out += "    <string>-1</string>\n";
  out += "  </array>\n";
  out += "  <key>EnvironmentVariables</key>\n";
  out += "  <dict>\n";
  out += entries;
  out += "  </dict>\n";
  // launchd starts the job when it is loaded and again whenever it exits; the throttle below keeps
  // starts at least 10 seconds apart.
  out += "  <key>RunAtLoad</key>\n  <true/>\n  <key>KeepAlive</key>\n  <true/>\n";
  out += "  <key>ThrottleInterval</key>\n  <integer>10</integer>\n";
  out += "  <key>StandardOutPath</key>\n  <string>/Library/Logs/halvorn-telegraf.log</string>\n";
  out += "  <key>StandardErrorPath</key>\n  <string>/Library/Logs/halvorn-telegraf.log</string>\n";
  out += "</dict>\n</plist>\n";
  return out;
}

// Each value goes through env_line_value, so one that would spill onto a second line throws before
// any text is returned.
std::string platform_agent_env_text(const Json& answer, std::string_view agent_url) {
  return "HALVORN_SERVER_URL=" + env_line_value(std::string(agent_url), "agent URL") + "\n" +
         "HALVORN_AGENT_TOKEN=" + env_line_value(string_member(answer, "token"), "token") + "\n" +
         "HALVORN_INSTANCE_ID=" + env_line_value(string_member(answer, "instance_id"), "instance_id") + "\n";
}

bool telegraf_wants_plist(const EnrollArgs& args) {
  // An explicit format decides alone; the file name counts just when none is given. With neither
  // format nor --out the answer is no.
  if (args.format) return *args.format == EnrollFormat::Plist;
  if (!args.out) return false;
  const std::string name = args.out->filename().string();
  const std::size_t dot = name.rfind('.');
  // A name such as ".plist" is a hidden file without an extension, hence the test for a dot at
  // position 0.
  if (dot == std::string::npos || dot == 0) return false;
  const std::string ext = name.substr(dot + 1);
  // The length is fixed first, so the loop can index both texts up to 4. "agent.PLIST" matches
  // after lowering its letters, "agent.plist.bak" does not.
  if (ext.size() != 5) return false;
  for (std::size_t i = 0; i < 5; ++i) {
    char c = ext[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != "plist"[i]) return false;
  }
  return true;
}

std::string default_telegraf_bin() {
#if defined(__APPLE__) && defined(__aarch64__)
  // Homebrew installs under /opt/homebrew on Apple silicon and under /usr/local on Intel Macs.
  return "/opt/homebrew/bin/telegraf";
#else
  return "/usr/local/bin/telegraf";
#endif
}

// Finds the token in a file of either form that enrollment writes: an environment line is tried
// first, then a plist key with its string. An empty value counts as no token.
std::optional<std::string> existing_telegraf_token(std::string_view text) {
  constexpr std::string_view kEnvKey = "TELEGRAF_CONTROLLER_TOKEN=";
  for (std::string_view line : text_lines(text)) {
    if (!line.starts_with(kEnvKey)) continue;
    const std::string_view value = hv::core::trim_white_space(line.substr(kEnvKey.size()));
    if (!value.empty()) return std::string(value);
    // The first matching line settles the environment form; when its value is blank, the search
    // goes on with the plist form.
    break;
  }
  constexpr std::string_view kPlistKey = "<key>TELEGRAF_CONTROLLER_TOKEN</key>";
  std::size_t at = text.find(kPlistKey);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(at + kPlistKey.size());
  const std::string_view trimmed = hv::core::trim_white_space(rest);
  if (trimmed.empty()) return std::nullopt;
  // Skips the white space between the key and its value by the distance between the two views;
  // both point into the same text, so the subtraction is valid.
  rest = rest.substr(static_cast<std::size_t>(trimmed.data() - rest.data()));
  // The string must follow the key directly; another element in between gives none.
  if (!rest.starts_with("<string>")) return std::nullopt;
  rest.remove_prefix(8);
  const std::size_t end = rest.find("</string>");
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view raw = hv::core::trim_white_space(rest.substr(0, end));
  if (raw.empty()) return std::nullopt;
  std::string value(raw);
  // Goes once from left to right and continues behind each hit, so replaced text is not looked at
  // again within a pass.
  auto replace_all = [&](std::string_view from, std::string_view to) {
    std::string out;
    std::size_t pos = 0;
    for (std::size_t hit; (hit = value.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
      out.append(value, pos, hit - pos);
      out += to;
    }
    out.append(value, pos);
    value = std::move(out);
  };
  replace_all("&lt;", "<");
  replace_all("&gt;", ">");
  replace_all("&quot;", "\"");
  replace_all("&apos;", "'");
  // Must come last. "&amp;lt;" stands for the text "&lt;"; with this step first it would turn into
  // "&lt;" and then wrongly into "<".
  replace_all("&amp;", "&");
  return value;
}

// Matches the line by its exact spacing once the indent is trimmed. `Authorization = "Bearer abc"`
// gives abc, the closing quote being stripped after the prefix; the first such line decides.
std::optional<std::string> existing_vector_token(std::string_view text) {
  constexpr std::string_view kLine = "Authorization = \"Bearer ";
  for (std::string_view line : text_lines(text)) {
    std::string_view t = hv::core::trim_white_space(line);
    if (!t.starts_with(kLine)) continue;
    t.remove_prefix(kLine.size());
    while (!t.empty() && t.back() == '"') t.remove_suffix(1);
    return std::string(t);
  }
  return std::nullopt;
}

// Reads the id from ROOT's own group file, not from the running system, as the two can differ when
// ROOT is a mounted image. For "vector:x:998:" the colons at 6 and 8 leave "998:", cut to 998.
std::optional<std::uint32_t> unix_group_id(const fs::path& root, std::string_view name) {
  const std::optional<std::string> text = read_host_text(root, "/etc/group");
  if (!text) return std::nullopt;
  for (std::string_view line : text_lines(*text)) {
    const std::size_t c1 = line.find(':');
    if (c1 == std::string_view::npos || line.substr(0, c1) != name) continue;
    const std::size_t c2 = line.find(':', c1 + 1);
    // A malformed line is passed over, so a later line with the same name can still give the id.
    if (c2 == std::string_view::npos) continue;
    std::string_view field = line.substr(c2 + 1);
    field = field.substr(0, field.find(':'));
    // from_chars does not accept a leading plus sign, so one is taken off first; a second one
    // fails the digit test.
    if (!field.empty() && field.front() == '+') field.remove_prefix(1);
    if (field.empty() || field.find_first_not_of("0123456789") != std::string_view::npos) continue;
    std::uint32_t id = 0;
    const auto [ptr, ec] = std::from_chars(field.data(), field.data() + field.size(), id);
    // An id beyond 32 bits, such as 4294967296, sets an error in `ec`, and the search goes on with
    // the next line.
    if (ec == std::errc() && ptr == field.data() + field.size()) return id;
  }
  return std::nullopt;
}

std::optional<std::string> vector_bootstrap_url(std::string_view text) {
  // Vector's HTTP configuration provider: the `url` of its [provider] table, where the
  // bootstrap's Authorization header goes, read as Vector reads it (any string form, a dotted
  // key or an inline table alike). A text that is not TOML names none.
  if (hv::core::scan_toml_limits(text, kBootstrapMaxDepth, kBootstrapMaxKeys) != hv::core::TomlScan::Fine) {
    return std::nullopt;
  }
  // A failure of either listed kind falls through to the empty result at the end; other exceptions
  // pass on to the caller.
  try {
    hv::core::check_toml_characters(text);
    const toml::table doc = toml::parse(text);
    // A missing table or key, or a `url` that is not a string, gives none instead of throwing.
    return doc["provider"]["url"].value<std::string>();
  } catch (const hv::Error&) {
  } catch (const toml::parse_error&) {
  }
  return std::nullopt;
}

// Joins the fixed arguments and the answer's flags into one text with a separator between them,
// beginning `run\0C:/ProgramData/Halvorn/alloy/halvorn.alloy`.
std::string alloy_service_arguments(const Json& answer) {
  std::vector<std::string> args = {"run", "C:/ProgramData/Halvorn/alloy/halvorn.alloy",
                                   "--storage.path=C:/ProgramData/Halvorn/alloy/data"};
  const auto it = answer.is_object() ? answer.find("flags") : answer.end();
  if (answer.is_object() && it != answer.end() && it->is_array()) {
    std::vector<std::string> flags;
    // The flags are taken all or not at all: one element that is not a string drops the whole list
    // and leaves the fixed arguments.
    bool all_strings = true;
    for (const Json& f : *it) {
      if (!f.is_string()) {
        all_strings = false;
        break;
      }
      flags.push_back(f.get<std::string>());
    }
    if (all_strings) args.insert(args.end(), flags.begin(), flags.end());
  }
  std::string out;
  for (const std::string& a : args) {
    // Two characters, a backslash and a zero, not a NUL byte.
    if (!out.empty()) out += "\\0";
    out += a;
  }
  return out;
}

// A missing file gives none; other failures, and text that is not UTF-8, throw with the path in
// front.
std::optional<std::string> read_text_if_present(const fs::path& path) {
  std::optional<std::string> text;
  try {
    text = hv::core::read_regular_file_if_present(path, kMaxHostFileBytes);
  } catch (const hv::Error& err) {
    hv::rethrow_prefixed(hv::core::path_text(path) + ": ", err);
  }
  if (text && !hv::core::is_valid_utf8(*text)) throw hv::Error(hv::core::path_text(path) + ": the file is not valid UTF-8 text");
  return text;
}

// With `create_only` a file that is already there is to be refused, otherwise it is replaced.
void write_enrollment_output(const fs::path& path, std::string_view text, unsigned mode, bool create_only) {
  // A credential: its folders, made when missing, are its owner's alone whatever the umask.
  const WriteOptions how =
      WriteOptions::credential(mode, create_only ? hv::core::IfThere::Refuse : hv::core::IfThere::Replace);
  try {
    hv::core::write_file(path, text, how);
  } catch (const hv::Error& e) {
    hv::rethrow_prefixed("writing ", e);
  }
}

void print_json_or_text(const CommandContext& ctx, const Json& answer, std::string_view lines) {
  // In JSON mode the lines are dropped, and the redacted answer is the whole output.
  if (ctx.json) {
    ctx.print_json(redacted_answer(answer));
  } else {
    ctx.print(lines);
  }
}

// Reads and checks what the Vector and Logstash writers will need, from the arguments alone, so an
// obstacle on the host shows before an answer is needed. The writers later use the texts kept in
// the plan and do not read the files again; every file they write should have its check here, with
// the same options.
HostPlan plan_host_files(const CommandContext& ctx, const EnrollArgs& args) {
  HostPlan plan;
  plan.root = ctx.cwd / args.root;
  // With --out, or for the other agents, no host file is touched, and the plan holds nothing but
  // the root.
  if (args.out || (args.agent != EnrollKind::Vector && args.agent != EnrollKind::Logstash)) return plan;

  if (args.agent == EnrollKind::Vector) {
    // The service reads its files through this group.
    plan.group = service_group(plan.root, "vector");
    check_host_write(plan.root, "/etc/vector/halvorn.toml", private_write(plan.group));
    // The identity is planned as a pair; one of the two alone is not copied.
    if (args.cert && args.key) {
      plan_identity(ctx, plan, *args.cert, "/etc/vector/halvorn/cert.pem");
      plan_identity(ctx, plan, *args.key, "/etc/vector/halvorn/key.pem");
    }
    // A missing file and an empty one both become an empty text and are treated alike: the file is
    // then written as a private one. With content it is the operator's and keeps its mode and
    // owner. write_vector_bootstrap makes the same choice from the same text.
    plan.vector_defaults = read_host_text(plan.root, "/etc/default/vector").value_or("");
    check_host_write(plan.root, "/etc/default/vector",
                     plan.vector_defaults.empty() ? private_write(plan.group) : operator_write());
    check_host_write(plan.root, "/etc/systemd/system/vector.service.d/halvorn.conf", operator_write());
    return plan;
  }

  plan.group = service_group(plan.root, "logstash");
  const fs::path yml = under_root(plan.root, "/etc/logstash/logstash.yml");
  std::optional<std::string> current;
  try {
    current = read_host_text(plan.root, "/etc/logstash/logstash.yml");
  } catch (const hv::Error& err) {
    // The question about the installation is added to input and output failures alone; an error
    // such as text that is not UTF-8 passes unchanged.
    if (err.find<hv::IoError>() == nullptr) throw;
    throw hv::usage_error(err.full() + "; is Logstash installed?");
  }
  if (!current) throw hv::usage_error(hv::core::path_text(yml) + ": " + hv::os_error_text(ENOENT) + "; is Logstash installed?");
  // What the platform owns must not be set outside its block, whatever block it sends.
  const LogstashYmlUpdate update = update_logstash_yml(*current, "");
  if (!update.text) throw hv::usage_error(hv::core::path_text(yml) + ": " + update.refusal);
  plan.logstash_yml = std::move(*current);
  check_host_write(plan.root, "/etc/logstash/logstash.yml", operator_write());

  // The first candidate whose folder exists under ROOT wins, the file itself need not be there.
  // With only /etc/sysconfig present that is /etc/sysconfig/logstash; with neither folder this
  // default stays.
  plan.logstash_env_fixed = "/etc/default/logstash";
  for (std::string_view candidate : {"/etc/default/logstash", "/etc/sysconfig/logstash"}) {
    if (hv::core::is_folder_beneath(plan.root, relative_to_root(candidate).parent_path(), Links::Beneath)) {
      plan.logstash_env_fixed = std::string(candidate);
      break;
    }
  }
  plan.logstash_env = read_host_text(plan.root, plan.logstash_env_fixed).value_or("");
  check_host_write(plan.root, plan.logstash_env_fixed, private_write(plan.group));
  if (args.cert && args.key) {
    plan_identity(ctx, plan, *args.cert, "/etc/logstash/halvorn/cert.pem");
    plan_identity(ctx, plan, *args.key, "/etc/logstash/halvorn/key.pem");
  }
  if (args.ca_cert) plan_identity(ctx, plan, *args.ca_cert, kLogstashCaFile);
  return plan;
}

void write_vector_bootstrap(const CommandContext& ctx, Enrolled& e) {
  const std::string bootstrap = required_member(e.answer, "bootstrap");
  if (e.args.out) return write_out_only(ctx, e, bootstrap);

  // Without --out the plan must be set, as it is dereferenced here and holds the root, the group
  // and the old texts.
  HostWriter w{ctx, e, *e.plan, {}};
  // Held just for the write of the bootstrap. Once that succeeded the credential is on disk, so a
  // failure in a later step leaves nothing pending.
  e.pending = PendingCredential{under_root(w.plan.root, "/etc/vector/halvorn.toml"), bootstrap, kPrivateMode};
  w.write_private("/etc/vector/halvorn.toml", bootstrap);
  e.pending.reset();
  w.copy_identities("/etc/vector/");

  const std::string& old = w.plan.vector_defaults;
  // Earlier configuration lines are stripped before the new one is added at the end, while the
  // operator's other settings are carried over.
  const std::string text = strip_vector_config_lines(old) + "VECTOR_CONFIG=/etc/vector/halvorn.toml\n";
  if (!old.empty()) {
    w.write("/etc/default/vector", text, operator_write());
  } else {
    w.write_private("/etc/default/vector", text);
  }
  w.write("/etc/systemd/system/vector.service.d/halvorn.conf", kVectorDropIn, operator_write());

  std::string lines;
  append_line(lines, w.confirmation());
  append_line(lines, "next: systemctl daemon-reload && systemctl enable --now vector");
  print_json_or_text(ctx, e.answer, lines);
}

void write_logstash_bootstrap(const CommandContext& ctx, Enrolled& e) {
  const std::string environment = required_member(e.answer, "environment");
  const std::string settings_block = required_member(e.answer, "settings_block");
  if (e.args.out) return write_out_only(ctx, e, environment);

  HostWriter w{ctx, e, *e.plan, {}};
  const fs::path yml = under_root(w.plan.root, "/etc/logstash/logstash.yml");
  // Done again with the real block, since the plan tried an empty one. A refusal throws before the
  // first write and leaves the host files as they were.
  LogstashYmlUpdate update = update_logstash_yml(w.plan.logstash_yml, settings_block);
  if (!update.text) throw hv::usage_error(hv::core::path_text(yml) + ": " + update.refusal);
  const std::string env_text = replace_managed_block(w.plan.logstash_env, environment);
  // The environment file holds the credential (the instance key in the configuration URL).
  e.pending = PendingCredential{under_root(w.plan.root, w.plan.logstash_env_fixed), env_text, kPrivateMode};
  // Written while the credential is already pending, so a failure here keeps it as well; the
  // environment file follows, and then it is cleared.
  w.write("/etc/logstash/logstash.yml", *update.text, operator_write());
  w.write_private(w.plan.logstash_env_fixed, env_text);
  e.pending.reset();

  w.copy_identities("/etc/logstash/halvorn/cert.pem");
  w.copy_identities("/etc/logstash/halvorn/key.pem");
  std::string next = "next: systemctl restart logstash (its pipelines.yml is no longer used)";
  // The CA file is in the plan under the same condition, and the hint about the heartbeat makes
  // sense just when the file was put there.
  if (e.args.ca_cert) {
    w.copy_identities(kLogstashCaFile);
    next += "; the heartbeat trusts the CA once heartbeat.caFile = \"" + std::string(kLogstashCaFile) +
            "\" is set in settings/logstash.toml";
  }
  std::string lines;
  append_line(lines, w.confirmation());
  append_line(lines, next);
  print_json_or_text(ctx, e.answer, lines);
}

void write_alloy_bootstrap(const CommandContext& ctx, Enrolled& e) {
  // Read first, so an answer without a bootstrap is reported as such, with or without --out.
  const std::string bootstrap = required_member(e.answer, "bootstrap");
  if (e.args.out) return write_out_only(ctx, e, bootstrap);
  // The host files of Alloy (its configuration and the service's registry value) exist on
  // Windows only; elsewhere --out is the way, which the command checks before enrolling.
  throw hv::usage_error(std::string(kAlloyNeedsOut));
}

}  // namespace hv::cmd::enroll
