// Small printers that close most write commands.
#pragma once

#include <initializer_list>
#include <string_view>

#include "hv/cmd/context.hpp"
#include "hv/core/error.hpp"
#include "hv/core/json.hpp"

namespace hv::cmd {

using hv::usage_error;
using hv::UsageError;

// One line of a message or confirmation on standard output: CommandContext::println, which
// shows `text` as one line (line feeds, carriage returns, tabs and other controls as escapes)
// and adds a line feed. Throws hv::IoError.
void print_line(const CommandContext& ctx, std::string_view text);
// The same on standard error (progress, notes, warnings); failures are ignored.
void eprint_line(const CommandContext& ctx, std::string_view text);

// The confirmation of a change. JSON mode: the answer, or {"ok": true} when it is null;
// text mode: the message, as one line (display_text), and a line feed. Throws hv::IoError.
void print_ack(const CommandContext& ctx, const hv::core::Json& answer, std::string_view message);

// The acknowledgement of an action whose answer is not shown. JSON mode:
// {"message": MSG, "ok": true}; text mode: the message, as one line, and a line feed. Throws
// hv::IoError.
void print_ack_message(const CommandContext& ctx, std::string_view message);

// The identifier of a created object. JSON mode: the answer; text mode: its "id" member
// when that is a string (else nothing) and a line feed. Throws hv::IoError.
void print_created_id(const CommandContext& ctx, const hv::core::Json& answer);

// `answer` as it may be shown: every member named in `names`, at any depth, holding anything
// but null becomes "(redacted)". Every answer that can carry a credential is printed through
// it, in both output modes.
hv::core::Json redacted(hv::core::Json answer, std::initializer_list<std::string_view> names);

// `text` without one final "\r\n" or "\n".
std::string_view trim_line_ending(std::string_view text);

}  // namespace hv::cmd
