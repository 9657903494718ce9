/*
 * Turns a failed API call into an exception whose message is one line, keeping the parts beside
 * it.
 */
#include "hv/cmd/api_error.hpp"

namespace hv::cmd {

// Status 404, title "Not Found", no detail and code "not_found" give "404 Not Found (not_found)".
std::string api_error_message(std::uint16_t status, const std::string& code,
                              const std::string& title, const std::optional<std::string>& detail) {
  std::string out = std::to_string(status);
  out += ' ';
  out += detail ? *detail : title;
  if (!code.empty()) {
    out += " (";
    out += code;
    out += ')';
  }
  return out;
}

// The base is initialised first, so the message is built before the members move the strings away.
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

}  // namespace hv::cmd
