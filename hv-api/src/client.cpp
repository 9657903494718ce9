#include "hv/cmd/api/client.hpp"

#include <uuid/uuid.h>

#include <thread>

#include "hv/cmd/api/answer_limits.hpp"
#include "hv/cmd/api/shown_url.hpp"
#include "hv/cmd/context.hpp"
#include "hv/cmd/output/table.hpp"
#include "hv/core/byte_sink.hpp"
#include "hv/core/json_limits.hpp"
#include "hv/core/runtime.hpp"
#include "hv/core/shared_library.hpp"
#include "hv/core/text.hpp"

namespace hv::cmd {

using hv::core::Json;

ApiClient::ApiClient(std::shared_ptr<ApiTransport> transport,
                     std::shared_ptr<hv::core::Sleeper> sleeper)
    : transport_(std::move(transport)), sleeper_(std::move(sleeper)) {
  if (!sleeper_) sleeper_ = std::make_shared<hv::core::RealSleeper>();
}

std::optional<std::string> ApiClient::shown_server() const {
  std::optional<std::string> server = transport_->server();
  if (server) server = shown_url(*server);
  return server;
}

std::string ApiClient::new_idempotency_key() const {
  return key_source_ ? key_source_() : new_uuid_v4();
}

namespace {
namespace dl {

// libuuid is opened when the first key is made: only requests that change something need one.
// Measured (bench/start_devices.sh with LIBS=uuid, processor time, linked as usual over opened
// on first use): 1.00-1.10x on --version, --help, status and diff, median 1.06x (9 page faults).
hv::core::SharedLibrary& uuid_library() {
  static hv::core::SharedLibrary library({"libuuid.so.1"});
  return library;
}

HV_LAZY_FUNCTION(uuid_library(), uuid_generate_random)
HV_LAZY_FUNCTION(uuid_library(), uuid_unparse_lower)

}  // namespace dl
}  // namespace

std::string new_uuid_v4() {
  uuid_t id;
  dl::uuid_generate_random(id);
  char text[37];
  dl::uuid_unparse_lower(id, text);
  return std::string(text, 36);
}

namespace {

constexpr int kMaxSendsOnFailure = 3;
constexpr int kMaxSendsOn429 = 5;

// The request's cancel event as an interrupt that a pause can wait on.
class CancelWatch final : public hv::core::Interrupt {
 public:
  explicit CancelWatch(std::shared_ptr<hv::core::Event> event) : event_(std::move(event)) {}
  std::shared_ptr<hv::core::Event> event() override { return event_; }

 private:
  std::shared_ptr<hv::core::Event> event_;
};

[[noreturn]] void give_up(const ApiRequest& request) {
  throw hv::with_context(shown_request(http_method_name(request.method), "", request.path), RequestCancelled("given up"));
}

// The pause before a request is sent again. A request given up meanwhile (Ctrl-C during a
// wait) ends the pause at once and is not sent again.
void pause(const ApiClient& client, const ApiRequest& request, std::chrono::milliseconds d) {
  if (!request.cancel) {
    if (d.count() > 0) client.sleeper().sleep(d);
    return;
  }
  CancelWatch watch(request.cancel);
  if (watch.triggered()) give_up(request);
  if (d.count() > 0 && client.sleeper().sleep(d, &watch) == hv::core::SleepResult::Interrupted) give_up(request);
}

// Whether a failed send may succeed when sent again. A certificate that was not accepted stays
// so however long one waits, and so do an answer too large to read and a URL refused by its
// form; a request given up is not wanted any more; an I/O error is this machine's (a download's
// file that cannot be written), not the network's.
bool sending_again_may_help(const ApiRequest& request, const hv::Error& e) {
  if (!request.repeat_when_timed_out && e.find<AnswerTimedOut>() != nullptr) return false;
  return e.find<TlsVerificationError>() == nullptr && e.find<AnswerTooLarge>() == nullptr &&
         e.find<HeaderTooLarge>() == nullptr && e.find<TrailersTooLarge>() == nullptr &&
         e.find<RequestCancelled>() == nullptr && e.find<UrlRefused>() == nullptr && e.find<hv::IoError>() == nullptr;
}

}  // namespace

bool is_repeatable(const ApiRequest& request) {
  switch (request.method) {
    case HttpMethod::Get:
      return true;
    case HttpMethod::Post:
      // Creating a token returns its secret once; it is never sent twice.
      return !request.agent && !request.path.starts_with("/api/v1/tokens") &&
             !request.path.starts_with("/api/v1/enrollment-tokens");
    default:
      return false;
  }
}

std::chrono::milliseconds retry_after_wait(const ApiResponse& response) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  const auto value = find_header(response, "retry-after");
  if (!value || value->empty()) return seconds(1);
  std::string_view digits(*value);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return seconds(1);
  std::uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return seconds(1);
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (n > (UINT64_MAX - d) / 10) return seconds(1);
    n = n * 10 + d;
  }
  return seconds(std::min<std::uint64_t>(n, 10));
}

