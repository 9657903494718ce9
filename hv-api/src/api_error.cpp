#include "hv/cmd/api_error.hpp"

#include <array>
#include <cstdint>
#include <exception>

#include "hv/cmd/output/table.hpp"

namespace hv::cmd {

namespace {
// How much of each text of the platform the message shows, as of any other answer's body.
constexpr std::size_t kShownChars = 200;
}  // namespace

std::string api_error_message(std::uint16_t status, const std::string& code,
                              const std::string& title, const std::optional<std::string>& detail) {
  std::string out = std::to_string(status);
  out += ' ';
  // One short line: a text the platform wrote over several lines, or at any length, cannot
  // add a line (a forged "error:" one) or fill the terminal.
  out += one_line_excerpt(detail ? *detail : title, kShownChars);
  if (!code.empty()) {
    out += " (";
    out += one_line_excerpt(code, kShownChars);
    out += ')';
  }
  return out;
}

ApiError::ApiError(std::uint16_t status, std::string code, std::string title,
                   std::optional<std::string> detail,
                   std::vector<hv::core::Diagnostic> diagnostics, hv::core::Json body)
    : hv::Error(api_error_message(status, code, title, detail)),
      status_(status),
      code_(std::move(code)),
      title_(std::move(title)),
      detail_(std::move(detail)),
      diagnostics_(std::move(diagnostics)),
      body_(std::move(body)) {}

ApiError::ApiError(std::string message, std::uint16_t status, std::string code, std::string title,
                   std::optional<std::string> detail, std::vector<hv::core::Diagnostic> diagnostics,
                   hv::core::Json body)
    : hv::Error(std::move(message)),
      status_(status),
      code_(std::move(code)),
      title_(std::move(title)),
      detail_(std::move(detail)),
      diagnostics_(std::move(diagnostics)),
      body_(std::move(body)) {}

int exit_code_for_error(const hv::Error& error) {
  if (error.find<UsageError>() != nullptr) return 2;
  if (const auto* api = error.find<ApiError>()) {
    // Statuses 409 to 422: conflict, precondition failed and unprocessable content.
    static constexpr std::array<std::uint8_t, 14> kConflictCodes = {3, 1, 1, 3, 1, 1, 1,
                                                                    1, 1, 1, 1, 1, 1, 3};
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

}  // namespace hv::cmd
