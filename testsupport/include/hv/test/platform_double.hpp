// The platform double: a real HTTP and HTTPS server on 127.0.0.1, started inside a test, that
// answers from a script and logs every request.
//
//   hv::test::PlatformDouble platform;
//   platform.on("GET", "/api/v1/me", hv::test::Answer::json({{"name", "ada"}}));
//   platform.on("GET", "/api/v1/hosts", {hv::test::Answer::empty(503).retry_after("2"),
//                                        hv::test::Answer::json({{"items", nlohmann::json::array()}})});
//   ... run the client against platform.https_url() with platform.pki().ca_cert ...
//   EXPECT_EQ(platform.requests("GET", "/api/v1/me").size(), 1u);
#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace hv::test {

using Json = nlohmann::json;
using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

// One scripted answer.
struct Answer {
  int status = 200;
  // Sent as given; a name may repeat. A "content-type" here replaces the default one.
  HeaderPairs headers;
  // Bytes as given (may be empty or not UTF-8).
  std::string body;
  // Send the header block (and `body`, when there is one, announced as 16 bytes longer), then
  // cut the connection: the client sees a transport failure while it reads the body.
  bool drop = false;
  // Trailer lines sent after `body`, which goes as one chunk of a chunked answer.
  HeaderPairs trailers;
  // A body made while it is sent, in place of `body`: `head`, `unit` repeated `count` times,
  // then `tail`. Answers of many megabytes cost the double no memory.
  struct Repeated {
    std::string head;
    std::string unit;
    std::size_t count = 0;
    std::string tail;
    // When set, counts the bytes of the body handed to the connection: what a client that
    // stops reading early let through.
    std::shared_ptr<std::atomic<std::size_t>> sent;
  };
  std::optional<Repeated> repeated;

  // The compact JSON text with "content-type: application/json".
  static Answer json(const Json& body, int status = 200);
  static Answer text(std::string body, int status = 200,
                     std::string content_type = "text/plain; charset=utf-8");
  static Answer empty(int status);
  // An HTML page, as a proxy in front of the platform sends one.
  static Answer html(std::string body, int status);
  // An "application/problem+json" body; members left out when absent.
  static Answer problem(int status, std::optional<std::string> title,
                        std::optional<std::string> detail = std::nullopt,
                        std::optional<std::string> code = std::nullopt,
                        std::optional<Json> diagnostics = std::nullopt);
  // Cut after its header block and `head`.
  static Answer dropped(std::string head = "", int status = 200);
  // A JSON answer (200, "application/json") whose body is `head`, `count` times `unit`, `tail`.
  static Answer repeated_json(std::string head, std::string unit, std::size_t count, std::string tail);

  Answer& header(std::string name, std::string value) & {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
  }
  Answer&& header(std::string name, std::string value) && {
    return std::move(header(std::move(name), std::move(value)));
  }
  Answer&& retry_after(std::string value) && {
    return std::move(header("Retry-After", std::move(value)));
  }
};

struct LoggedRequest {
  // "http", "https", "untrusted" or "mtls": the listener that took the request.
  std::string listener;
  std::string method;
  // Path and query exactly as sent (not decoded).
  std::string target;
  // The target up to "?", and what follows it ("" when there is no query).
  std::string path;
  std::string query;
  // Names as sent. The server groups the headers by name (case-insensitive order of names);
  // the values of one name keep the order in which they were sent. A header sent with an
  // empty value does not show here (the server drops it).
  HeaderPairs headers;
  std::string body;
  // The common name of the client certificate (mtls listener only).
  std::optional<std::string> client_cert_cn;

  // The first value of the header `name` (any case).
  std::optional<std::string> header(std::string_view name) const;
  // Every value of the header `name` (any case), in the order sent.
  std::vector<std::string> header_values(std::string_view name) const;
  // The body read as JSON (throws nlohmann's error when it is not JSON).
  Json json() const;
};

// A private CA and certificates made once per test process in a temporary directory.
struct TestPki {
  std::filesystem::path dir;
  // The test CA; the server certificate of https and mtls is issued by it.
  std::filesystem::path ca_cert;
  std::filesystem::path server_cert, server_key;
  // A CA that nothing trusts, and the server certificate of the untrusted listener.
  std::filesystem::path unknown_ca_cert;
  std::filesystem::path untrusted_server_cert, untrusted_server_key;
  // A client certificate issued by the test CA, common name "test-agent".
  std::filesystem::path client_cert, client_key;
  // A client certificate issued by the unknown CA, common name "stranger".
  std::filesystem::path stranger_cert, stranger_key;

