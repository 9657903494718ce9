// The command context: what every handler and printer of a run receives.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "hv/core/io.hpp"
#include "hv/core/json.hpp"

namespace hv::core {
class InterruptFactory;
}

namespace hv::cmd {

class ApiClient;

struct CommandContext {
  std::filesystem::path cwd = ".";
  std::filesystem::path cache_dir;
  std::chrono::milliseconds poll_interval{2000};
  std::shared_ptr<ApiClient> client;
  std::unique_ptr<hv::core::Writer> stdout_;
  std::unique_ptr<hv::core::Writer> stderr_;
  std::unique_ptr<hv::core::Reader> stdin_;
  std::shared_ptr<hv::core::InterruptFactory> interrupt;
  bool stdin_is_terminal = false;
  bool stdout_is_terminal = false;
  bool json = false;
  bool no_wait = false;

  // The text writers: every text goes through the one escaping rule (hv::core::write_text),
  // so control characters from files, answers or arguments show as escapes and no handler
  // or printer escapes on its own. A line writer takes one line: a line feed or carriage
  // return inside it is shown escaped too, so nothing it quotes can add a line. A block
  // writer keeps its line feeds: its lines are made by the renderers (tables, key/value
  // views, append_line), each of which holds one line.
  //
  // Writes the block `text` to standard output. Throws hv::IoError.
  void print(std::string_view text) const;
  // Writes `line` as one line, and a line feed, to standard output. Throws hv::IoError.
  void println(std::string_view line) const;
  // Writes the block `text` to standard error; failures are ignored.
  void eprint(std::string_view text) const;
  // Writes `line` as one line, and a line feed, to standard error; failures are ignored.
  void eprintln(std::string_view line) const;

  // The exceptions, each for a reason:
  // JSON in pretty form and a line feed, as it is: its writer escapes every control itself.
  // Written as it is made, a block of about 64 KiB at a time (one write for a short one).
  // Throws hv::IoError.
  void print_json(const hv::core::Json& value) const;
  // A piece of JSON text made by the JSON writers' rules, as it is: for a document written a
  // block at a time. Throws hv::IoError.
  void print_json_text(std::string_view text) const;
  // A payload printed byte for byte (a rendered configuration, a unified diff to apply):
  // unchanged into a file or pipe, through the escaping rule onto a terminal. Throws
  // hv::IoError.
  void print_payload(std::string_view text) const;
};

}  // namespace hv::cmd
