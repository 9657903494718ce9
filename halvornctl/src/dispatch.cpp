#include "hv/cli/dispatch.hpp"

#include <chrono>
#include <exception>
#include <memory>
#include <string>
#include <variant>

#include "hv/cli/run.hpp"
#include "hv/cmd/api/client.hpp"
#include "hv/cmd/api/transport.hpp"
#include "hv/cmd/api_error.hpp"
#include "hv/cmd/cmds/changeset.hpp"
#include "hv/cmd/cmds/history.hpp"
#include "hv/cmd/cmds/preview.hpp"
#include "hv/cmd/cmds/pull.hpp"
#include "hv/cmd/cmds/rebase.hpp"
#include "hv/cmd/cmds/workcopy.hpp"
#include "hv/cmd/input.hpp"
#include "hv/cmd/output/print.hpp"
#include "hv/cmd/output/table.hpp"
#include "hv/cmd/registry.hpp"

namespace hv::cli {

namespace {

void write_ignoring_failure(hv::core::Writer* w, std::string_view text) {
  if (w == nullptr) return;
  try {
    w->write_all(text);
    w->flush();
  } catch (...) {
  }
}

// The handler of a command that this build only knows by name.
std::string command_name(const hv::cmd::Commands& command) {
  if (const auto* pending = std::get_if<hv::cmd::Pending>(&command.args)) return pending->name;
  return command.name;
}

// A handler that runs `Fn` with its parsed arguments.
template <auto Fn, class Args>
CommandHandler handler_of(const Args& args) {
  return CommandHandler([args](const hv::cmd::CommandContext& ctx) { return Fn(ctx, args); });
}

}  // namespace

std::uint8_t commands_cmd(const hv::cmd::CommandContext& ctx, const hv::cmd::CommandsArgs& args) {
  // Only the command's own --json chooses the form; --output plays no part.
  if (args.json) {
    ctx.print_json(hv::cmd::build_command_registry(args.assistant));
    return 0;
  }
  std::vector<hv::cmd::RegistryEntry> entries =
      args.assistant ? hv::cmd::registry_table_rows() : hv::cmd::collect_registry_entries();
  ctx.print(hv::cmd::render_table({"COMMAND", "EFFECT", "PURPOSE"}, hv::cmd::registry_rows(entries)));
  return 0;
}

std::optional<CommandHandler> find_handler(const hv::cmd::Commands& command) {
  // Commands without arguments of their own share NoArgs: they are told apart by name.
  if (std::holds_alternative<hv::cmd::NoArgs>(command.args)) {
    if (command.name == "status") return CommandHandler(&hv::cmd::status_cmd);
    if (command.name == "rebase") return CommandHandler(&hv::cmd::rebase_cmd);
  }
  return std::visit(
      [](const auto& args) -> std::optional<CommandHandler> {
        using T = std::decay_t<decltype(args)>;
        if constexpr (std::is_same_v<T, hv::cmd::LoginArgs> || std::is_same_v<T, hv::cmd::ContextCommand>) {
          return CommandHandler([](const hv::cmd::CommandContext&) -> std::uint8_t {
            throw hv::usage_error("login and context are commands of halvornctl itself");
          });
        } else if constexpr (std::is_same_v<T, hv::cmd::CommandsArgs>) {
          return CommandHandler([args](const hv::cmd::CommandContext& ctx) { return commands_cmd(ctx, args); });
        } else if constexpr (std::is_same_v<T, hv::cmd::SpecCommand>) {
          const auto& pull = std::get<hv::cmd::SpecCommand::Pull>(args.value);
          return CommandHandler([pull](const hv::cmd::CommandContext& ctx) { return hv::cmd::pull_cmd(ctx, pull.args); });
        } else if constexpr (std::is_same_v<T, hv::cmd::DiffArgs>) {
          return handler_of<&hv::cmd::diff_cmd>(args);
        } else if constexpr (std::is_same_v<T, hv::cmd::LogArgs>) {
          return handler_of<&hv::cmd::log_cmd>(args);
        } else if constexpr (std::is_same_v<T, hv::cmd::RestoreArgs>) {
          return handler_of<&hv::cmd::restore_cmd>(args);
        } else if constexpr (std::is_same_v<T, hv::cmd::ValidateArgs>) {
          return handler_of<&hv::cmd::validate_cmd>(args);
        } else if constexpr (std::is_same_v<T, hv::cmd::RenderArgs>) {
          return handler_of<&hv::cmd::render_cmd>(args);
        } else if constexpr (std::is_same_v<T, hv::cmd::ExplainArgs>) {
          return handler_of<&hv::cmd::explain_cmd>(args);
        } else if constexpr (std::is_same_v<T, hv::cmd::ImpactArgs>) {
          return handler_of<&hv::cmd::impact_cmd>(args);
        } else if constexpr (std::is_same_v<T, hv::cmd::ChangesetCommand>) {
          return handler_of<&hv::cmd::changeset_cmd>(args);
        } else if constexpr (std::is_same_v<T, hv::cmd::Bound>) {
          return CommandHandler(args.run);
        } else {
          // The command's family has not landed in this build.
          return std::nullopt;
        }
      },
      command.args);
}

std::uint8_t report_command_failure(const hv::cmd::CommandContext& ctx, const hv::Error& error) {
  if (const auto* setup = error.find<hv::cmd::ClientSetupError>()) {
    // Said as when the client was made before the command ran: whatever context a handler
    // put around its first request is left out.
    ctx.eprintln("error: " + setup->full());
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
  ctx.eprintln("error: " + error.full());
  return code;
}

std::uint8_t run_command_with(ProcessStreams streams, const hv::cmd::Cli& cli, const EnvDefaults& env,
                              const CommandHandler& handler) {
  // Text output of the command, its set-up failures included, passes the one escaping rule.
  if (streams.stdout_) streams.stdout_ = hv::core::text_writer(std::move(streams.stdout_));
  if (streams.stderr_) streams.stderr_ = hv::core::text_writer(std::move(streams.stderr_));
  std::shared_ptr<hv::cmd::HttpTransport> transport;
  try {
    std::optional<std::string> server, token;
    std::optional<std::filesystem::path> ca_cert;
    {
      // The configuration is released before the handler runs; only these three values stay.
      Config config = read_config(env.config_path);
      const std::optional<std::string>& selected = cli.global.context;
      ca_cert = resolve_ca_cert(config, selected, env);
      std::tie(server, token) = resolve_server_and_token(config, selected, env);
    }
    // A missing server or token, and a CA file that cannot be used, are reported by the first
    // platform request, so commands that send none run without them and never load the HTTP
    // or TLS libraries.
    transport = std::make_shared<hv::cmd::HttpTransport>(std::move(server), std::move(token), std::move(ca_cert));
  } catch (const Error& e) {
    write_ignoring_failure(streams.stderr_.get(), "error: " + e.full() + "\n");
    return 1;
  } catch (const std::exception& e) {
    write_ignoring_failure(streams.stderr_.get(), std::string("error: ") + e.what() + "\n");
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
  std::optional<CommandHandler> handler = find_handler(cli.command);
  if (!handler) {
    // Said before the configuration is read: no setting could make the command run.
    write_ignoring_failure(streams.stderr_.get(),
                           "error: the `" + command_name(cli.command) + "` command is not available in this build\n");
    write_ignoring_failure(streams.stdout_.get(), "");
    return 1;
  }
  return run_command_with(std::move(streams), cli, env, *handler);
}

}  // namespace hv::cli
