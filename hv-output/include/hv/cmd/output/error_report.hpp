// How the top level shows a failed command: one "error: " line, whatever the messages quote,
// and the program's own hint, when the error carries one, on the line after it.
#pragma once

#include <string>
#include <utility>

#include "hv/core/error.hpp"

namespace hv::cmd {

// An error followed, when it is reported, by a hint of the program's own on a line of its own
// ("If the server uses a private CA, pass it with --ca-cert FILE ..."). The hint is no part of
// the message: a caller that wraps the error keeps it.
class ErrorWithHint : public hv::Error {
 public:
  ErrorWithHint(std::string message, std::string hint) : Error(std::move(message)), hint_(std::move(hint)) {}
  const std::string& hint() const { return hint_; }
  HV_ERROR_TYPE(ErrorWithHint)

 private:
  std::string hint_;
};

// "error: " and the message with each cause after ": ", shown as one line (display_text: a line
// feed or carriage return in them is escaped, so no text they quote can add a line), then the
// hint of the first ErrorWithHint of the chain, when there is one, as a line of its own. Every
// line ends in "\n".
std::string error_report_text(const hv::Error& error);

}  // namespace hv::cmd
