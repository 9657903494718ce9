// The error of a platform answer whose status is outside 200 to 299.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "hv/core/diagnostic.hpp"
#include "hv/core/error.hpp"
#include "hv/core/json.hpp"

namespace hv::cmd {

class ApiError : public hv::Error {
 public:
  // The message is built from the fields (api_error_message): "{status} {detail or title}",
  // then " ({code})" when the code is not empty. The fields keep the platform's texts whole.
  ApiError(std::uint16_t status, std::string code, std::string title,
           std::optional<std::string> detail, std::vector<hv::core::Diagnostic> diagnostics,
           hv::core::Json body);
  // With the message as given (already one short line).
  ApiError(std::string message, std::uint16_t status, std::string code, std::string title,
           std::optional<std::string> detail, std::vector<hv::core::Diagnostic> diagnostics,
           hv::core::Json body);

  std::uint16_t status() const { return status_; }
  // The body's "code" member, or empty.
  const std::string& code() const { return code_; }
  const std::string& title() const { return title_; }
  const std::optional<std::string>& detail() const { return detail_; }
  const std::vector<hv::core::Diagnostic>& diagnostics() const { return diagnostics_; }
  // The whole body as JSON (a JSON string holding the text when it was not JSON).
  const hv::core::Json& body() const { return body_; }

  HV_ERROR_TYPE(ApiError)

 private:
  std::uint16_t status_;
  std::string code_;
  std::string title_;
  std::optional<std::string> detail_;
  std::vector<hv::core::Diagnostic> diagnostics_;
  hv::core::Json body_;
};

// "{status} {detail or title}" and " ({code})" when the code is not empty; each text of the
// platform on one line (its controls escaped) and cut at 200 characters.
std::string api_error_message(std::uint16_t status, const std::string& code,
                              const std::string& title, const std::optional<std::string>& detail);

// The process exit code of a failed command: 2 for a usage error, 3 for a platform answer
// with status 409, 412 or 422, 1 for everything else. Errors wrapped in added context keep
// their code.
int exit_code_for_error(const hv::Error& error);
// The same for any exception (an exception that is no hv::Error gives 1).
int exit_code_for_error(const std::exception& error);

}  // namespace hv::cmd