ApiResponse send_with_retries(const ApiClient& client, ApiRequest request) {
  // Every answer is read within the single answer's budget unless the request names its own.
  if (!request.max_body_bytes) request.max_body_bytes = kMaxJsonAnswerBytes;
  const bool repeatable = is_repeatable(request);
  if (repeatable && request.method == HttpMethod::Post) {
    const bool has_key = std::any_of(request.headers.begin(), request.headers.end(), [](const auto& h) {
      return header_name_equals(h.first, "idempotency-key");
    });
    if (!has_key) request.headers.emplace_back("idempotency-key", client.new_idempotency_key());
  }
  int sends = 0;
  for (;;) {
    ++sends;
    // A download sent again starts its file again.
    if (sends > 1 && request.body_sink != nullptr) request.body_sink->restart();
    ApiResponse response;
    try {
      response = client.transport().send(request);
    } catch (const ClientSetupError&) {
      throw;  // the same settings would fail again
    } catch (const hv::Error& e) {
      if (!repeatable || sends >= kMaxSendsOnFailure || !sending_again_may_help(request, e)) throw;
      pause(client, request, sends == 1 ? std::chrono::milliseconds(500) : std::chrono::milliseconds(1000));
      continue;
    }
    if (response.status == 503) {
      if (!repeatable || sends >= kMaxSendsOnFailure) return response;
      pause(client, request, retry_after_wait(response));
      continue;
    }
    if (response.status == 429) {
      if (sends >= kMaxSendsOn429) return response;
      pause(client, request, retry_after_wait(response));
      continue;
    }
    return response;
  }
}

bool is_success_status(const ApiResponse& response) {
  return response.status >= 200 && response.status <= 299;
}

namespace {

std::string size_text(const ApiResponse& response) {
  const std::size_t size = response.body.size() + response.sunk_bytes;
  return std::to_string(size) + (size == 1 ? " byte" : " bytes");
}

}  // namespace

std::string answer_content_type(const ApiResponse& response) {
  const auto value = find_header(response, "content-type");
  if (!value) return "no content type";
  std::string_view type = hv::core::trim_ascii_white_space(std::string_view(*value).substr(0, value->find(';')));
  if (type.empty()) return "no content type";
  return one_line_excerpt(type, kQuotedChars);
}

std::string answer_excerpt(const Json& answer) {
  // No more of the JSON text is written than the excerpt can show (a character takes at most
  // four bytes), whatever the answer's size.
  return one_line_excerpt(hv::core::compact_json_head(answer, 4 * kQuotedChars + 4), kQuotedChars);
}

std::string answer_text_excerpt(std::string_view text) { return one_line_excerpt(text, kQuotedChars); }

std::string answer_quoted(std::string_view text) {
  const TextHead head = text_head(text, kQuotedChars);
  return hv::core::quoted(head.text) + (head.cut ? "\u2026" : "");
}

namespace {

// The body of an error answer as JSON, read within the error answer's budgets: one cut short
// (by the transport, or longer than the budget) is the text it begins with, as any body that
// is not JSON.
Json error_body(const ApiResponse& response, bool& cut) {
  std::string_view text(response.body);
  cut = response.cut || text.size() > kMaxErrorAnswerBytes;
  if (cut) return hv::core::to_valid_utf8(text.substr(0, kMaxErrorAnswerBytes));
  try {
    return read_body_json_within(text, kMaxErrorAnswerValues);
  } catch (const hv::Error&) {
    return hv::core::to_valid_utf8(text);
  }
}

// "302 redirected to {Location}, which this client does not follow": where the answer points,
// so that a server URL that moved can be mended; shown by its structure, without its userinfo
// and naming the host it names (shown_location), its
// bytes, whatever they are, as any text of the platform is. "302 redirected without a Location, ..." when it names none. (A 304
// is no redirect: it says that a copy is still good.)
std::optional<std::string> redirect_message(const ApiResponse& response) {
  if (response.status < 300 || response.status > 399 || response.status == 304) return std::nullopt;
  const std::string where = response.location && !response.location->empty()
                                ? "to " + answer_text_excerpt(shown_location(*response.location))
                                : std::string("without a Location");
  return std::to_string(response.status) + " redirected " + where + ", which this client does not follow";
}

}  // namespace

