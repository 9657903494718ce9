// The HTTP transport: turns an ApiRequest into one HTTP exchange and returns the answer,
// whatever its status.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "hv/cmd/api/request.hpp"
#include "hv/core/error.hpp"

namespace hv::cmd {

// Refuses a platform server URL that does not begin with "http://" or "https://" (exactly: the
// HTTP library would take one without a scheme for http) with "{source} must be an http(s) URL",
// `source` naming where the URL came from ("--server", "HALVORNCTL_SERVER", a context of the
// configuration file). Login and the transport both check a server with it.
void require_http_url(std::string_view server, std::string_view source);

// Opens the HTTP library and sets it up, as the first request would: a command that will send
// one can have it done on a thread of its own while it does other work first. Thread-safe;
// a failure is left for the first request to meet and report.
void prepare_http_library() noexcept;

// What the API client sends through. Implementations are shared and thread-safe.
class ApiTransport {
 public:
  virtual ~ApiTransport() = default;
  // The server URL the transport was built with, as requests use it; what is printed of it
  // goes through shown_url (ApiClient::shown_server).
  virtual std::optional<std::string> server() const = 0;
  // Sends one request and returns the answer of any status. Throws hv::Error when no
  // answer arrives.
  virtual ApiResponse send(const ApiRequest& request) = 0;
};

// The HTTP client could not be made from its settings (no server or no token, an unreadable CA
// file, or one that holds no certificate). Raised by the first request, it is not sent again,
// and the top level reports its cause as it stands, without the context a handler added around
// the request.
class ClientSetupError : public hv::Error {
 public:
  // `cause` is kept whole as the first cause (its type, an I/O error's number, its causes).
  explicit ClientSetupError(const hv::Error& cause) : hv::Error("the HTTP client cannot be made", cause) {}
  // What went wrong: the error this one was made from.
  const hv::Error& reason() const { return *cause(); }
  HV_ERROR_TYPE(ClientSetupError)
};

// The request was given up because its `cancel` event was set (Ctrl-C during a long wait).
// It is not sent again.
class RequestCancelled : public hv::Error {
 public:
  using hv::Error::Error;
  HV_ERROR_TYPE(RequestCancelled)
};

// The answer's body passed the most that the request or the transport allows to read; the
// reading stopped there. Waiting cannot make the answer shorter, so it is not sent again.
class AnswerTooLarge : public hv::Error {
 public:
  explicit AnswerTooLarge(std::size_t limit)
      : hv::Error("the answer is larger than " + std::to_string(limit) + " bytes"), limit_(limit) {}
  std::size_t limit() const { return limit_; }
  HV_ERROR_TYPE(AnswerTooLarge)

 private:
  std::size_t limit_;
};

// The request went out, but its answer did not arrive whole: the connection was cut, or the
// time ran out, before or while the answer was read. The platform may have acted on it.
// request() names it: "POST https://halvorn.example/api/v1/tokens".
class AnswerLost : public hv::Error {
 public:
  AnswerLost(std::string message, std::string request) : hv::Error(std::move(message)), request_(std::move(request)) {}
  const std::string& request() const { return request_; }
  HV_ERROR_TYPE(AnswerLost)

 private:
  std::string request_;
};

// The request's time limit ran out after the request went out, before its answer arrived whole.
// A listing asks such a page again with fewer items rather than the same page again.
class AnswerTimedOut : public AnswerLost {
 public:
  using AnswerLost::AnswerLost;
  HV_ERROR_TYPE(AnswerTimedOut)
};

// The URL cannot be sent by its form: a base URL holding a query or fragment, of a scheme other
// than http and https ("ftp://"), or one the HTTP library cannot read. Nothing is sent, and the
// request is not sent again.
class UrlRefused : public hv::Error {
 public:
  using hv::Error::Error;
  HV_ERROR_TYPE(UrlRefused)
};

// The server's certificate was not accepted: its issuer is not trusted, or it does not name
// the server. Waiting cannot change that, so the request is not sent again; the message is the
// HTTP library's, with "UnknownIssuer" as its cause when the issuer is not trusted.
class TlsVerificationError : public hv::Error {
 public:
  using hv::Error::Error;
  HV_ERROR_TYPE(TlsVerificationError)
};

inline constexpr std::string_view kUserAgent = "halvornctl/1.0.0-rc.10";
inline constexpr std::chrono::seconds kRequestTimeout{300};

// Settings of one HTTP client: trust, identity, user agent and the total timeout.
struct HttpClientSettings {
  std::string user_agent{kUserAgent};
  // From the start of connecting until the body has been read.
  std::chrono::milliseconds timeout{kRequestTimeout};
  // A PEM bundle standing in for the system's trusted roots; absent: the system store.
  // Tests use it to show that extra CA certificates add to the roots.
  std::optional<std::filesystem::path> system_roots;
  // Parsed extra roots and client identity (null when there are none).
  struct Tls;
  std::shared_ptr<const Tls> tls;
};

// Reads the CA bundle (every PEM certificate in it becomes an extra root, trusted beside
// the system's) and the client certificate and key. Throws hv::Error:
// "reading {}" (with the I/O error), "{} holds no PEM certificate",
// "the client certificate and key" (with the TLS library's error),
// "a client certificate needs both the certificate and the key".
HttpClientSettings http_client_builder(const std::optional<std::filesystem::path>& ca,
                                       const std::optional<std::filesystem::path>& certificate,
                                       const std::optional<std::filesystem::path>& key);

// The most of an answer's body held in memory, whatever the request allows (a download given
// to a sink is bounded by its request alone); none the platform sends comes near this.
inline constexpr std::size_t kMaxAnswerBytes = std::size_t{1} << 30;

class HttpTransport : public ApiTransport {
 public:
  struct Options {
    std::chrono::milliseconds timeout{kRequestTimeout};
    std::optional<std::filesystem::path> system_roots;
    // The largest answer body held in memory (kMaxAnswerBytes); a longer one fails the send.
    std::size_t max_body_bytes = kMaxAnswerBytes;
    // What the server URL is called when it is refused for its form: where it came from.
    std::string server_source = "the server URL";
  };

