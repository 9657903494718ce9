// The texts and host files that an enrollment answer turns into.
#include <charconv>
#include <system_error>

#include "enroll/enroll.hpp"
#include "enroll/logstash_settings.hpp"
#include "hv/cmd/context.hpp"
#include "hv/cmd/json_forms.hpp"
#include "agent/agent_views.hpp"
#include "hv/cmd/workcopy/text_helpers.hpp"
#include "hv/core/error.hpp"
#include "hv/core/io.hpp"
#include "hv/core/private_file.hpp"
#include "hv/core/text.hpp"

namespace hv::cmd::enroll {

namespace fs = std::filesystem;

namespace {

// Host files read here are small; anything larger is not what the agent's service reads.
constexpr std::size_t kMaxHostFileBytes = std::size_t{16} << 20;
constexpr unsigned kPrivateMode = 0640;

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The member when it is a string; none otherwise.
std::optional<std::string> string_member(const Json& answer, const char* name) {
  if (!answer.is_object()) return std::nullopt;
  const auto it = answer.find(name);
  if (it == answer.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::string> non_empty_member(const Json& answer, const char* name) {
  auto v = string_member(answer, name);
  if (v && v->empty()) return std::nullopt;
  return v;
}

std::string required_member(const Json& answer, const char* name) {
  auto v = string_member(answer, name);
  if (!v) throw hv::Error(std::string("the enrollment response has no ") + name);
  return std::move(*v);
}

bool is_pending(const Json& answer) {
  if (!answer.is_object()) return false;
  const auto it = answer.find("pending_approval");
  return it != answer.end() && it->is_boolean() && it->get<bool>();
}

// A value going onto one line of an environment file.
std::string env_line_value(std::optional<std::string> value, const char* what) {
  if (!value) return {};
  if (value->find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
    throw hv::Error(std::string("the enrollment answer's ") + what +
                    " contains a carriage return, line feed or NUL character");
  }
  return std::move(*value);
}

std::string error_text(const hv::Error& e) { return e.full(); }

std::string display(const fs::path& p) { return hv::core::to_valid_utf8(p.native()); }

// ROOT joined with a fixed host path less its leading "/".
fs::path under_root(const fs::path& root, std::string_view fixed) {
  while (!fixed.empty() && fixed.front() == '/') fixed.remove_prefix(1);
  return root / fs::path(std::string(fixed));
}

std::optional<std::string> read_text(const fs::path& path) {
  try {
    std::string text = hv::core::read_regular_file(path, kMaxHostFileBytes);
    if (!hv::core::is_valid_utf8(text)) return std::nullopt;
    return text;
  } catch (const hv::Error&) {
    return std::nullopt;
  }
}

// A file the operator also edits: replaced through a temporary file and a rename, never
// truncated in place, keeping its mode, owner and group. A link is followed to its file, but
// only while that stays under `root`: an absolute link in a mounted system image would
// otherwise lead to this host's own file.
void replace_operator_file(const fs::path& root, const fs::path& path, std::string_view text,
                           unsigned mode_if_new) {
  std::error_code ec;
  fs::path target = path;
  if (fs::exists(path, ec)) {
    const fs::path resolved = fs::canonical(path, ec);
    if (!ec) {
      const fs::path base = fs::canonical(root, ec);
      const fs::path inside = ec ? fs::path() : resolved.lexically_relative(base);
      if (ec || inside.empty() || *inside.begin() == "..") {
        throw hv::Error(path.string() + ": a link leads outside " + root.string());
      }
      target = resolved;
    }
  }
  hv::core::replace_file_keeping_owner(target, text, mode_if_new);
}

struct HostWriter {
  const CommandContext& ctx;
  const Enrolled& e;
  fs::path root;
  std::optional<std::uint32_t> group;
  std::vector<fs::path> written;

  void write_private(const fs::path& path, std::string_view text) {
    write_enrollment_output(path, text, kPrivateMode, group);
    written.push_back(path);
  }

  // Copies an identity file given on the command line to its fixed place under ROOT.
  void copy_identity(const fs::path& source_arg, std::string_view fixed) {
    const fs::path dest = under_root(root, fixed);
    const fs::path source = ctx.cwd / source_arg;
    std::error_code ec1, ec2;
    const fs::path a = fs::canonical(source, ec1);
    const fs::path b = fs::canonical(dest, ec2);
    if (!ec1 && !ec2 && a == b) {
      written.push_back(dest);
      return;
    }
    std::string text = hv::core::read_regular_file(source, kMaxHostFileBytes);
    if (!hv::core::is_valid_utf8(text)) throw hv::Error("the file is not valid UTF-8 text");
    write_private(dest, text);
  }

  std::string confirmation() const {
    std::string paths;
    for (const fs::path& p : written) {
      if (!paths.empty()) paths += ", ";
      paths += display(p);
    }
    return "enrolled " + e.host + " as " + string_member(e.answer, "instance_id").value_or("") +
           (is_pending(e.answer) ? " (pending approval)" : "") + "; wrote " + paths;
  }
};

// With --out: the one text to that file, then the answer or the confirmation line.
void write_out_only(const CommandContext& ctx, const Enrolled& e, std::string_view text) {
  const fs::path path = ctx.cwd / *e.args.out;
  write_enrollment_output(path, text, kPrivateMode);
  if (ctx.json) {
    ctx.print_json(redacted_answer(e.answer));
    return;
  }
  ctx.println("enrolled " + e.host + " as " + string_member(e.answer, "instance_id").value_or("") +
              (is_pending(e.answer) ? " (pending approval)" : "") + "; wrote " + display(path));
}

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

Json redacted_answer(const Json& answer) {
  Json out = answer;
  if (!out.is_object()) return out;
  for (const char* name : {"token", "env", "bootstrap", "environment"}) {
    if (out.contains(name)) out[name] = "<redacted>";
  }
  return out;
}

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
  std::string base(agent_url);
  while (!base.empty() && base.back() == '/') base.pop_back();
  const std::string config_url = base + "/agent/v1/telegraf/config";

  std::string entries;
  auto entry = [&](std::string_view key, std::string_view value) {
    entries += "    <key>" + xml_escape(key) + "</key>\n    <string>" + xml_escape(value) + "</string>\n";
  };
  entry("TELEGRAF_CONTROLLER_TOKEN", token);
  entry("HALVORN_INSTANCE_ID", instance);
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
  out += "    <string>-1</string>\n";
  out += "  </array>\n";
  out += "  <key>EnvironmentVariables</key>\n";
  out += "  <dict>\n";
  out += entries;
  out += "  </dict>\n";
  out += "  <key>RunAtLoad</key>\n  <true/>\n  <key>KeepAlive</key>\n  <true/>\n";
  out += "  <key>ThrottleInterval</key>\n  <integer>10</integer>\n";
  out += "  <key>StandardOutPath</key>\n  <string>/Library/Logs/halvorn-telegraf.log</string>\n";
  out += "  <key>StandardErrorPath</key>\n  <string>/Library/Logs/halvorn-telegraf.log</string>\n";
  out += "</dict>\n</plist>\n";
  return out;
}

std::string platform_agent_env_text(const Json& answer, std::string_view agent_url) {
  return "HALVORN_SERVER_URL=" + env_line_value(std::string(agent_url), "agent URL") + "\n" +
         "HALVORN_AGENT_TOKEN=" + env_line_value(string_member(answer, "token"), "token") + "\n" +
         "HALVORN_INSTANCE_ID=" + env_line_value(string_member(answer, "instance_id"), "instance_id") + "\n";
}

bool telegraf_wants_plist(const EnrollArgs& args) {
  if (args.format) return *args.format == EnrollFormat::Plist;
  if (!args.out) return false;
  const std::string name = args.out->filename().string();
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  const std::string ext = name.substr(dot + 1);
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
  return "/opt/homebrew/bin/telegraf";
#else
  return "/usr/local/bin/telegraf";
#endif
}

std::optional<std::string> existing_telegraf_token(std::string_view text) {
  constexpr std::string_view kEnvKey = "TELEGRAF_CONTROLLER_TOKEN=";
  for (std::string_view line : text_lines(text)) {
    if (!starts_with(line, kEnvKey)) continue;
    const std::string_view value = hv::core::trim_white_space(line.substr(kEnvKey.size()));
    if (!value.empty()) return std::string(value);
    break;
  }
  constexpr std::string_view kPlistKey = "<key>TELEGRAF_CONTROLLER_TOKEN</key>";
  std::size_t at = text.find(kPlistKey);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(at + kPlistKey.size());
  const std::string_view trimmed = hv::core::trim_white_space(rest);
  if (trimmed.empty()) return std::nullopt;
  rest = rest.substr(static_cast<std::size_t>(trimmed.data() - rest.data()));
  if (!starts_with(rest, "<string>")) return std::nullopt;
  rest.remove_prefix(8);
  const std::size_t end = rest.find("</string>");
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view raw = hv::core::trim_white_space(rest.substr(0, end));
  if (raw.empty()) return std::nullopt;
  std::string value(raw);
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
  replace_all("&amp;", "&");
  return value;
}

std::optional<std::string> existing_vector_token(std::string_view text) {
  constexpr std::string_view kLine = "Authorization = \"Bearer ";
  for (std::string_view line : text_lines(text)) {
    std::string_view t = hv::core::trim_white_space(line);
    if (!starts_with(t, kLine)) continue;
    t.remove_prefix(kLine.size());
    while (!t.empty() && t.back() == '"') t.remove_suffix(1);
    return std::string(t);
  }
  return std::nullopt;
}

std::optional<std::uint32_t> unix_group_id(const fs::path& root, std::string_view name) {
  const std::optional<std::string> text = read_text(root / "etc/group");
  if (!text) return std::nullopt;
  for (std::string_view line : text_lines(*text)) {
    const std::size_t c1 = line.find(':');
    if (c1 == std::string_view::npos || line.substr(0, c1) != name) continue;
    const std::size_t c2 = line.find(':', c1 + 1);
    if (c2 == std::string_view::npos) continue;
    std::string_view field = line.substr(c2 + 1);
    field = field.substr(0, field.find(':'));
    if (!field.empty() && field.front() == '+') field.remove_prefix(1);
    if (field.empty() || field.find_first_not_of("0123456789") != std::string_view::npos) continue;
    std::uint32_t id = 0;
    const auto [ptr, ec] = std::from_chars(field.data(), field.data() + field.size(), id);
    if (ec == std::errc() && ptr == field.data() + field.size()) return id;
  }
  return std::nullopt;
}

std::string alloy_service_arguments(const Json& answer) {
  std::vector<std::string> args = {"run", "C:/ProgramData/Halvorn/alloy/halvorn.alloy",
                                   "--storage.path=C:/ProgramData/Halvorn/alloy/data"};
  const auto it = answer.is_object() ? answer.find("flags") : answer.end();
  if (answer.is_object() && it != answer.end() && it->is_array()) {
    std::vector<std::string> flags;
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
    if (!out.empty()) out += "\\0";
    out += a;
  }
  return out;
}

void write_enrollment_output(const fs::path& path, std::string_view text, unsigned mode,
                             std::optional<std::uint32_t> group) {
  try {
    hv::core::replace_file_atomically(path, text, mode, group);
  } catch (const hv::Error& e) {
    throw hv::Error("writing " + display(path) + ": " + error_text(e));
  }
}

void print_json_or_text(const CommandContext& ctx, const Json& answer, std::string_view text) {
  if (ctx.json) {
    ctx.print_json(redacted_answer(answer));
  } else {
    ctx.println(text);
  }
}

void write_vector_bootstrap(const CommandContext& ctx, const Enrolled& e) {
  const std::string bootstrap = required_member(e.answer, "bootstrap");
  if (e.args.out) return write_out_only(ctx, e, bootstrap);

  HostWriter w{ctx, e, ctx.cwd / e.args.root, std::nullopt, {}};
  // The service reads its files through this group.
  w.group = unix_group_id(w.root, "vector");
  w.write_private(under_root(w.root, "/etc/vector/halvorn.toml"), bootstrap);
  if (e.args.cert && e.args.key) {
    w.copy_identity(*e.args.cert, "/etc/vector/halvorn/cert.pem");
    w.copy_identity(*e.args.key, "/etc/vector/halvorn/key.pem");
  }

  const fs::path defaults = under_root(w.root, "/etc/default/vector");
  const std::string old = read_text(defaults).value_or("");
  const std::string text = strip_vector_config_lines(old) + "VECTOR_CONFIG=/etc/vector/halvorn.toml\n";
  if (!old.empty()) {
    replace_operator_file(w.root, defaults, text, 0644);
    w.written.push_back(defaults);
  } else {
    w.write_private(defaults, text);
  }

  const fs::path drop_in = under_root(w.root, "/etc/systemd/system/vector.service.d/halvorn.conf");
  std::error_code ec;
  fs::create_directories(drop_in.parent_path(), ec);
  if (ec) throw hv::IoError(ec.value());
  replace_operator_file(w.root, drop_in, kVectorDropIn, 0644);
  w.written.push_back(drop_in);

  print_json_or_text(ctx, e.answer,
                     w.confirmation() + "\nnext: systemctl daemon-reload && systemctl enable --now vector");
}

void write_logstash_bootstrap(const CommandContext& ctx, const Enrolled& e) {
  const std::string environment = required_member(e.answer, "environment");
  const std::string settings_block = required_member(e.answer, "settings_block");
  if (e.args.out) return write_out_only(ctx, e, environment);

  HostWriter w{ctx, e, ctx.cwd / e.args.root, std::nullopt, {}};
  w.group = unix_group_id(w.root, "logstash");

  const fs::path yml = under_root(w.root, "/etc/logstash/logstash.yml");
  std::string current;
  try {
    current = hv::core::read_regular_file(yml, kMaxHostFileBytes);
    if (!hv::core::is_valid_utf8(current)) throw hv::Error("the file is not valid UTF-8 text");
  } catch (const hv::Error& err) {
    throw hv::usage_error(display(yml) + ": " + error_text(err) + "; is Logstash installed?");
  }
  LogstashYmlUpdate update = update_logstash_yml(current, settings_block);
  if (!update.text) throw hv::usage_error(display(yml) + ": " + update.refusal);
  replace_operator_file(w.root, yml, *update.text, 0644);
  w.written.push_back(yml);

  fs::path env_file = under_root(w.root, "/etc/default/logstash");
  for (std::string_view candidate : {"/etc/default/logstash", "/etc/sysconfig/logstash"}) {
    const fs::path p = under_root(w.root, candidate);
    std::error_code ec;
    if (fs::is_directory(p.parent_path(), ec)) {
      env_file = p;
      break;
    }
  }
  w.write_private(env_file, replace_managed_block(read_text(env_file).value_or(""), environment));

  if (e.args.cert && e.args.key) {
    w.copy_identity(*e.args.cert, "/etc/logstash/halvorn/cert.pem");
    w.copy_identity(*e.args.key, "/etc/logstash/halvorn/key.pem");
  }
  std::string next = "next: systemctl restart logstash (its pipelines.yml is no longer used)";
  if (e.args.ca_cert) {
    w.copy_identity(*e.args.ca_cert, kLogstashCaFile);
    next += "; the heartbeat trusts the CA once heartbeat.caFile = \"" + std::string(kLogstashCaFile) +
            "\" is set in settings/logstash.toml";
  }
  print_json_or_text(ctx, e.answer, w.confirmation() + "\n" + next);
}

void write_alloy_bootstrap(const CommandContext& ctx, const Enrolled& e) {
  const std::string bootstrap = required_member(e.answer, "bootstrap");
  if (e.args.out) return write_out_only(ctx, e, bootstrap);
  // The host files of Alloy (its configuration and the service's registry value) exist on
  // Windows only; elsewhere --out is the way, which the command checks before enrolling.
  throw hv::usage_error(std::string(kAlloyNeedsOut));
}

}  // namespace hv::cmd::enroll
