// The API client: sending with repetitions, error answers and JSON bodies.
#pragma once

#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "hv/cmd/api/answer_limits.hpp"
#include "hv/cmd/api/request.hpp"
#include "hv/cmd/api/transport.hpp"
#include "hv/cmd/api_error.hpp"
#include "hv/core/json.hpp"

namespace hv::core {
class ByteSink;
class Sleeper;
}

namespace hv::cmd {

struct CommandContext;

// A shared handle to one transport, with the sleeper that retry pauses and operation polls
// wait on (tests pass a fake one).
class ApiClient {
 public:
  explicit ApiClient(std::shared_ptr<ApiTransport> transport,
                     std::shared_ptr<hv::core::Sleeper> sleeper = nullptr);

  ApiTransport& transport() const { return *transport_; }
  // The server URL requests go to; never printed as it is (it may hold a password).
  std::optional<std::string> server() const { return transport_->server(); }
  // The server URL as every text shows it (shown_url): web links, messages.
  std::optional<std::string> shown_server() const;
  hv::core::Sleeper& sleeper() const { return *sleeper_; }

  // The source of idempotency keys; the default gives random version 4 UUIDs.
  void set_key_source(std::function<std::string()> source) { key_source_ = std::move(source); }
  std::string new_idempotency_key() const;