  static const TestPki& get();
};

class PlatformDouble {
 public:
  using Handler = std::function<Answer(const LoggedRequest&)>;

  // Starts the plain HTTP listener on an ephemeral port of 127.0.0.1; each HTTPS listener
  // starts when its URL is first asked for. Not thread-safe for URL calls; the scripting,
  // the log and the answering are.
  PlatformDouble();
  ~PlatformDouble();
  PlatformDouble(const PlatformDouble&) = delete;
  PlatformDouble& operator=(const PlatformDouble&) = delete;

  // Base URLs without a trailing slash.
  std::string http_url() const;
  // HTTPS with a certificate for 127.0.0.1 and localhost from the test CA.
  std::string https_url() const;
  // HTTPS with a certificate from the unknown CA.
  std::string untrusted_url() const;
  // HTTPS that requires a client certificate issued by the test CA (for /agent/v1/...).
  std::string mtls_url() const;
  const TestPki& pki() const { return TestPki::get(); }

  // Answers `method target` with the answers in order; the last one repeats. A target with a
  // "?" matches that exact path and query; one without matches the path with any query,
  // unless an exact script matches first. A later script for the same key replaces the
  // earlier one. Unscripted requests get a 404 problem answer.
  PlatformDouble& on(std::string method, std::string target, std::vector<Answer> answers);
  PlatformDouble& on(std::string method, std::string target, Answer answer);
  PlatformDouble& on(std::string method, std::string target, Handler handler);
  // Answers every request that no script matches (in place of the 404 problem answer).
  PlatformDouble& otherwise(Handler handler);

  // A list endpoint: page i holds item_pages[i] (a null there: a page without "items"); the
  // first page answers {path}?limit=1000 (or &limit=1000 when the path has a query), the next
  // ones ...&cursor=page-2 and so on; the last page has "next_cursor" null and the members of
  // `last_page_extra`.
  PlatformDouble& pages(const std::string& path, const std::vector<Json>& item_pages,
                        const Json& last_page_extra = Json::object());
  // The same for a list asked without a page size: the first page answers {path} as it is,
  // the next ones {path}?cursor=page-2 (or &cursor=... when the path has a query).
  PlatformDouble& cursor_pages(const std::string& path, const std::vector<Json>& item_pages,
                               const Json& last_page_extra = Json::object());
  // A list that never ends: every GET of `path` (any query) answers `items_per_page` items
  // and a cursor never sent before.
  PlatformDouble& endless_pages(const std::string& path, std::size_t items_per_page);
  // A list of `count` items made as each page is asked for, none kept, so a test lists a
  // fleet of any size: every GET of `path` (any query) answers the page its "cursor" names
  // ("page-P"; the first page without one), page P holding the JSON texts `item` makes of the
  // numbers (P - 1) * per_page onwards, each page but the last with "next_cursor" "page-P+1".
  // With `fail_page` (counted from 1), that page answers a 500 problem ("page P failed").
  PlatformDouble& generated_pages(const std::string& path, std::size_t count, std::size_t per_page,
                                  std::function<std::string(std::size_t)> item,
                                  std::optional<std::size_t> fail_page = std::nullopt);

  // What a list's cursor names: the first item of the next page ("at-N"), or the number of the
  // next page at the request's own "limit" ("page-P": the items (P - 1) * limit onwards).
  enum class ListCursor { Offset, PageNumber };
  // A list of `count` items made as each page is asked for: every GET of `path` (any query)
  // answers "limit" items (`default_limit` without one) from where its "cursor" points, the
  // JSON texts `item` makes of their numbers, with the next page's cursor ("at-N" or "page-P")
  // or null after the last item.
  PlatformDouble& limited_pages(const std::string& path, std::size_t count,
                                std::function<std::string(std::size_t)> item, ListCursor cursor,
                                std::size_t default_limit = 1000);

  // GET /api/v1/operations/{id} answers the records in order; the last repeats.
  PlatformDouble& operation(const std::string& id, const std::vector<Json>& records);

  std::vector<LoggedRequest> requests() const;
  // The logged requests with this method whose target (or, for a target without "?", path)
  // matches.
  std::vector<LoggedRequest> requests(std::string_view method, std::string_view target) const;
  void clear_log();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace hv::test
