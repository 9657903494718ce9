#include "hv/cmd/api/client.hpp"

#include <uuid/uuid.h>

#include <thread>

#include "hv/cmd/context.hpp"
#include "hv/cmd/output/table.hpp"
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

std::string ApiClient::new_idempotency_key() const {
  return key_source_ ? key_source_() : new_uuid_v4();
}

namespace {
namespace dl {

// libuuid is opened when the first key is made: only requests that change something need one.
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

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

void pause(const ApiClient& client, std::chrono::milliseconds d) {
  if (d.count() > 0) client.sleeper().sleep(d);
}

}  // namespace

bool is_repeatable(const ApiRequest& request) {
  switch (request.method) {
    case HttpMethod::Get:
      return true;
    case HttpMethod::Post:
      // Creating a token returns its secret once; it is never sent twice.
      return !request.agent && !starts_with(request.path, "/api/v1/tokens") &&
             !starts_with(request.path, "/api/v1/enrollment-tokens");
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
    ApiResponse response;
    try {
      response = client.transport().send(request);
    } catch (const ClientSetupError&) {
      throw;  // the same settings would fail again
    } catch (const hv::Error& e) {
      // A certificate that was not accepted stays so however long one waits; a request given
      // up is not wanted any more.
      if (!repeatable || sends >= kMaxSendsOnFailure || e.find<TlsVerificationError>() != nullptr ||
          e.find<RequestCancelled>() != nullptr) {
        throw;
      }
      pause(client, sends == 1 ? std::chrono::milliseconds(500) : std::chrono::milliseconds(1000));
      continue;
    }
    if (response.status == 503) {
      if (!repeatable || sends >= kMaxSendsOnFailure) return response;
      pause(client, retry_after_wait(response));
      continue;
    }
    if (response.status == 429) {
      if (sends >= kMaxSendsOn429) return response;
      pause(client, retry_after_wait(response));
      continue;
    }
    return response;
  }
}

bool is_success_status(const ApiResponse& response) {
  return response.status >= 200 && response.status <= 299;
}

namespace {

// How much of a text an answer's message shows.
constexpr std::size_t kExcerptChars = 200;

std::string size_text(const ApiResponse& response) {
  return std::to_string(response.body.size()) + (response.body.size() == 1 ? " byte" : " bytes");
}

}  // namespace

std::string answer_content_type(const ApiResponse& response) {
  const auto value = find_header(response, "content-type");
  if (!value) return "no content type";
  std::string_view type = hv::core::trim_ascii_white_space(std::string_view(*value).substr(0, value->find(';')));
  if (type.empty()) return "no content type";
  return one_line_excerpt(type, kExcerptChars);
}

std::string answer_excerpt(const Json& answer) {
  return one_line_excerpt(hv::core::to_compact_json(answer), kExcerptChars);
}

ApiError parse_api_error(const ApiResponse& response) {
  Json body;
  try {
    body = read_body_json(response.body);
  } catch (const hv::Error&) {
    body = hv::core::to_valid_utf8(response.body);
  }
  auto string_member = [&](const char* name) -> std::optional<std::string> {
    if (!body.is_object()) return std::nullopt;
    auto it = body.find(name);
    if (it == body.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  std::string code = string_member("code").value_or("");
  std::string title = string_member("title").value_or("HTTP " + std::to_string(response.status));
  std::optional<std::string> detail = string_member("detail");
  if (!detail && body.is_string() && !body.get_ref<const std::string&>().empty()) {
    // No problem details but a page or a text: one short line of it, and what it was, so
    // that a proxy's page of any size gives one line.
    detail = one_line_excerpt(body.get_ref<const std::string&>(), kExcerptChars) + " (" +
             answer_content_type(response) + ", " + size_text(response) + ")";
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
  return ApiError(response.status, std::move(code), std::move(title), std::move(detail),
                  std::move(diagnostics), std::move(body));
}

ApiResponse send_checked(const ApiClient& client, ApiRequest request) {
  ApiResponse response = send_with_retries(client, std::move(request));
  if (!is_success_status(response)) throw parse_api_error(response);
  return response;
}

namespace {

Json read_answer_json(const ApiResponse& response, std::string_view if_created) {
  try {
    return read_body_json(response.body);
  } catch (const hv::Error&) {
    std::string message = "the platform answered " + std::to_string(response.status) + " with " +
                          answer_content_type(response) + " (" + size_text(response) + "), not JSON";
    if (!if_created.empty()) {
      message += "; ";
      message += if_created;
    }
    throw hv::Error(std::move(message));
  }
}

}  // namespace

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

Json api_post_creating_secret(const ApiClient& client, std::string_view path, Json body,
                              std::string_view if_created) {
  return answer_json(send_checked(client, with_json_body(ApiRequest::make(HttpMethod::Post, path), body)),
                     if_created);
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

std::optional<Json> api_get_optional(const ApiClient& client, std::string_view path) {
  try {
    return api_get(client, path);
  } catch (const ApiError& e) {
    if (e.status() == 404) return std::nullopt;
    throw;
  }
}

std::string api_get_bytes(const ApiClient& client, std::string_view path) {
  return send_checked(client, ApiRequest::make(HttpMethod::Get, path)).body;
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
