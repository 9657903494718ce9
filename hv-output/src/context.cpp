#include "hv/cmd/context.hpp"

#include <exception>
#include <string>

namespace hv::cmd {

namespace {

hv::core::Writer& standard_output(const CommandContext& ctx) {
  if (!ctx.stdout_) throw hv::Error("standard output is not available");
  return *ctx.stdout_;
}

}  // namespace

void CommandContext::print(std::string_view text) const { hv::core::write_text(standard_output(*this), text); }

void CommandContext::println(std::string_view text) const {
  // One write, so a line never reaches a pipe in two pieces.
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line.push_back('\n');
  hv::core::write_text(standard_output(*this), line);
}

void CommandContext::print_json(const hv::core::Json& value) const {
  // Built whole first: nothing is written when building fails.
  std::string text = hv::core::to_pretty_json(value);
  text.push_back('\n');
  standard_output(*this).write_raw(text);
}

void CommandContext::print_json_text(std::string_view text) const { standard_output(*this).write_raw(text); }

void CommandContext::print_payload(std::string_view text) const {
  if (stdout_is_terminal) return print(text);
  standard_output(*this).write_raw(text);
}

void CommandContext::eprintln(std::string_view text) const {
  if (!stderr_) return;
  try {
    std::string line;
    line.reserve(text.size() + 1);
    line.append(text);
    line.push_back('\n');
    hv::core::write_text(*stderr_, line);
  } catch (const std::exception&) {
    // A closed standard error must not end the command.
  }
}

}  // namespace hv::cmd
