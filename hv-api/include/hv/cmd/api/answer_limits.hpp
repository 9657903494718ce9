// The bounds every answer of the platform is read within, whatever its shape: the bytes of its
// header block, the bytes of a single answer read as JSON, and the JSON values of one answer.
// A listing reads each page within them and is bounded by its number of pages (PageLimits,
// paging.hpp), holding only what it prints.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "hv/cmd/api/request.hpp"
#include "hv/core/error.hpp"
#include "hv/core/json.hpp"
#include "hv/core/json_limits.hpp"

namespace hv::cmd {

// The most JSON values one answer may hold: a single answer (a detail view, a list read in one
// answer, an error's problem details) and each page of a listing. Every value counts wherever
// it stands, so an answer of any shape is bounded while it is read: a value built takes about
// 100 bytes at most (an empty object in an array), so a million take about 100 MB. read_body_json
// reads within it.
inline constexpr std::size_t kMaxAnswerValues = 1'000'000;

// The most characters of an answer's text (its excerpt, a name or id it gave, a request path
// that carries a cursor or id of it) that a message quotes, "…" marking a cut.
inline constexpr std::size_t kQuotedChars = 200;

// The most bytes of a single answer (api_get, api_get_object, send_for_json, send_checked and
// send_with_retries whatever the family reads of it, each page of a listing), unless the request
// sets its own max_body_bytes: only the downloads do (api_get_to, a tool module).
inline constexpr std::size_t kMaxJsonAnswerBytes = std::size_t{64} << 20;

// An error answer (any status outside 200-299) is read within budgets of its own, whatever the
// request allows: its first kMaxErrorAnswerBytes are kept (the transport stops reading there and
// marks the answer cut), and problem details are read within kMaxErrorAnswerValues JSON values.
// A cut answer is shown as the text it begins with, and `-o json` prints what was read.
inline constexpr std::size_t kMaxErrorAnswerBytes = std::size_t{1} << 20;
inline constexpr std::size_t kMaxErrorAnswerValues = 100'000;

// The most bytes of a download (a revision archive, a suite run's JUnit file or report, a test
// run's evidence, a diagnostics bundle), written to its file as it arrives and never held in
// memory: a diagnostics bundle with CPU profiles or a report with its screenshots, the largest
// of them, stays within some hundreds of megabytes.
inline constexpr std::size_t kMaxDownloadBytes = std::size_t{1} << 30;

// The most bytes of an answer's header block (status line and header lines with their line
// ends, interim answers included); no answer of the platform comes near it. The trailer lines
// after a body have a budget of the same size.
inline constexpr std::size_t kMaxHeaderBytes = std::size_t{64} << 10;

// The answer's header block passed kMaxHeaderBytes, or one header line passed what the HTTP
// library takes: "the answer's headers are larger than 65536 bytes". The reading stopped
// there; waiting cannot make the headers shorter, so the request is not sent again.
class HeaderTooLarge : public hv::Error {
 public:
  HeaderTooLarge() : hv::Error("the answer's headers are larger than " + std::to_string(kMaxHeaderBytes) + " bytes") {}
  HV_ERROR_TYPE(HeaderTooLarge)
};

// The answer arrived whole, but the trailer lines after its body passed kMaxHeaderBytes: "the
// answer's trailers are larger than 65536 bytes". The reading stopped there and the request is
// not sent again; the answer is kept (its body, unless a sink took it), so that what a create
// handed out is not lost with it.
class TrailersTooLarge : public hv::Error {
 public:
  explicit TrailersTooLarge(std::shared_ptr<const ApiResponse> answer)
      : hv::Error("the answer's trailers are larger than " + std::to_string(kMaxHeaderBytes) + " bytes"),
        answer_(std::move(answer)) {}
  const ApiResponse& answer() const { return *answer_; }
  HV_ERROR_TYPE(TrailersTooLarge)

 private:
  std::shared_ptr<const ApiResponse> answer_;
};

// read_body_json within `max_values` JSON values, their count into `values_read` when given, of
// the objects `filter` names only the members it keeps. Throws hv::core::JsonError
// (hv::core::JsonRefused for a rule or limit).
hv::core::Json read_body_json_within(std::string_view body, std::size_t max_values,
                                     std::size_t* values_read = nullptr, const hv::core::JsonFilter& filter = {});

// The error of a successful answer whose body the JSON reader refused (`error` is what it
// threw): "the platform answered {status} with {content type} ({n} bytes), not JSON", or for
// JSON refused by a rule or limit "the platform answered {status} with JSON this client does not
// read: {what, e.g. more than 1,000,000 JSON values} at line L column C"; then "; " and
// `if_created` when that is given.
hv::Error unreadable_answer(const ApiResponse& response, const hv::Error& error, std::string_view if_created = {});
// Throws unreadable_answer.
[[noreturn]] void throw_unreadable_answer(const ApiResponse& response, const hv::Error& error,
                                          std::string_view if_created = {});

}  // namespace hv::cmd
