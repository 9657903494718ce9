// Small printers that close most write commands, and the exit-code rule.
#pragma once

#include <exception>
#include <string_view>

#include "hv/cmd/context.hpp"
#include "hv/core/error.hpp"
#include "hv/core/json.hpp"

namespace hv::cmd {

using hv::usage_error;
using hv::UsageError;

// The confirmation of a change. JSON mode: the answer, or {"ok": true} when it is null;
// text mode: the message and a line feed. Throws hv::IoError.
void print_ack(const CommandContext& ctx, const hv::core::Json& answer, std::string_view message);

// The acknowledgement of an action whose answer is not shown. JSON mode:
// {"message": MSG, "ok": true}; text mode: the message and a line feed. Throws hv::IoError.
void print_ack_message(const CommandContext& ctx, std::string_view message);

// The identifier of a created object. JSON mode: the answer; text mode: its "id" member
// when that is a string (else nothing) and a line feed. Throws hv::IoError.
void print_created_id(const CommandContext& ctx, const hv::core::Json& answer);

// The process exit code of a failed command: 2 for a usage error, 3 for a platform answer
// with status 409, 412 or 422, 1 for everything else. Errors wrapped in added context keep
// their code.
int exit_code_for_error(const hv::Error& error);
// The same for any exception (an exception that is no hv::Error gives 1).
int exit_code_for_error(const std::exception& error);

// `text` without one final "\r\n" or "\n".
std::string_view trim_line_ending(std::string_view text);

}  // namespace hv::cmd
