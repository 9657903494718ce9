/*
 * Prints the short result of a command that has no table to show, and maps a failure to the
 * process exit code. The print functions branch on ctx.json, so scripts get a JSON document where
 * a person gets one line.
 */
#include "hv/cmd/output/print.hpp"

#include <array>
#include <cstdint>

#include "hv/cmd/api_error.hpp"
#include "hv/cmd/output/table.hpp"

namespace hv::cmd {

void print_ack(const CommandContext& ctx, const hv::core::Json& answer, std::string_view message) {
  if (ctx.json) {
    // A null answer is replaced by {"ok": true}, so JSON mode prints an object instead of a bare
    // null.
    if (answer.is_null()) {
      ctx.print_json(hv::core::Json{{"ok", true}});
    } else {
      ctx.print_json(answer);
    }
    return;
  }
  ctx.println(message);
}

void print_ack_message(const CommandContext& ctx, std::string_view message) {
  if (ctx.json) {
    ctx.print_json(hv::core::Json{{"message", message}, {"ok", true}});
    return;
  }
  ctx.println(message);
}

void print_created_id(const CommandContext& ctx, const hv::core::Json& answer) {
  if (ctx.json) {
    ctx.print_json(answer);
    return;
  }
  // Stays empty when "id" is missing or not a string, which prints an empty line. It views the
  // string inside answer, so nothing is copied.
  std::string_view id;
  if (answer.is_object()) {
    auto it = answer.find("id");
    if (it != answer.end() && it->is_string()) id = it->get_ref<const std::string&>();
  }
  ctx.println(display_text(id));
}

int exit_code_for_error(const hv::Error& error) {
  if (error.find<UsageError>() != nullptr) return 2;
  if (const auto* api = error.find<ApiError>()) {
    // Statuses 409 to 422: conflict, precondition failed and unprocessable content.
    static constexpr std::array<std::uint8_t, 14> kConflictCodes = {3, 1, 1, 3, 1, 1, 1,
                                                                    1, 1, 1, 1, 1, 1, 3};
    // Signed, so a status below 409 becomes negative and fails the range check instead of
    // wrapping. Status 412 gives offset 3 and exit code 3, 410 gives offset 1 and code 1, and 404
    // gives -5 and falls through to 1.
    const int offset = static_cast<int>(api->status()) - 409;
    if (offset >= 0 && offset < static_cast<int>(kConflictCodes.size())) {
      return kConflictCodes[static_cast<std::size_t>(offset)];
    }
    return 1;
  }
  return 1;
}

int exit_code_for_error(const std::exception& error) {
  if (const auto* e = dynamic_cast<const hv::Error*>(&error)) return exit_code_for_error(*e);
  return 1;
}

std::string_view trim_line_ending(std::string_view text) {
  // Tested before the lone "\n", which would match too and leave the "\r" behind. One ending at
  // most is removed: "a\n\n" becomes "a\n".
  if (text.ends_with("\r\n")) return text.substr(0, text.size() - 2);
  if (text.ends_with('\n')) return text.substr(0, text.size() - 1);
  return text;
}

}  // namespace hv::cmd
