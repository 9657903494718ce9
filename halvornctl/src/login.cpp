#include "hv/cli/login.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

#include "hv/cli/run.hpp"
#include "hv/core/url.hpp"
#include "hv/cmd/api/client.hpp"
#include "hv/cmd/api/shown_url.hpp"
#include "hv/cmd/api/transport.hpp"
#include "hv/cmd/output/error_report.hpp"
#include "hv/cmd/output/table.hpp"
#include "hv/core/context_names.hpp"
#include "hv/core/error.hpp"
#include "hv/core/json.hpp"

namespace hv::cli {

namespace fs = std::filesystem;

namespace {

// The path made absolute against the current directory, with "." and ".." parts removed.
// The file itself is not looked at.
fs::path absolute_path(const std::string& given) {
  if (given.empty()) throw Error("cannot make an empty path absolute");
  std::error_code ec;
  fs::path abs = fs::absolute(fs::path(given), ec);
  if (ec) throw IoError(ec.value());
  return abs.lexically_normal();
}

// The line after a successful check, e.g. "logged in to https://x as Ada in tenant acme; context x".
// One line: the platform's texts (and the server and context names) show their line breaks as
// escapes, so that no answer can add a line to standard output.
std::string success_line(const std::string& server, const hv::core::Json& me, const std::string& context) {
  std::string tenant_part;
  auto tenant = me.find("tenant");
  auto platform = me.find("platform");
  if (tenant != me.end() && tenant->is_object() && tenant->contains("slug") && (*tenant)["slug"].is_string()) {
    tenant_part = " in tenant " + (*tenant)["slug"].get<std::string>();
  } else if (platform != me.end() && platform->is_boolean() && platform->get<bool>()) {
    tenant_part = " on the platform";
  }
  std::string display = "?";
  if (auto name = me.find("display_name"); name != me.end() && name->is_string()) display = name->get<std::string>();
  return hv::cmd::display_text("logged in to " + server + " as " + display + tenant_part + "; context " + context) +
         "\n";
}

}  // namespace

std::string default_context_name(std::string_view server) {
  // Login has refused a URL whose userinfo holds "/", "?", "#" or an "@" before the last (an
  // "@" in its path among them: check_userinfo), so the host is what follows its last "@", as
  // the HTTP library reads it.
  if (auto host = hv::core::url_host(hv::cmd::shown_url(server))) return *host;
  if (hv::cmd::url_userinfo(server).empty()) return std::string(server);
  // Never after its userinfo: a URL the standard does not read (a password holding "/" or "\\",
  // an IPv6 zone id) is named after what stands where its host does.
  std::string host = hv::cmd::shown_host(server);
  return host.empty() ? hv::cmd::shown_url(server) : host;
}

void login(const hv::cmd::LoginArgs& args, ProcessStreams& streams, const EnvDefaults& env) {
  std::string server = args.server;
  while (!server.empty() && server.back() == '/') server.pop_back();
  hv::cmd::require_http_url(server, "--server");
  // A user name or password the HTTP library would read otherwise than written is refused
  // before the token is asked for, with the percent forms that it reads as written.
  hv::cmd::check_userinfo(server, "--server");
  // Request paths are appended to the server text: a query or fragment in it would swallow
  // every one of them.
  if (server.find_first_of("?#") != std::string::npos) {
    throw Error("--server must be a URL without a query or fragment (\"?\" or \"#\")");
  }

  const std::string prefix(kApiTokenPrefix);
  std::string token = prompt_line(streams, "API token (" + prefix + "\u2026): ");
  if (!token.starts_with(prefix)) throw Error("an API token starts with " + prefix);

  std::optional<fs::path> ca_cert;
  if (args.ca_cert) {
    ca_cert = absolute_path(*args.ca_cert);
  } else {
    ca_cert = env.ca_cert;
  }

  // The server as every message shows it: a password in its URL is never printed.
  const std::string shown = hv::cmd::shown_url(server);
  hv::core::Json me;
  {
    // The client lives for this one request.
    auto transport = std::make_shared<hv::cmd::HttpTransport>(server, token, ca_cert);
    // A CA file that cannot be used is the user's input at fault, not the server's answer: its
    // error is reported as it stands.
    try {
      transport->prepare();
    } catch (const hv::cmd::ClientSetupError& e) {
      e.reason().raise();
    }
    hv::cmd::ApiClient client(transport);
    try {
      me = hv::cmd::api_get(client, "/api/v1/me");
    } catch (const Error& e) {
      // The request's error is rendered into the message, not kept as a cause: a refused
      // token must not take the exit code of an API conflict.
      const std::string rendered = e.full();
      if (e.find<hv::cmd::TlsVerificationError>() != nullptr) {
        throw hv::cmd::ErrorWithHint("cannot reach " + shown + " over TLS: " + rendered,
                                     "If the server uses a private CA, pass it with --ca-cert FILE (or "
                                     "HALVORNCTL_CA_CERT).");
      }
      // Refused by its form before anything went out: the token was never offered.
      if (e.find<hv::cmd::UrlRefused>() != nullptr) throw Error("the token was not sent to " + shown + ": " + rendered);
      throw Error(shown + " did not accept the token: " + rendered);
    }
  }
  // A 200 answer that is not the identity object (a web page, a proxy's portal) does not
  // come from the platform: storing a context for it would report a failure as success.
  if (!me.is_object()) {
    throw Error(shown + " did not accept the token: the answer to /api/v1/me is not a JSON object");
  }

  const std::string name = args.name ? *args.name : default_context_name(server);
  const std::vector<std::string> notes = change_config(
      env.config_path, [&](Config& config, const ContextRenames&) { set_context(config, name, Ctx{server, token, ca_cert}); });
  for (const std::string& note : notes) streams.stderr_->write_all(note + "\n");
  streams.stderr_->flush();

  streams.stdout_->write_all(success_line(shown, me, hv::core::shown_context_name(name)));
  streams.stdout_->flush();
}

}  // namespace hv::cli
