// The command line of `agent enroll`.
#include "enroll/enroll.hpp"

namespace hv::cmd::enroll {

namespace {

// Used for arguments that are required only because another one was given, which the declarations
// in define_args don't express. The text passed in is the usage form, such as "--key <KEY>", and
// lands indented on its own line below the message.
cli::ParseError requires_error(const std::string& missing) {
  return cli::ParseError(cli::ParseError::Kind::MissingRequiredArgument,
                         "the following required arguments were not provided:\n  " + missing);
}

}  // namespace

// The first string of each declaration is the id that from_parse_result looks the value up by, so
// the two must agree: the option is spelled --telegraf-bin, but its id is telegraf_bin.
cli::Command& EnrollArgs::define_args(cli::Command& cmd) {
  // The same five names are compared again in from_parse_result; a new agent has to be added in
  // both places.
  cmd.arg(cli::Arg::pos("agent", "AGENT", "").values({"telegraf", "vector", "logstash", "alloy", "halvorn-agent"}).req());
  cmd.arg(cli::Arg::option("token", "token", "TOKEN", "Enrollment token (hve_…)").env_var("HALVORN_ENROLLMENT_TOKEN").req());
  cmd.arg(cli::Arg::option("cert", "cert", "CERT", "Client certificate (PEM) for mTLS"));
  cmd.arg(cli::Arg::option("key", "key", "KEY", "Client key (PEM) for mTLS"));
  cmd.arg(cli::Arg::option("out", "out", "OUT",
                           "Env file (or launchd plist with --format plist) to write (default: stdout); vector, alloy: "
                           "the bootstrap only; logstash: the environment block only"));
  // No default is declared, so an absent --format stays distinguishable: telegraf_wants_plist can
  // then go by the extension of --out, and agent_enroll_cmd can refuse the option for other
  // agents.
  cmd.arg(cli::Arg::option("format", "format", "FORMAT",
                           "telegraf: output format (default: plist when --out ends with .plist, otherwise env)")
              .values({"env", "plist"}));
  cmd.arg(cli::Arg::option("telegraf_bin", "telegraf-bin", "TELEGRAF_BIN",
                           "telegraf (plist): path to the telegraf binary (default: /opt/homebrew/bin/telegraf on Apple "
                           "Silicon macOS, /usr/local/bin/telegraf otherwise)"));
  cmd.arg(cli::Arg::flag("reuse", "reuse",
                         "Keep the --out file while the server accepts its token, enrolling only when it is missing or "
                         "refused (telegraf, vector, logstash, alloy), so a pod or a configuration run can repeat the "
                         "command"));
  cmd.arg(cli::Arg::option("root", "root", "ROOT",
                           "vector, alloy: the root the bootstrap, /etc/default/vector (alloy), the systemd drop-in and "
                           "the identity files are written under; logstash: the root of logstash.yml, the unit's "
                           "environment file and the identity and CA files")
              .def("/"));
  cmd.arg(cli::Arg::option("ca_cert", "ca-cert", "CA_CERT",
                           "vector, logstash, alloy: CA certificates on this host for the agent listener's certificate "
                           "(logstash: copied to /etc/logstash/halvorn/ca.pem)"));
  cmd.arg(cli::Arg::flag("beyla", "beyla",
                         "alloy: grant the capabilities beyla.ebpf needs (Linux), and label the instance alloy.beyla=true"));
  cmd.arg(cli::Arg::option("hostname", "hostname", "HOSTNAME", "Host name to enroll as (default: this machine's)"));
  cmd.arg(cli::Arg::option("agent_url", "agent-url", "AGENT_URL",
                           "Agent listener URL (default: the server's, port 8444 for 8443)")
              .env_var("HALVORNCTL_AGENT_URL"));
  return cmd;
}

// Relative paths are stored as given; they are joined with the working directory later, where they
// are used.
EnrollArgs EnrollArgs::from_parse_result(const cli::ParseResult& r) {
  EnrollArgs a;
  const std::string agent = cli::required_text(r, "agent");
  // An unknown name must throw, because the field starts as Telegraf and would otherwise keep that
  // value.
  if (agent == "telegraf") a.agent = EnrollKind::Telegraf;
  else if (agent == "vector") a.agent = EnrollKind::Vector;
  else if (agent == "logstash") a.agent = EnrollKind::Logstash;
  else if (agent == "alloy") a.agent = EnrollKind::Alloy;
  else if (agent == "halvorn-agent") a.agent = EnrollKind::HalvornAgent;
  else throw cli::invalid_value("agent", agent, {"telegraf", "vector", "logstash", "alloy", "halvorn-agent"});
  a.token = cli::required_text(r, "token");
  if (auto v = cli::optional_text(r, "cert")) a.cert = std::filesystem::path(*v);
  if (auto v = cli::optional_text(r, "key")) a.key = std::filesystem::path(*v);
  if (auto v = cli::optional_text(r, "out")) a.out = std::filesystem::path(*v);
  // Everything but "plist" becomes Env, which relies on the value list in define_args.
  if (auto v = cli::optional_text(r, "format")) a.format = *v == "plist" ? EnrollFormat::Plist : EnrollFormat::Env;
  a.telegraf_bin = cli::optional_text(r, "telegraf_bin");
  a.reuse = cli::flag(r, "reuse");
  a.root = std::filesystem::path(cli::optional_text(r, "root").value_or("/"));
  a.ca_cert = cli::optional_text(r, "ca_cert");
  a.beyla = cli::flag(r, "beyla");
  a.hostname = cli::optional_text(r, "hostname");
  a.agent_url = cli::optional_text(r, "agent_url");
  // identity() in enroll_cmd.cpp yields nothing unless both halves are set, so a lone --cert or
  // --key would otherwise be dropped silently and the request sent without a client certificate.
  if (a.cert && !a.key) throw requires_error("--key <KEY>");
  if (a.key && !a.cert) throw requires_error("--cert <CERT>");
  // The stored credential is read from the --out file. Without this check agent_enroll_cmd would
  // skip the reuse step and spend the token on every run.
  if (a.reuse && !a.out) throw requires_error("--out <OUT>");
  return a;
}

}  // namespace hv::cmd::enroll
