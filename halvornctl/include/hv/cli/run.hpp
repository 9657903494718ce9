// Process entry and the top-level task: parse the command line, answer help, version and
// parse errors, run `login` and `context` here, and hand every other command on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "hv/cli/config.hpp"
#include "hv/cmd/cli_def.hpp"
#include "hv/core/io.hpp"
#include "hv/core/runtime.hpp"

namespace hv::cli {

// The process's I/O as the top-level task builds it, handed on by value.
struct ProcessStreams {
  std::filesystem::path cwd = ".";
  std::unique_ptr<hv::core::Reader> stdin_;
  std::unique_ptr<hv::core::Writer> stdout_;
  std::unique_ptr<hv::core::Writer> stderr_;
  std::shared_ptr<hv::core::InterruptFactory> interrupt;
  bool stdin_is_terminal = false;
  bool stdout_is_terminal = false;
};

// The streams of this process (file descriptors 0, 1 and 2, terminal checks with isatty,
// the Ctrl-C interrupt, the current directory or ".").
ProcessStreams process_streams();

// Puts the one escaping rule in front of standard output and standard error: whatever
// reaches them as text from then on shows control characters as escapes. Wrapping twice
// changes nothing.
void escape_text_output(ProcessStreams& streams);

// The version text: "1.0.0-rc.10 (<12 hex digits of the source revision>)".
std::string version_text();

// How the top level reports every failure: error_report_text ("error: ", the message and each
// cause after ": " as one line, and the program's hint when the error carries one), in one
// write to `err` (none when null); a failure to write is ignored. An error that is standard
// output closed by its reader (is_closed_output) is not reported.
void report_error(hv::core::Writer* err, const hv::Error& error);

// The top-level task over given arguments (without the program name). Never throws.
std::uint8_t run_cli(const std::vector<std::string>& args, ProcessStreams streams, const EnvDefaults& env);

// Runs a command other than `login` and `context`; prints its own failures.
std::uint8_t run_command(ProcessStreams streams, const hv::cmd::Cli& cli, const EnvDefaults& env);

// main(): ignores SIGPIPE, builds the streams and the environment defaults, runs run_cli;
// ends the process by SIGPIPE when standard output's reader went away during the run.
int main_entry(int argc, char** argv);

}  // namespace hv::cli
