#include "hv/cmd/context.hpp"

#include <exception>
#include <string>

#include "hv/cmd/output/output_blocks.hpp"
#include "hv/core/json_pieces.hpp"
#include "hv/core/text.hpp"

namespace hv::cmd {

namespace {

hv::core::Writer& standard_output(const CommandContext& ctx) {
  if (!ctx.stdout_) throw hv::Error("standard output is not available");
  return *ctx.stdout_;
}

// `line` with every control character escaped, line feeds and carriage returns included, and
// a line feed: written in one write, so a line never reaches a pipe in two pieces.
std::string escaped_line(std::string_view line) {
  std::string out = hv::core::needs_control_escape(line) ? hv::core::escape_controls(line) : std::string(line);
  out.push_back('\n');
  return out;
}

}  // namespace

void CommandContext::print(std::string_view text) const { hv::core::write_text(standard_output(*this), text); }

void CommandContext::println(std::string_view line) const {
  hv::core::write_text(standard_output(*this), escaped_line(line));
}

void CommandContext::print_json(const hv::core::Json& value) const {
  // Written as it is made, a block at a time: a deep or long value never has its whole text
  // in memory beside it (a short one still goes out in one write).
  detail::OutputBlocks out(*this, &CommandContext::print_json_text);
  hv::core::write_pretty_json(value, 0, [&](std::string_view piece) { out.add(piece); });
  out.add("\n");
  out.flush();
}

void CommandContext::print_json_text(std::string_view text) const { standard_output(*this).write_raw(text); }

void CommandContext::print_payload(std::string_view text) const {
  if (stdout_is_terminal) return print(text);
  standard_output(*this).write_raw(text);
}

void CommandContext::eprint(std::string_view text) const {
  if (!stderr_) return;
  try {
    hv::core::write_text(*stderr_, text);
  } catch (const std::exception&) {
    // A closed standard error must not end the command.
  }
}

void CommandContext::eprintln(std::string_view line) const { eprint(escaped_line(line)); }

}  // namespace hv::cmd
