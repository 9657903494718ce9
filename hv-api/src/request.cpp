/*
 * Builds the parts of an API request (method name, JSON body, path segment, query string) and
 * reads the headers and body of an answer. Path segments and queries both go through form_encode,
 * whose output encode_path_segment then adapts to a path. Nothing here holds state between calls.
 */
#include "hv/cmd/api/request.hpp"

#include "hv/cmd/api/answer_limits.hpp"
#include "hv/core/form_urlencode.hpp"
#include "hv/core/json_limits.hpp"
#include "hv/core/text.hpp"

namespace hv::cmd {

std::string_view http_method_name(HttpMethod method) {
  switch (method) {
    case HttpMethod::Get: return "GET";
    case HttpMethod::Post: return "POST";
    case HttpMethod::Put: return "PUT";
    case HttpMethod::Patch: return "PATCH";
    case HttpMethod::Delete: return "DELETE";
  }
  return "GET";
}

ApiRequest& with_json_body(ApiRequest& request, const hv::core::Json& value) {
  request.body = hv::core::to_compact_json(value);
  request.headers.emplace_back("content-type", "application/json");
  return request;
}

ApiRequest with_json_body(ApiRequest&& request, const hv::core::Json& value) {
  // `request` has a name here, so this picks the overload above instead of calling itself.
  with_json_body(request, value);
  return std::move(request);
}

std::string form_encode(std::string_view text) { return hv::core::form_urlencode(text); }

bool reshapes_path(std::string_view id) {
  // Dots count only as the whole id: "..a" passes, while "a/b" would add a segment and "a?b" begin
  // a query.
  return id == "." || id == ".." || id.find_first_of("/?#") != std::string_view::npos;
}

std::string encode_path_segment(std::string_view text) {
  // A literal "." or ".." segment would let a name address another endpoint once a
  // server or proxy resolves dot segments.
  if (text == ".") return "%2E";
  if (text == "..") return "%2E%2E";
  std::string out;
  for (char ch : form_encode(text)) {
    // Form encoding writes a space as "+" and a plus as "%2B", so a "+" here was a space: "a b"
    // becomes "a%20b".
    if (ch == '+') {
      out += "%20";
    } else {
      out += ch;
    }
  }
  return out;
}

std::string with_query(std::string_view path,
                       const std::vector<std::pair<std::string, std::optional<std::string>>>& pairs) {
  std::string query;
  bool any = false;
  for (const auto& [name, value] : pairs) {
    // An absent value drops its pair, an empty one stays: a=1, b absent and c empty give
    // "?a=1&c=".
    if (!value) continue;
    if (any) query += '&';
    any = true;
    query += form_encode(name);
    query += '=';
    query += form_encode(*value);
  }
  std::string out(path);
  if (!any) return out;
  out += '?';
  out += query;
  return out;
}

bool header_name_equals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::optional<std::string> find_header(const ApiResponse& response, std::string_view name) {
  for (const auto& [n, v] : response.headers) {
    // The first match wins. An empty string still means the header came: the transport stores one
    // for a value outside visible ASCII.
    if (header_name_equals(n, name)) return v;
  }
  return std::nullopt;
}

hv::core::Json read_body_json(std::string_view body) { return read_body_json_within(body, kMaxAnswerValues); }

hv::core::Json read_body_json_within(std::string_view body, std::size_t max_values, std::size_t* values_read,
                                     const hv::core::JsonFilter& filter) {
  return hv::core::parse_json(body, max_values, filter, values_read);
}

}  // namespace hv::cmd
