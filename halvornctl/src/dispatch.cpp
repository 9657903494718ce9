#include "hv/cli/dispatch.hpp"

#include <chrono>
#include <exception>
#include <memory>
#include <string>

#include "hv/cli/run.hpp"
#include "hv/cmd/api/client.hpp"
#include "hv/cmd/api/transport.hpp"
#include "hv/cmd/api_error.hpp"
#include "hv/cmd/input.hpp"
#include "hv/cmd/output/print.hpp"
#include "hv/core/io.hpp"
#include "hv/core/text.hpp"

namespace hv::cli {

std::uint8_t report_command_failure(const hv::cmd::CommandContext& ctx, const hv::Error& error) {
  if (const auto* setup = error.find<hv::cmd::ClientSetupError>()) {
    // Said as when the client was made before the command ran: whatever context a handler
    // put around its first request is left out.
    report_error(ctx.stderr_.get(), setup->reason());
    return 1;
  }
  const auto code = static_cast<std::uint8_t>(hv::cmd::exit_code_for_error(error));
  if (const auto* api = error.find<hv::cmd::ApiError>()) {
    // Context wrapped around an API error is left out: the answer speaks for itself.
    if (ctx.json) {
      try {
        ctx.print_json(api->body());
      } catch (...) {
      }
    }
    ctx.eprintln("error: " + api->message());
    for (const auto& diagnostic : api->diagnostics()) ctx.eprintln("  " + hv::cmd::display_diagnostic_line(diagnostic));
    return code;
  }
  // Messages may carry texts of an answer or a file: the writer shows their controls escaped.
  report_error(ctx.stderr_.get(), error);
  return code;
}

std::uint8_t run_command_with(ProcessStreams streams, const hv::cmd::Cli& cli, const EnvDefaults& env,
                              const CommandHandler& handler) {
  // Text output of the command, its set-up failures included, passes the one escaping rule.
  escape_text_output(streams);
  std::shared_ptr<hv::cmd::HttpTransport> transport;
  try {
    std::optional<std::string> server, token;
    std::optional<std::filesystem::path> ca_cert;
    hv::cmd::HttpTransport::Options options;
    {
      // The configuration is released before the handler runs; only these values stay.
      Config config = read_config(env.config_path);
      // Names an earlier release took from a server URL with its password are taken, and
      // shown, as the next write renames them; the old name still selects its context.
      const ContextRenames renames = rename_userinfo_contexts(config);
      std::optional<std::string> selected = cli.global.context;
      if (selected) selected = selected_name(renames, *selected);
      ca_cert = resolve_ca_cert(config, selected, env);
      std::tie(server, token) = resolve_server_and_token(config, selected, env);
      // Where the server came from, should it be refused for its form.
      options.server_source = env.server ? std::string("HALVORNCTL_SERVER")
                                         : "the server of context " +
                                               hv::core::quoted(selected.value_or(config.current.value_or(""))) +
                                               " in " + hv::core::path_text(env.config_path);
    }
    // A missing server or token, a server that is not an http(s) URL, and a CA file that
    // cannot be used are reported by the first platform request, before it is sent, so
    // commands that send none run without them and never load the HTTP or TLS libraries.
    transport = std::make_shared<hv::cmd::HttpTransport>(std::move(server), std::move(token), std::move(ca_cert),
                                                         std::move(options));
  } catch (const Error& e) {
    report_error(streams.stderr_.get(), e);
    return 1;
  } catch (const std::exception& e) {
    report_error(streams.stderr_.get(), Error(e.what()));
    return 1;
  }

  hv::cmd::CommandContext ctx;
  ctx.cwd = streams.cwd;
  ctx.cache_dir = env.cache_dir;
  ctx.poll_interval = std::chrono::duration_cast<std::chrono::milliseconds>(env.poll_interval);
  ctx.client = std::make_shared<hv::cmd::ApiClient>(std::move(transport));
  ctx.stdout_ = std::move(streams.stdout_);
  ctx.stderr_ = std::move(streams.stderr_);
  ctx.stdin_ = std::move(streams.stdin_);
  ctx.interrupt = std::move(streams.interrupt);
  ctx.stdin_is_terminal = streams.stdin_is_terminal;
  ctx.stdout_is_terminal = streams.stdout_is_terminal;
  ctx.json = cli.global.output == hv::cmd::OutputFormat::Json;
  ctx.no_wait = cli.global.no_wait;

  std::uint8_t code = 0;
  try {
    code = handler(ctx);
  } catch (const Error& e) {
    code = report_command_failure(ctx, e);
  } catch (const std::exception& e) {
    code = report_command_failure(ctx, Error(e.what()));
  }
  // Output without a final line feed still reaches standard output.
  if (ctx.stdout_) {
    try {
      ctx.stdout_->flush();
    } catch (...) {
    }
  }
  return code;
}

std::uint8_t run_command(ProcessStreams streams, const hv::cmd::Cli& cli, const EnvDefaults& env) {
  return run_command_with(std::move(streams), cli, env, cli.command.run);
}

}  // namespace hv::cli