  // Every trailing "/" of the server is removed. Nothing is loaded or read here: the HTTP
  // library is opened, and the CA bundle read and checked (see http_client_builder), when the
  // first request is sent or prepare() is called, so a command that sends nothing never pays
  // for either.
  HttpTransport(std::optional<std::string> server, std::optional<std::string> token,
                std::optional<std::filesystem::path> ca_cert);
  HttpTransport(std::optional<std::string> server, std::optional<std::string> token,
                std::optional<std::filesystem::path> ca_cert, Options options);
  ~HttpTransport() override;

  // Makes the shared client now: opens the HTTP library and reads the CA bundle. Throws
  // ClientSetupError. Called once, later calls and sends reuse the client.
  void prepare();

  std::optional<std::string> server() const override { return server_; }
  const std::optional<std::string>& token() const { return token_; }
  const std::optional<std::filesystem::path>& ca_cert() const { return ca_cert_; }

  // The platform API gets "authorization: Bearer {token}" first; the agent API never does.
  // Header names must be HTTP tokens and values may not hold CR, LF or NUL. Paths are sent
  // as given (no dot-segment removal) and redirects are not followed. A server that does not
  // begin with "http://" or "https://" is refused before anything is sent, as login refuses it
  // ("{server_source} must be an http(s) URL", a ClientSetupError); a base URL holding a query
  // or fragment, of a scheme other than http and https, or that the HTTP library cannot read,
  // fails before anything is sent (UrlRefused), and so does a user name or password, in the base
  // URL or in the proxy variable the request goes through, that the HTTP library cannot send as
  // written (check_userinfo, naming `server_source`, "the agent URL" or the variable). Errors name the request as shown_request
  // does: the URL as shown_url shows it (a password in the server URL never appears), the path
  // cut to what a message quotes; the HTTP library's own text is shown through without_userinfo
  // (a proxy setting it quotes). An error answer (status outside 200-299) keeps
  // the first kMaxErrorAnswerBytes of its body, the reading stopping there (ApiResponse::cut);
  // a successful one goes to the request's body_sink when it has one. An answer whose body
  // passes max_body_bytes fails with "the answer is larger than {} bytes" (AnswerTooLarge; also
  // past the request's own max_body_bytes, the reading stops there) under the request's
  // context, one whose header block passes kMaxHeaderBytes with HeaderTooLarge, one whose
  // trailers do with TrailersTooLarge (answer_limits.hpp). A failure after the request went
  // out (a connection cut before or during the answer) is an AnswerLost; before the answer, it
  // names the request, while its body is read, it is the HTTP library's error alone. A request
  // whose `cancel` is set on the way is given up within about a second (RequestCancelled).
  // Every setting of the exchange is checked: one the HTTP library cannot make (libcurl older
  // than 7.85 cannot limit requests to http and https) refuses the request as a
  // ClientSetupError.
  ApiResponse send(const ApiRequest& request) override;

  struct Client;

 private:
  // Where a request goes: its base URL, the bearer token (platform API only) and the client.
  struct Route {
    std::string base;
    std::optional<std::string> bearer;
    std::shared_ptr<Client> client;
  };
  Route route_of(const ApiRequest& request);

  std::optional<std::string> server_;
  std::optional<std::string> token_;
  std::optional<std::filesystem::path> ca_cert_;
  Options options_;
  // The shared client, made on the first request (which opens libcurl, and reads and checks
  // the CA bundle). Throws ClientSetupError.
  std::shared_ptr<Client> shared_client();
  std::mutex client_mutex_;
  std::shared_ptr<Client> client_;
};

// The messages of a platform request without server or token.
inline constexpr std::string_view kNoServerMessage =
    "no server: run `halvornctl login --server URL`, or set HALVORNCTL_SERVER";
inline constexpr std::string_view kNoTokenMessage =
    "no API token: run `halvornctl login`, or set HALVORNCTL_TOKEN";

}  // namespace hv::cmd
