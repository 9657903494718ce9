#include "hv/cli/run.hpp"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <string_view>
#include <system_error>

#include "build_info.hpp"
#include "hv/cli/closed_output.hpp"
#include "hv/cli/login.hpp"
#include "hv/cmd/api_error.hpp"
#include "hv/cmd/output/error_report.hpp"
#include "hv/cmd/output/print.hpp"
#include "hv/core/cli.hpp"
#include "hv/core/command_process.hpp"
#include "hv/core/error.hpp"
#include "hv/core/large_pages.hpp"
#include "hv/core/private_file.hpp"
#include "hv/wasm/host.hpp"

namespace hv::cli {

namespace {

// The plain text of a rendered parser message: terminal styling sequences (CSI ... final
// byte) removed.
std::string without_styling(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      std::size_t j = i + 2;
      while (j < text.size() && !(text[j] >= 0x40 && text[j] <= 0x7e)) ++j;
      i = j;  // skips the final byte too
      continue;
    }
    out += text[i];
  }
  return out;
}

// Writes `text` whole and flushes it; a failure to write is ignored (the exit code stands).
void write_ignoring_failure(hv::core::Writer* w, std::string_view text) {
  if (w == nullptr) return;
  try {
    w->write_all(text);
    w->flush();
  } catch (...) {
  }
}

std::uint8_t report_failure(ProcessStreams& streams, const Error& e) {
  report_error(streams.stderr_.get(), e);
  return static_cast<std::uint8_t>(hv::cmd::exit_code_for_error(e));
}

void run_login(const hv::core::cli::ParseResult& r, ProcessStreams& streams, const EnvDefaults& env,
               const hv::cmd::Global&) {
  login(hv::cmd::LoginArgs::from_parse_result(r), streams, env);
}

void run_context(const hv::core::cli::ParseResult& r, ProcessStreams& streams, const EnvDefaults& env,
                 const hv::cmd::Global& global) {
  context_cmd(hv::cmd::ContextCommand::from_parse_result(r), streams, env,
              global.output == hv::cmd::OutputFormat::Json);
}

// The commands whose handlers are the program's: they read and write the stored contexts.
// Their command lines are registered in the root table like every other family's.
struct OwnCommand {
  std::string_view name;
  void (*run)(const hv::core::cli::ParseResult&, ProcessStreams&, const EnvDefaults&, const hv::cmd::Global&);
};
constexpr OwnCommand kOwnCommands[] = {{"login", &run_login}, {"context", &run_context}};

// Help, version or a command-line error: its text, and the exit code it asks for.
std::uint8_t show_parse_stop(const ProcessStreams& streams, const hv::core::cli::ParseError& e) {
  const int code = e.exit_code();
  write_ignoring_failure((code == 0 ? streams.stdout_ : streams.stderr_).get(), without_styling(e.rendered()));
  return static_cast<std::uint8_t>(code);
}

}  // namespace

void report_error(hv::core::Writer* err, const Error& error) {
  // Standard output closed by its reader is how a pipe ends early, not a failure to report.
  if (is_closed_output(error)) return;
  // One line, whatever the messages quote (an answer's text, a name, a path): a line feed or
  // carriage return in them is shown escaped, so no text can add a line of its own.
  write_ignoring_failure(err, hv::cmd::error_report_text(error));
}

std::string version_text() {
  std::string v = hv::cmd::kVersion;
  v.append(" (").append(HV_SOURCE_REVISION).append(")");
  return v;
}

ProcessStreams process_streams() {
  ProcessStreams s;
  s.stdin_is_terminal = ::isatty(STDIN_FILENO) == 1;
  s.stdin_ = hv::core::fd_reader(STDIN_FILENO);
  s.stdout_is_terminal = ::isatty(STDOUT_FILENO) == 1;
  s.stdout_ = standard_output_writer(STDOUT_FILENO);
  s.interrupt = hv::core::InterruptFactory::ctrl_c();
  s.stderr_ = hv::core::fd_writer(STDERR_FILENO);
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  s.cwd = ec ? std::filesystem::path(".") : cwd;
  return s;
}

void escape_text_output(ProcessStreams& streams) {
  if (streams.stdout_) streams.stdout_ = hv::core::text_writer(std::move(streams.stdout_));
  if (streams.stderr_) streams.stderr_ = hv::core::text_writer(std::move(streams.stderr_));
}

std::uint8_t run_cli(const std::vector<std::string>& args, ProcessStreams streams, const EnvDefaults& env) {
  // The one escaping rule: whatever reaches standard output or standard error as text from
  // here on, in every command, shows control characters as escapes.
  escape_text_output(streams);
  try {
    hv::cmd::Cli cli;
    hv::core::cli::ParseResult parsed;
    try {
      hv::core::cli::Command def = hv::cmd::Cli::deferred_definition();
      def.version = version_text();
      // Usage lines always name the program "halvornctl", whatever it was started as.
      std::vector<std::string> argv;
      argv.reserve(args.size() + 1);
      argv.emplace_back("halvornctl");
      argv.insert(argv.end(), args.begin(), args.end());
      // Help and version come back rather than thrown: the commonest short runs never unwind.
      std::optional<hv::core::cli::ParseError> shown;
      parsed = hv::core::cli::parse(def, argv, hv::core::cli::EnvLookup(&hv::core::cli::process_env), shown);
      if (shown) return show_parse_stop(streams, *shown);
      cli = hv::cmd::Cli::from_parse_result(parsed);
    } catch (const hv::core::cli::ParseError& e) {
      return show_parse_stop(streams, e);
    }

    // `login` and `context` never reach the dispatch: they read no context of their own.
    for (const OwnCommand& own : kOwnCommands) {
      if (cli.command.name != own.name) continue;
      try {
        own.run(*parsed.subcommand_result(), streams, env, cli.global);
        return 0;
      } catch (const Error& e) {
        return report_failure(streams, e);
      }
    }
    return run_command(std::move(streams), cli, env);
  } catch (const Error& e) {
    return report_failure(streams, e);
  } catch (const std::exception& e) {
    return report_failure(streams, Error(e.what()));
  }
}

int main_entry(int argc, char** argv) {
  // A process this program started to fill the compiled-module cache in the background.
  if (std::optional<int> status = hv::wasm::handle_fill_request(argc, argv)) return *status;
  // A write to a closed pipe is an I/O error, not the end of the process: the command stops
  // at it, and the process ends by the signal once it has.
  ::signal(SIGPIPE, SIG_IGN);
  // Read once, before any thread or large buffer.
  hv::core::use_large_pages(hv::core::large_pages_wanted(std::getenv("HALVORNCTL_LARGE_PAGES")));
  // The process ends once the command has: what the command holds may be left to the exit.
  hv::core::set_process_ends_with_command(true);
  std::vector<std::string> args;
  if (argc > 1) args.assign(argv + 1, argv + argc);
  ProcessStreams streams = process_streams();
  EnvDefaults env = load_env_defaults();
  const std::uint8_t code = run_cli(args, std::move(streams), env);
  // The files the command wrote without a flush of their own, flushed once.
  hv::core::flush_deferred_writes();
  // Standard output's reader went away: ended quietly, as by SIGPIPE (status 141).
  if (standard_output_closed()) {
    end_by_closed_pipe();
    return 128 + SIGPIPE;
  }
  return code;
}

}  // namespace hv::cli
