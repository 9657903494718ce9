// One exchange with the platform: the request value, the response value, and the helpers
// that build paths, queries, headers and JSON bodies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hv/core/json.hpp"

namespace hv::core {
class ByteSink;
class Event;
}  // namespace hv::core

namespace hv::cmd {

enum class HttpMethod : std::uint8_t { Get, Post, Put, Patch, Delete };

// "GET", "POST", "PUT", "PATCH", "DELETE".
std::string_view http_method_name(HttpMethod method);

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Where an agent-API request goes, and with which client certificate.
struct AgentTarget {
  // Base URL of the agent API; absent means the transport's server.
  std::optional<std::string> url;
  // PEM files (certificate path, key path) presented in the TLS handshake.
  std::optional<std::pair<std::string, std::string>> client_identity;
};

struct ApiRequest {
  HttpMethod method = HttpMethod::Get;
  // Path and query, appended verbatim to the base URL ("/api/v1/..." or "/agent/v1/...").
  std::string path;
  // Sent in this order after the transport's own authorization header.
  HeaderList headers;
  std::optional<std::string> body;
  // Absent: the platform API with the API token. Present: the agent API.
  std::optional<AgentTarget> agent;
  // Once set, the request is given up: the transport stops the exchange, and a pause before
  // sending it again ends (a long wait that Ctrl-C ends).
  std::shared_ptr<hv::core::Event> cancel;
  // The most of the answer's body that is read (the transport's own limit applies as well to a
  // body held in memory); past it the reading stops and the send fails with AnswerTooLarge.
  std::optional<std::size_t> max_body_bytes;
  // Where the body of a successful answer (200-299) goes as it arrives, in place of
  // ApiResponse::body: a download, never held whole (borrowed; kMaxDownloadBytes when the
  // request sets no max_body_bytes). An error answer's body is read into ApiResponse::body as
  // ever. What the sink throws ends the exchange and is thrown as it is.
  hv::core::ByteSink* body_sink = nullptr;
  // Whether an answer whose time limit ran out (AnswerTimedOut) is asked again as it is; a
  // listing's page is asked again smaller instead.
  bool repeat_when_timed_out = true;

  ApiRequest() = default;
  ApiRequest(HttpMethod m, std::string p) : method(m), path(std::move(p)) {}

  static ApiRequest make(HttpMethod method, std::string_view path) {
    return ApiRequest(method, std::string(path));
  }

  // Appends (name, value); nothing is replaced or validated here.
  ApiRequest& header(std::string_view name, std::string_view value) & {
    headers.emplace_back(std::string(name), std::string(value));
    return *this;
  }
  ApiRequest&& header(std::string_view name, std::string_view value) && {
    return std::move(header(name, value));
  }
  ApiRequest& header_owned(std::string_view name, std::string&& value) & {
    headers.emplace_back(std::string(name), std::move(value));
    return *this;
  }
  ApiRequest&& header_owned(std::string_view name, std::string&& value) && {
    return std::move(header_owned(name, std::move(value)));
  }
};

struct ApiResponse {
  std::uint16_t status = 0;
  // Lower-case names, in arrival order; a value that is not visible ASCII (or tab) is "".
  HeaderList headers;
  std::string body;
  // The body is the beginning of a longer one: an error answer past kMaxErrorAnswerBytes
  // (answer_limits.hpp), whose reading stopped there.
  bool cut = false;
  // The "location" header's value as its bytes came (`headers` shows one that is not visible
  // ASCII as ""), for a redirect to name where it points; none when there is no such header.
  std::optional<std::string> location;
  // The bytes of a successful answer's body that the request's body_sink took (`body` is then
  // empty), so that a message can say how long the answer was.
  std::size_t sunk_bytes = 0;
};

// Sets the body to the compact JSON text of `value` (replacing any earlier body) and appends
// ("content-type", "application/json").
ApiRequest& with_json_body(ApiRequest& request, const hv::core::Json& value);
ApiRequest with_json_body(ApiRequest&& request, const hv::core::Json& value);

// Form encoding of one byte string: letters, digits and * - . _ stay, a space becomes "+",
// every other byte "%XX" (upper-case hex).
std::string form_encode(std::string_view text);

// One path segment: the form encoding with every "+" written as "%20". The segments "." and
// ".." become "%2E" and "%2E%2E", so no name can step out of its collection.
std::string encode_path_segment(std::string_view text);

// True when an id the platform answered would address something else once it stands in a
// path, even encoded ("." or "..", or holding "/", "?" or "#"): such an id is refused rather
// than sent.
bool reshapes_path(std::string_view id);

// The path, "?" and the pairs that have a value, form-encoded and joined by "&"; the path
// alone when no pair has a value.
std::string with_query(std::string_view path,
                       const std::vector<std::pair<std::string, std::optional<std::string>>>& pairs);

// The value of the first header whose name equals `name` without regard to ASCII case.
std::optional<std::string> find_header(const ApiResponse& response, std::string_view name);

// ASCII case-insensitive equality.
bool header_name_equals(std::string_view a, std::string_view b);

// Reads a whole body as exactly one JSON value (white space around it allowed, at most 128
// levels). Throws hv::core::JsonError.
hv::core::Json read_body_json(std::string_view body);

}  // namespace hv::cmd