 private:
  std::shared_ptr<ApiTransport> transport_;
  std::shared_ptr<hv::core::Sleeper> sleeper_;
  std::function<std::string()> key_source_;
};

// The context's API client; a context without one (never so in a run) is an error.
const ApiClient& client_of(const CommandContext& ctx);

// A random version 4 UUID, hyphenated, lower case.
std::string new_uuid_v4();

// True when the request may be sent again after a transport error or a 503 (GET; POST
// except to the agent API and to the token endpoints).
bool is_repeatable(const ApiRequest& request);

// The wait a Retry-After header asks for: whole seconds ("+" allowed), at most 10 s;
// absent, empty or anything else is 1 s.
std::chrono::milliseconds retry_after_wait(const ApiResponse& response);

// Sends with repetitions: transport errors and 503 (repeatable requests, 3 sends in all),
// 429 (any request, 5 sends in all). Returns the last answer of any status; throws the
// transport's error. The answer is read within kMaxJsonAnswerBytes unless the request sets its
// own max_body_bytes (answer_limits.hpp), an error answer within its own budget. A URL refused
// by its form, an answer too large and a certificate refused are not sent again, nor is a
// request whose body sink failed on this machine (an I/O error); a request with a body sink
// sent again restarts it.
ApiResponse send_with_retries(const ApiClient& client, ApiRequest request);
// send_with_retries; an answer outside 200-299 is thrown as ApiError.
ApiResponse send_checked(const ApiClient& client, ApiRequest request);
// The answer of a request that may have created something. `refused`: the answer arrived whole,
// but what followed it was refused (its trailers: TrailersTooLarge). What it handed out is to
// be kept before the command fails with that error.
struct CreateAnswer {
  ApiResponse response;
  std::optional<hv::Error> refused;
};
// send_checked for a request that may create something (a token, an enrollment). Where the
// platform may have acted but what it answered is not known, the error adds "; " and
// `if_created`, as an answer that cannot be read does: an answer refused for the size of its
// headers or body, and one lost once the request went out (a connection cut, the time run out;
// the error then names the request: "POST {url}: {what happened}; {if_created}"). A successful
// answer that arrived whole before its trailers were refused is returned with `refused` set (an
// error answer so refused is thrown as the ApiError it is).
CreateAnswer send_creating(const ApiClient& client, ApiRequest request, std::string_view if_created);
// send_checked; the body as JSON (answer_json).
hv::core::Json send_for_json(const ApiClient& client, ApiRequest request);

// The body of a successful answer where JSON is expected: empty gives null. A body that is
// not JSON (a proxy's page, a cut answer) is never taken for success: it fails with "the
// platform answered {status} with {content type} ({n} bytes), not JSON", followed by "; " and
// `if_created` when that is given (what to do when the request may have created something).
hv::core::Json answer_json(const ApiResponse& response, std::string_view if_created = {});
// answer_json for an answer that must describe something (an upload's run, an enrollment): an
// empty body fails the same way.
hv::core::Json required_answer_json(const ApiResponse& response, std::string_view if_created = {});

// The media type of an answer's content type, without parameters ("text/html"), shown
// escaped; "no content type" when the answer has none.
std::string answer_content_type(const ApiResponse& response);

// The secret that the answer of a create hands out: the first of `members` that is a non-empty
// JSON string. A create never ends in success without it: an answer without one (an empty body,
// JSON without the member or with another value there) fails with "the platform answered
// {status} with no "{member}" string" ("with an empty body, no ..."; several members are joined
// with " or "), then "; " and `if_created` when that is given.
const std::string& answer_secret(const ApiResponse& response, const hv::core::Json& answer,
                                 std::initializer_list<std::string_view> members, std::string_view if_created);

// The answer of a create that hands out a secret, and `refused` as in CreateAnswer.
struct CreatedSecret {
  hv::core::Json answer;
  std::optional<hv::Error> refused;
};
// api_post_json for a request that creates an object whose secret only its answer carries (an
// API token, an enrollment token), sent as send_creating sends it: an answer that cannot be
// read, or that lacks the string `secret_member` (answer_secret), fails with `if_created` added,
// which says that the object may exist now and how to find and revoke it.
CreatedSecret api_post_creating_secret(const ApiClient& client, std::string_view path, hv::core::Json body,
                                       std::string_view secret_member, std::string_view if_created);

// The id of what the platform has just started (a run, a session, an operation): the
// answer's "id" when it is a non-empty string. Throws "no {what} id in {answer}" with the
// answer's compact JSON (at most 200 characters), so that nothing follows or shows a run "-".
std::string started_id(const hv::core::Json& answer, std::string_view what);

// The compact JSON of an answer as a message shows it: one line, at most 200 characters, "…"
// when it was cut. Every message that quotes an answer (or a value of one) quotes it through
// this, whatever the answer's size; the excerpt costs no more memory than it shows.
std::string answer_excerpt(const hv::core::Json& answer);
// The same for a text of an answer (a "detail", a header's value): one line, at most 200
// characters, controls escaped.
std::string answer_text_excerpt(std::string_view text);
// The same in the quoted form of messages (hv::core::quoted), "…" after the closing quote when
// the text was cut: for a name or id of an answer that a message names.
std::string answer_quoted(std::string_view text);

bool is_success_status(const ApiResponse& response);
// The error of an unsuccessful answer, its body read within the error answer's budgets
// (answer_limits.hpp). A body that is not problem details (a proxy's page, a long text, one
// cut at kMaxErrorAnswerBytes) gives the detail "{text} ({content type}, {n} bytes)" ("more
// than 1048576 bytes" when cut): at most the first 200 characters of the text, on one line; the
// error's body is what was read. A redirect (3xx but 304) says "{status} redirected to
// {location}, which this client does not follow", the Location without its userinfo
// (shown_url), its bytes shown as answer_text_excerpt shows a text ("redirected without a
// Location" when it has none).
ApiError parse_api_error(const ApiResponse& response);

hv::core::Json api_get(const ApiClient& client, std::string_view path);
// api_get for a detail view, whose answer must describe one object: an empty body (a 204), an
// array, a string or any other value fails with "the platform answered {status} with {content
// type} ({n} bytes), not a JSON object" ("..., not JSON" when it is not JSON at all).
hv::core::Json api_get_object(const ApiClient& client, std::string_view path);
// Absent when the answer is an ApiError with status 404.
std::optional<hv::core::Json> api_get_optional(const ApiClient& client, std::string_view path);
// Downloads `path`: the body of its successful answer goes to `sink` as it arrives, never held
// whole, within `max_bytes` ("the answer is larger than {max_bytes} bytes" past it; the reading
// stops there). Sent again as a GET is (the sink restarted); an error answer is thrown as
// ApiError. Returns the number of bytes the sink took.
std::size_t api_get_to(const ApiClient& client, std::string_view path, hv::core::ByteSink& sink,
                       std::size_t max_bytes = kMaxDownloadBytes);
hv::core::Json api_post_json(const ApiClient& client, std::string_view path, hv::core::Json body);
hv::core::Json api_put_json(const ApiClient& client, std::string_view path, hv::core::Json body);
hv::core::Json api_patch_json(const ApiClient& client, std::string_view path, hv::core::Json body);
hv::core::Json api_delete(const ApiClient& client, std::string_view path);

// 0 when the record's "result" is "passed", else 3.
int run_result_exit_code(const hv::core::Json& record);

}  // namespace hv::cmd