ApiError parse_api_error(const ApiResponse& response) {
  bool cut = false;
  Json body = error_body(response, cut);
  auto string_member = [&](const char* name) -> std::optional<std::string> {
    if (!body.is_object()) return std::nullopt;
    auto it = body.find(name);
    if (it == body.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  std::string code = string_member("code").value_or("");
  std::string title = string_member("title").value_or("HTTP " + std::to_string(response.status));
  std::optional<std::string> detail = string_member("detail");
  std::optional<std::string> message = redirect_message(response);
  if (!message && !detail && body.is_string() && !body.get_ref<const std::string&>().empty()) {
    // No problem details but a page or a text: one short line of it, and what it was, so
    // that a proxy's page of any size gives one line.
    const std::string size = cut ? "more than " + std::to_string(kMaxErrorAnswerBytes) + " bytes" : size_text(response);
    detail = one_line_excerpt(body.get_ref<const std::string&>(), kQuotedChars) + " (" +
             answer_content_type(response) + ", " + size + ")";
    message = std::to_string(response.status) + " " + *detail;
  }
  std::vector<hv::core::Diagnostic> diagnostics;
  if (body.is_object()) {
    auto it = body.find("diagnostics");
    if (it != body.end() && it->is_array()) {
      try {
        diagnostics = hv::core::deserialize_problem_diagnostics_seq(*it);
      } catch (const hv::Error&) {
        diagnostics.clear();
      }
    }
  }
  if (message) {
    return ApiError(std::move(*message), response.status, std::move(code), std::move(title), std::move(detail),
                    std::move(diagnostics), std::move(body));
  }
  return ApiError(response.status, std::move(code), std::move(title), std::move(detail), std::move(diagnostics),
                  std::move(body));
}

ApiResponse send_checked(const ApiClient& client, ApiRequest request) {
  ApiResponse response = send_with_retries(client, std::move(request));
  if (!is_success_status(response)) throw parse_api_error(response);
  return response;
}

namespace {

// "the platform answered {status} {what}", then "; " and `if_created` when that is given.
hv::Error answer_error(const ApiResponse& response, std::string_view what, std::string_view if_created) {
  std::string message = "the platform answered " + std::to_string(response.status) + " ";
  message += what;
  if (!if_created.empty()) {
    message += "; ";
    message += if_created;
  }
  return hv::Error(std::move(message));
}
[[noreturn]] void answered(const ApiResponse& response, std::string_view what, std::string_view if_created) {
  throw answer_error(response, what, if_created);
}

// "with {content type} ({n} bytes), not {expected}".
std::string shape_of(const ApiResponse& response, std::string_view expected) {
  return "with " + answer_content_type(response) + " (" + size_text(response) + "), not " + std::string(expected);
}

Json read_answer_json(const ApiResponse& response, std::string_view if_created) {
  try {
    return read_body_json(response.body);
  } catch (const hv::Error& e) {
    throw_unreadable_answer(response, e, if_created);
  }
}

}  // namespace

hv::Error unreadable_answer(const ApiResponse& response, const hv::Error& error, std::string_view if_created) {
  const auto* refused = dynamic_cast<const hv::core::JsonRefused*>(&error);
  if (refused == nullptr) return answer_error(response, shape_of(response, "JSON"), if_created);
  return answer_error(response,
                      "with JSON this client does not read: " + refused->refused() + " at line " +
                          std::to_string(refused->line()) + " column " + std::to_string(refused->column()),
                      if_created);
}

void throw_unreadable_answer(const ApiResponse& response, const hv::Error& error, std::string_view if_created) {
  throw unreadable_answer(response, error, if_created);
}

Json answer_json(const ApiResponse& response, std::string_view if_created) {
  if (response.body.empty()) return nullptr;
  return read_answer_json(response, if_created);
}

Json required_answer_json(const ApiResponse& response, std::string_view if_created) {
  return read_answer_json(response, if_created);
}

Json send_for_json(const ApiClient& client, ApiRequest request) {
  return answer_json(send_checked(client, std::move(request)));
}

const std::string& answer_secret(const ApiResponse& response, const Json& answer,
                                 std::initializer_list<std::string_view> members, std::string_view if_created) {
  if (answer.is_object()) {
    for (std::string_view name : members) {
      const auto it = answer.find(name);
      if (it != answer.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
        return it->get_ref<const std::string&>();
      }
    }
  }
  std::string what = response.body.empty() ? "with an empty body, no " : "with no ";
  bool first = true;
  for (std::string_view name : members) {
    if (!first) what += " or ";
    first = false;
    what += hv::core::json_string_text(name);
  }
  what += " string";
  answered(response, what, if_created);
}

CreateAnswer send_creating(const ApiClient& client, ApiRequest request, std::string_view if_created) {
  try {
    return {send_checked(client, std::move(request)), std::nullopt};
  } catch (const hv::Error& e) {
    // The answer is whole: what it handed out is known, and kept by the caller.
    if (const auto* trailers = e.find<TrailersTooLarge>()) {
      if (!is_success_status(trailers->answer())) throw parse_api_error(trailers->answer());
      return {trailers->answer(), e};
    }
    std::string text = e.full();
    if (const auto* lost = e.find<AnswerLost>()) {
      // Cut once the request went out: the platform may have acted on it.
      if (!text.starts_with(lost->request())) text = lost->request() + ": " + text;
    } else if (e.find<HeaderTooLarge>() == nullptr && e.find<AnswerTooLarge>() == nullptr) {
      throw;
    }
    // An answer came past what is read of one, or none came whole: what it said is not known.
    throw hv::Error(text + "; " + std::string(if_created));
  }
}

CreatedSecret api_post_creating_secret(const ApiClient& client, std::string_view path, Json body,
                                       std::string_view secret_member, std::string_view if_created) {
  CreateAnswer created =
      send_creating(client, with_json_body(ApiRequest::make(HttpMethod::Post, path), body), if_created);
  Json answer = answer_json(created.response, if_created);
  answer_secret(created.response, answer, {secret_member}, if_created);
  return {std::move(answer), std::move(created.refused)};
}

std::string started_id(const Json& answer, std::string_view what) {
  const Json& id = hv::core::json_member(answer, "id");
  if (!id.is_string() || id.get_ref<const std::string&>().empty()) {
    throw hv::Error("no " + std::string(what) + " id in " + answer_excerpt(answer));
  }
  return id.get<std::string>();
}

Json api_get(const ApiClient& client, std::string_view path) {
  return send_for_json(client, ApiRequest::make(HttpMethod::Get, path));
}

Json api_get_object(const ApiClient& client, std::string_view path) {
  const ApiResponse response = send_checked(client, ApiRequest::make(HttpMethod::Get, path));
  // An empty body (a 204) describes nothing either.
  Json answer = response.body.empty() ? Json() : read_answer_json(response, {});
  if (!answer.is_object()) answered(response, shape_of(response, "a JSON object"), {});
  return answer;
}

std::optional<Json> api_get_optional(const ApiClient& client, std::string_view path) {
  try {
    return api_get(client, path);
  } catch (const ApiError& e) {
    if (e.status() == 404) return std::nullopt;
    throw;
  }
}

namespace {

// Counts what reaches the download's own sink.
class CountingSink final : public hv::core::ByteSink {
 public:
  explicit CountingSink(hv::core::ByteSink& inner) : inner_(inner) {}
  void write(std::string_view piece) override {
    inner_.write(piece);
    count_ += piece.size();
  }
  void restart() override {
    inner_.restart();
    count_ = 0;
  }
  std::size_t count() const { return count_; }

 private:
  hv::core::ByteSink& inner_;
  std::size_t count_ = 0;
};

}  // namespace

std::size_t api_get_to(const ApiClient& client, std::string_view path, hv::core::ByteSink& sink, std::size_t max_bytes) {
  CountingSink counted(sink);
  ApiRequest request = ApiRequest::make(HttpMethod::Get, path);
  request.max_body_bytes = max_bytes;
  request.body_sink = &counted;
  send_checked(client, std::move(request));
  return counted.count();
}

namespace {
Json send_json_body(const ApiClient& client, HttpMethod method, std::string_view path, Json body) {
  return send_for_json(client, with_json_body(ApiRequest::make(method, path), body));
}
}  // namespace

Json api_post_json(const ApiClient& client, std::string_view path, Json body) {
  return send_json_body(client, HttpMethod::Post, path, std::move(body));
}
Json api_put_json(const ApiClient& client, std::string_view path, Json body) {
  return send_json_body(client, HttpMethod::Put, path, std::move(body));
}
Json api_patch_json(const ApiClient& client, std::string_view path, Json body) {
  return send_json_body(client, HttpMethod::Patch, path, std::move(body));
}
Json api_delete(const ApiClient& client, std::string_view path) {
  return send_for_json(client, ApiRequest::make(HttpMethod::Delete, path));
}

int run_result_exit_code(const Json& record) {
  if (record.is_object()) {
    auto it = record.find("result");
    if (it != record.end() && it->is_string() && it->get_ref<const std::string&>() == "passed") return 0;
  }
  return 3;
}

const ApiClient& client_of(const CommandContext& ctx) {
  if (!ctx.client) throw hv::Error("no API client");
  return *ctx.client;
}

}  // namespace hv::cmd
