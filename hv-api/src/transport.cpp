#include "hv/cmd/api/transport.hpp"

#include "hv/cmd/api/answer_limits.hpp"
#include "hv/cmd/api/shown_url.hpp"

// Calls go through the lazily opened library, not the type-checking macros.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#undef curl_easy_setopt
#undef curl_easy_getinfo
#undef curl_share_setopt
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <vector>

#include "hv/core/byte_sink.hpp"
#include "hv/core/io.hpp"
#include "hv/core/runtime.hpp"
#include "hv/core/error.hpp"
#include "hv/core/shared_library.hpp"
#include "hv/core/text.hpp"
#include "hv/core/url.hpp"

namespace hv::cmd {

// libcurl and OpenSSL are opened when the first request is made: most commands never send
// one, and loading them (with everything libcurl links) would slow every start.
// Measured (bench/start_devices.sh, processor time, linked as usual over opened on first use):
// libcurl 3.0-4.1x on --version, --help, status and diff; libssl 1.5-1.7x.
namespace {
namespace dl {

hv::core::SharedLibrary& curl_library() {
  static hv::core::SharedLibrary library({"libcurl.so.4"});
  return library;
}
hv::core::SharedLibrary& ssl_library() {
  static hv::core::SharedLibrary library({"libssl.so.3"});
  return library;
}
using hv::core::crypto_library;

HV_LAZY_FUNCTION(curl_library(), curl_global_init)
HV_LAZY_FUNCTION(curl_library(), curl_share_init)
HV_LAZY_FUNCTION(curl_library(), curl_share_setopt)
HV_LAZY_FUNCTION(curl_library(), curl_share_cleanup)
HV_LAZY_FUNCTION(curl_library(), curl_slist_free_all)
HV_LAZY_FUNCTION(curl_library(), curl_slist_append)
HV_LAZY_FUNCTION(curl_library(), curl_easy_cleanup)
HV_LAZY_FUNCTION(curl_library(), curl_easy_init)
HV_LAZY_FUNCTION(curl_library(), curl_easy_setopt)
HV_LAZY_FUNCTION(curl_library(), curl_easy_perform)
HV_LAZY_FUNCTION(curl_library(), curl_easy_getinfo)
HV_LAZY_FUNCTION(curl_library(), curl_easy_strerror)
HV_LAZY_FUNCTION(ssl_library(), SSL_CTX_get_cert_store)
HV_LAZY_FUNCTION(ssl_library(), SSL_CTX_use_certificate)
HV_LAZY_FUNCTION(ssl_library(), SSL_CTX_use_PrivateKey)
HV_LAZY_FUNCTION(ssl_library(), SSL_CTX_ctrl)
HV_LAZY_FUNCTION(crypto_library(), X509_free)
HV_LAZY_FUNCTION(crypto_library(), ERR_get_error)
HV_LAZY_FUNCTION(crypto_library(), ERR_error_string_n)
HV_LAZY_FUNCTION(crypto_library(), BIO_free)
HV_LAZY_FUNCTION(crypto_library(), BIO_new_mem_buf)
HV_LAZY_FUNCTION(crypto_library(), PEM_read_bio_X509_AUX)
HV_LAZY_FUNCTION(crypto_library(), ERR_peek_last_error)
HV_LAZY_FUNCTION(crypto_library(), ERR_clear_error)
HV_LAZY_FUNCTION(crypto_library(), PEM_read_bio_PrivateKey)
HV_LAZY_FUNCTION(crypto_library(), EVP_PKEY_free)
HV_LAZY_FUNCTION(crypto_library(), X509_check_private_key)
HV_LAZY_FUNCTION(crypto_library(), X509_STORE_add_cert)

}  // namespace dl
}  // namespace


struct HttpClientSettings::Tls {
  std::vector<std::shared_ptr<X509>> roots;
  std::shared_ptr<X509> certificate;
  std::vector<std::shared_ptr<X509>> chain;
  std::shared_ptr<EVP_PKEY> key;
};

namespace {

std::shared_ptr<X509> own(X509* x) { return std::shared_ptr<X509>(x, [](X509* p) { dl::X509_free(p); }); }

// The last queued OpenSSL error as text (the queue is cleared).
std::string openssl_error_text(std::string_view fallback) {
  unsigned long code = 0;
  unsigned long last = 0;
  while ((code = dl::ERR_get_error()) != 0) last = code;
  if (last == 0) return std::string(fallback);
  char buf[256];
  dl::ERR_error_string_n(last, buf, sizeof buf);
  return buf;
}

std::string read_for_tls(const std::filesystem::path& path) {
  try {
    return hv::core::read_file_bytes(path);
  } catch (const hv::Error& e) {
    throw hv::with_context("reading " + path.string(), e);
  }
}

struct BioDeleter {
  void operator()(BIO* b) const { dl::BIO_free(b); }
};
using BioPtr = std::unique_ptr<BIO, BioDeleter>;

BioPtr memory_bio(const std::string& text) {
  return BioPtr(dl::BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

// Every certificate block of a PEM text; other blocks are skipped. Throws the TLS
// library's message when a certificate block is malformed.
std::vector<std::shared_ptr<X509>> read_pem_certificates(const std::string& text) {
  std::vector<std::shared_ptr<X509>> out;
  dl::ERR_clear_error();
  BioPtr bio = memory_bio(text);
  for (;;) {
    X509* cert = dl::PEM_read_bio_X509_AUX(bio.get(), nullptr, nullptr, nullptr);
    if (cert == nullptr) {
      const unsigned long err = dl::ERR_peek_last_error();
      if (ERR_GET_LIB(err) == ERR_LIB_PEM && ERR_GET_REASON(err) == PEM_R_NO_START_LINE) {
        dl::ERR_clear_error();
        break;
      }
      throw hv::Error(openssl_error_text("malformed PEM text"));
    }
    out.push_back(own(cert));
  }
  return out;
}

}  // namespace

HttpClientSettings http_client_builder(const std::optional<std::filesystem::path>& ca,
                                       const std::optional<std::filesystem::path>& certificate,
                                       const std::optional<std::filesystem::path>& key) {
  HttpClientSettings settings;
  auto tls = std::make_shared<HttpClientSettings::Tls>();
  bool any = false;
  if (ca) {
    const std::string text = read_for_tls(*ca);
    const std::string no_cert = ca->string() + " holds no PEM certificate";
    try {
      tls->roots = read_pem_certificates(text);
    } catch (const hv::Error& e) {
      throw hv::with_context(no_cert, e);
    }
    if (tls->roots.empty()) throw hv::Error(no_cert);
    any = true;
  }
  if (certificate.has_value() != key.has_value()) {
    throw hv::Error("a client certificate needs both the certificate and the key");
  }
  if (certificate && key) {
    std::string pem = read_for_tls(*certificate);
    pem += '\n';
    pem += read_for_tls(*key);
    const char* what = "the client certificate and key";
    std::vector<std::shared_ptr<X509>> certs;
    try {
      certs = read_pem_certificates(pem);
    } catch (const hv::Error& e) {
      throw hv::with_context(what, e);
    }
    if (certs.empty()) throw hv::with_context(what, hv::Error("no certificate found"));
    dl::ERR_clear_error();
    BioPtr bio = memory_bio(pem);
    EVP_PKEY* pkey = dl::PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr);
    if (pkey == nullptr) {
      throw hv::with_context(what, hv::Error(openssl_error_text("no private key found")));
    }
    tls->key = std::shared_ptr<EVP_PKEY>(pkey, [](EVP_PKEY* p) { dl::EVP_PKEY_free(p); });
    if (dl::X509_check_private_key(certs.front().get(), pkey) != 1) {
      throw hv::with_context(
          what, hv::Error(openssl_error_text("the private key does not match the certificate")));
    }
    tls->certificate = certs.front();
    tls->chain.assign(certs.begin() + 1, certs.end());
    any = true;
  }
  if (any) settings.tls = std::move(tls);
  return settings;
}

namespace {

void init_http_library() {
  static std::once_flag once;
  std::call_once(once, [] { dl::curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

void prepare_http_library() noexcept {
  try {
    init_http_library();
  } catch (...) {
    // The first request opens it again, and says what is wrong.
  }
}

// One HTTP client: its settings and, for the shared client of a transport, the connection
// cache, DNS cache and TLS sessions that its requests share.
struct HttpTransport::Client {
  HttpClientSettings settings;
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  Client(HttpClientSettings s, bool shared) : settings(std::move(s)) {
    init_http_library();
    if (!shared) return;
    share = dl::curl_share_init();
    if (share == nullptr) throw hv::Error("cannot create the HTTP client");
    // Without its locks the shared caches would be used by several threads at once.
    const bool made = dl::curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Client::lock) == CURLSHE_OK &&
                      dl::curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Client::unlock) == CURLSHE_OK &&
                      dl::curl_share_setopt(share, CURLSHOPT_USERDATA, this) == CURLSHE_OK &&
                      dl::curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) == CURLSHE_OK &&
                      dl::curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK &&
                      dl::curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
    if (!made) {
      dl::curl_share_cleanup(share);
      share = nullptr;
      throw hv::Error("cannot create the HTTP client");
    }
  }
  ~Client() {
    if (share != nullptr) dl::curl_share_cleanup(share);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Client*>(user)->locks[static_cast<std::size_t>(data) % CURL_LOCK_DATA_LAST].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Client*>(user)->locks[static_cast<std::size_t>(data) % CURL_LOCK_DATA_LAST].unlock();
  }
};

namespace {

// Adds the extra roots to the store that the system's roots were loaded into, and the
// client identity when there is one.
CURLcode add_trust_and_identity(void* ssl_ctx, const HttpClientSettings::Tls* tls);

// A C callback of the library: nothing may be thrown through it.
CURLcode setup_ssl_context(CURL*, void* ssl_ctx, void* user) {
  try {
    return add_trust_and_identity(ssl_ctx, static_cast<const HttpClientSettings::Tls*>(user));
  } catch (...) {
    return CURLE_SSL_CERTPROBLEM;
  }
}

CURLcode add_trust_and_identity(void* ssl_ctx, const HttpClientSettings::Tls* tls) {
  auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
  X509_STORE* store = dl::SSL_CTX_get_cert_store(ctx);
  for (const auto& root : tls->roots) dl::X509_STORE_add_cert(store, root.get());
  if (tls->certificate) {
    if (dl::SSL_CTX_use_certificate(ctx, tls->certificate.get()) != 1) return CURLE_SSL_CERTPROBLEM;
    for (const auto& c : tls->chain) {
      if (dl::SSL_CTX_ctrl(ctx, SSL_CTRL_CHAIN_CERT, 1, c.get()) != 1) return CURLE_SSL_CERTPROBLEM;
    }
    if (dl::SSL_CTX_use_PrivateKey(ctx, tls->key.get()) != 1) return CURLE_SSL_CERTPROBLEM;
  }
  dl::ERR_clear_error();
  return CURLE_OK;
}

bool is_token_char(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Throws when HTTP cannot carry the header as one field.
void check_header(std::string_view name, std::string_view value) {
  if (name.empty()) throw hv::Error("empty header name");
  for (char c : name) {
    if (!is_token_char(static_cast<unsigned char>(c))) {
      throw hv::Error("invalid header name " + hv::core::quoted(name));
    }
  }
  if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
    throw hv::Error("the value of header " + std::string(name) +
                    " holds a carriage return, line feed or NUL");
  }
}

bool is_visible_ascii(std::string_view text) {
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (!(b == '\t' || (b >= 0x20 && b <= 0x7E))) return false;
  }
  return true;
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

struct Exchange {
  ApiResponse response;
  // Set to give the exchange up.
  const hv::core::Event* cancel = nullptr;
  // Where a successful answer's body goes, in place of response.body; what it threw.
  hv::core::ByteSink* sink = nullptr;
  std::exception_ptr sink_failure;
  // The bytes of a successful answer's body read so far.
  std::size_t body_bytes = 0;
  bool in_headers = false;
  bool final_status = false;
  // The header block of a final (not 1xx) answer has been read.
  bool got_response = false;
  std::size_t max_body_bytes = kMaxAnswerBytes;
  // The status of the answer whose header block is read, from its status line.
  unsigned status = 0;
  // The body passed max_body_bytes: the reading stopped there.
  bool too_large = false;
  // The bytes of header lines read so far, and whether they passed kMaxHeaderBytes; the same
  // for the trailer lines after the body.
  std::size_t header_bytes = 0;
  bool headers_too_large = false;
  std::size_t trailer_bytes = 0;
  bool trailers_too_large = false;
  // Why a callback stopped the exchange; it then returns 0, which makes the library end it.
  std::optional<std::string> failure;
};

// What a callback returns to end the transfer: anything but the byte count it was given.
size_t stop_transfer(size_t n) { return n == 0 ? 1 : 0; }

// The library's callbacks are C functions: nothing may be thrown through them. A failure
// (the memory running out, say) is kept in the exchange and ends it instead.
template <class Body>
size_t guarded(Exchange* ex, size_t n, Body&& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    if (!ex->failure) ex->failure = e.what();
  } catch (...) {
    if (!ex->failure) ex->failure = "unknown error";
  }
  return stop_transfer(n);
}

size_t read_header_line(Exchange* ex, char* data, size_t n);

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const size_t n = size * count;
  return guarded(ex, n, [&] { return read_header_line(ex, data, n); });
}

// (The library itself refuses a header line beyond 100 KB, and reports that as running out of
// memory: see perform.)
size_t read_header_line(Exchange* ex, char* data, size_t n) {
  if (ex->got_response && !ex->in_headers) {
    // Trailer lines: the body has arrived whole. They are not read, only bounded.
    ex->trailer_bytes += n;
    if (ex->trailer_bytes <= kMaxHeaderBytes) return n;
    ex->trailers_too_large = true;
    return stop_transfer(n);
  }
  // Every answer's header block counts, the interim (1xx) ones as well.
  ex->header_bytes += n;
  if (ex->header_bytes > kMaxHeaderBytes) {
    ex->headers_too_large = true;
    return stop_transfer(n);
  }
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    ex->response.headers.clear();
    ex->response.location.reset();
    ex->in_headers = true;
    const auto sp = line.find(' ');
    ex->final_status = sp == std::string_view::npos || line.substr(sp + 1, 1) != "1";
    ex->status = 0;
    const std::string_view code = sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1, 3);
    for (const char c : code) {
      if (c < '0' || c > '9') break;
      ex->status = ex->status * 10 + static_cast<unsigned>(c - '0');
    }
    return n;
  }
  if (!ex->in_headers) return n;
  if (line.empty()) {
    ex->in_headers = false;
    if (ex->final_status) ex->got_response = true;
    return n;
  }
  auto& headers = ex->response.headers;
  if ((line.front() == ' ' || line.front() == '\t') && !headers.empty()) {
    // An obsolete folded continuation of the previous value.
    auto& value = headers.back().second;
    if (!value.empty()) value += ' ';
    value += trim_ows(line);
    if (!is_visible_ascii(value)) value.clear();
    return n;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  std::string name(line.substr(0, colon));
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const std::string_view value = trim_ows(line.substr(colon + 1));
  if (name == "location" && !ex->response.location) ex->response.location = std::string(value);
  headers.emplace_back(std::move(name), is_visible_ascii(value) ? std::string(value) : std::string());
  return n;
}

// A piece of a successful answer's body: to the sink, or held.
size_t take_success_body(Exchange* ex, char* data, size_t n) {
  if (n > ex->max_body_bytes - ex->body_bytes) {
    ex->too_large = true;
    // A sink takes what fits of the piece: a listing reads the beginning of a page refused for
    // its size.
    const std::size_t room = ex->max_body_bytes - ex->body_bytes;
    if (ex->sink != nullptr && room > 0) {
      try {
        ex->sink->write(std::string_view(data, room));
      } catch (...) {
        ex->sink_failure = std::current_exception();
      }
    }
    return stop_transfer(n);
  }
  ex->body_bytes += n;
  if (ex->sink == nullptr) {
    ex->response.body.append(data, n);
    return n;
  }
  try {
    ex->sink->write(std::string_view(data, n));
  } catch (...) {
    // Thrown as it is once the exchange has ended (a full disk names its file).
    ex->sink_failure = std::current_exception();
    return stop_transfer(n);
  }
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const size_t n = size * count;
  return guarded(ex, n, [&]() -> size_t {
    if (ex->status >= 200 && ex->status <= 299) return take_success_body(ex, data, n);
    const std::size_t room = std::min(ex->max_body_bytes, kMaxErrorAnswerBytes) - ex->response.body.size();
    if (n > room) {
      // An error answer keeps what fits of its text: its status and beginning tell what went
      // wrong, the rest is not read.
      ex->response.body.append(data, room);
      ex->response.cut = true;
      return stop_transfer(n);
    }
    ex->response.body.append(data, n);
    return n;
  });
}

// Called about once a second while the exchange waits, more often while data flows: a
// nonzero answer ends the exchange.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* ex = static_cast<const Exchange*>(user);
  return ex->cancel != nullptr && ex->cancel->is_set() ? 1 : 0;
}

struct SlistDeleter {
  void operator()(curl_slist* l) const { dl::curl_slist_free_all(l); }
};
struct EasyDeleter {
  void operator()(CURL* c) const { dl::curl_easy_cleanup(c); }
};

bool is_unknown_issuer(long verify_result) {
  return verify_result == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY ||
         verify_result == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT ||
         verify_result == X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT ||
         verify_result == X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN ||
         verify_result == X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE;
}

// Throws `error`, under `context` when there is one.
template <class E>
[[noreturn]] void throw_under(const std::string* context, const E& error) {
  if (context != nullptr) throw hv::with_context(*context, error);
  throw error;
}

// Whether any of the request went out: from then on, the platform may act on it.
bool request_went_out(CURL* curl) {
  long sent = 0;
  return dl::curl_easy_getinfo(curl, CURLINFO_REQUEST_SIZE, &sent) == CURLE_OK && sent > 0;
}

// The proxy settings the HTTP library takes from the environment (it is given none of its own,
// and reads the lower-case names, and for https the upper-case ones too): a message of its may
// quote one whole, a password in it included (one it cannot read: "Unsupported proxy syntax in
// '{setting}'").
std::vector<std::string> proxy_settings() {
  std::vector<std::string> out;
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') out.emplace_back(value);
  }
  return out;
}

// The HTTP library's description of a failed exchange, every URL in it (a proxy's, a
// redirect's) shown without its userinfo.
std::string library_text(const char* errbuf, CURLcode code) {
  return without_userinfo(errbuf[0] != '\0' ? std::string_view(errbuf) : std::string_view(dl::curl_easy_strerror(code)),
                          proxy_settings());
}

// Throws the HTTP library's description of a failed exchange, under `context` when there is
// one. A failure once the request went out is an AnswerLost naming `request`. A server
// certificate that is not accepted is a TlsVerificationError; one from an untrusted issuer is
// named "UnknownIssuer".
[[noreturn]] void throw_library_error(CURL* curl, CURLcode code, const char* errbuf, const std::string& request,
                                      const std::string* context) {
  std::string text = library_text(errbuf, code);
  if (code != CURLE_PEER_FAILED_VERIFICATION) {
    if (request_went_out(curl)) {
      if (code == CURLE_OPERATION_TIMEDOUT) throw_under(context, AnswerTimedOut(std::move(text), request));
      throw_under(context, AnswerLost(std::move(text), request));
    }
    throw_under(context, hv::Error(text));
  }
  long verify = 0;
  dl::curl_easy_getinfo(curl, CURLINFO_SSL_VERIFYRESULT, &verify);
  if (is_unknown_issuer(verify)) {
    throw_under(context, TlsVerificationError(text, hv::Error("invalid peer certificate: UnknownIssuer")));
  }
  throw_under(context, TlsVerificationError(text));
}

// The proxy variable the HTTP library takes for a request to `base`, by its own order
// ("{scheme}_proxy", for https "HTTPS_PROXY" too, then "all_proxy" and "ALL_PROXY"), with its
// name; none when none is set or no_proxy (NO_PROXY) names the host, or "*".
std::optional<std::pair<std::string, std::string>> proxy_for(const std::string& base) {
  auto get = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
  };
  const std::optional<hv::core::ParsedUrl> url = hv::core::parse_url(base);
  const std::string host = url && url->host ? *url->host : std::string();
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    const std::optional<std::string> list = get(name);
    if (!list) continue;
    std::string_view rest(*list);
    while (!rest.empty()) {
      const std::size_t comma = rest.find(',');
      std::string_view entry = hv::core::trim_white_space(rest.substr(0, comma));
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      while (entry.starts_with('.')) entry.remove_prefix(1);
      if (entry == "*") return std::nullopt;
      if (entry.empty() || host.size() < entry.size()) continue;
      if (hv::core::ascii_lower(host.substr(host.size() - entry.size())) == hv::core::ascii_lower(entry) &&
          (host.size() == entry.size() || host[host.size() - entry.size() - 1] == '.')) {
        return std::nullopt;
      }
    }
    break;
  }
  const bool https = base.starts_with("https://");
  std::vector<const char*> names = {https ? "https_proxy" : "http_proxy"};
  if (https) names.push_back("HTTPS_PROXY");
  names.push_back("all_proxy");
  names.push_back("ALL_PROXY");
  for (const char* name : names) {
    if (std::optional<std::string> value = get(name)) return std::make_pair(std::string(name), std::move(*value));
  }
  return std::nullopt;
}

// Refused before anything is sent: a base URL holding a query or fragment (the path would land
// inside it), and a user name or password, in it or in the proxy the request goes through, that
// the HTTP library cannot send as written. (One of a scheme other than http and https, or one
// the HTTP library cannot read, is refused by the library before it connects: see perform. A
// server without a scheme is refused before: see route_of.)
void check_url_form(const std::string& base, std::string_view source, const std::string& context) {
  try {
    check_userinfo(base, source);
    if (const auto proxy = proxy_for(base)) check_userinfo(proxy->second, proxy->first);
  } catch (const UrlRefused& e) {
    throw hv::with_context(context, e);
  }
  if (base.find_first_of("?#") != std::string::npos) {
    throw hv::with_context(context, UrlRefused(shown_url(base) + " holds a query or fragment (\"?\" or \"#\"), so it "
                                                      "cannot begin a request's URL"));
  }
}

std::string without_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

void require_http_url(std::string_view server, std::string_view source) {
  if (server.starts_with("https://") || server.starts_with("http://")) return;
  throw hv::Error(std::string(source) + " must be an http(s) URL");
}

HttpTransport::HttpTransport(std::optional<std::string> server, std::optional<std::string> token,
                             std::optional<std::filesystem::path> ca_cert)
    : HttpTransport(std::move(server), std::move(token), std::move(ca_cert), Options{}) {}

HttpTransport::HttpTransport(std::optional<std::string> server, std::optional<std::string> token,
                             std::optional<std::filesystem::path> ca_cert, Options options)
    : token_(std::move(token)), ca_cert_(std::move(ca_cert)), options_(std::move(options)) {
  if (server) server_ = without_trailing_slashes(std::move(*server));
}

void HttpTransport::prepare() { shared_client(); }

std::shared_ptr<HttpTransport::Client> HttpTransport::shared_client() {
  std::lock_guard<std::mutex> lock(client_mutex_);
  if (!client_) {
    HttpClientSettings settings;
    try {
      settings = http_client_builder(ca_cert_, std::nullopt, std::nullopt);
    } catch (const ClientSetupError&) {
      throw;
    } catch (const hv::Error& e) {
      throw ClientSetupError(e);
    }
    settings.timeout = options_.timeout;
    settings.system_roots = options_.system_roots;
    try {
      // Opening libcurl fails here too: a set-up failure, never retried.
      client_ = std::make_shared<Client>(std::move(settings), true);
    } catch (const hv::Error& e) {
      throw ClientSetupError(e);
    }
  }
  return client_;
}

HttpTransport::~HttpTransport() = default;

HttpTransport::Route HttpTransport::route_of(const ApiRequest& request) {
  if (!request.agent) {
    if (!server_) throw ClientSetupError(hv::Error(std::string(kNoServerMessage)));
    if (!token_) throw ClientSetupError(hv::Error(std::string(kNoTokenMessage)));
    try {
      require_http_url(*server_, options_.server_source);
    } catch (const hv::Error& e) {
      throw ClientSetupError(e);
    }
    return {*server_, *token_, shared_client()};
  }
  const auto& url = request.agent->url ? request.agent->url : server_;
  if (!url) throw hv::Error("no agent URL");
  Route route{without_trailing_slashes(*url), std::nullopt, nullptr};
  if (const auto& identity = request.agent->client_identity) {
    // A bad CA bundle is reported as for every other request.
    if (ca_cert_) shared_client();
    HttpClientSettings settings = http_client_builder(ca_cert_, std::filesystem::path(identity->first),
                                                      std::filesystem::path(identity->second));
    settings.timeout = options_.timeout;
    settings.system_roots = options_.system_roots;
    route.client = std::make_shared<Client>(std::move(settings), false);
  } else {
    route.client = shared_client();
  }
  return route;
}

namespace {

using HeaderLines = std::unique_ptr<curl_slist, SlistDeleter>;

// The request's header lines: the bearer token first, then the request's own, with the
// headers the library would add on its own and that the request does not ask for blanked.
HeaderLines header_lines(const std::optional<std::string>& bearer, const HeaderList& headers,
                         const std::string& context) {
  HeaderLines lines;
  auto add_line = [&](const std::string& line) {
    curl_slist* next = dl::curl_slist_append(lines.get(), line.c_str());
    if (next == nullptr) throw hv::with_context(context, hv::Error("out of memory"));
    lines.release();
    lines.reset(next);
  };
  bool has_content_type = false;
  try {
    add_line("Expect:");
    if (bearer) {
      const std::string value = "Bearer " + *bearer;
      check_header("authorization", value);
      add_line("authorization: " + value);
    }
    for (const auto& [name, value] : headers) {
      check_header(name, value);
      if (header_name_equals(name, "content-type")) has_content_type = true;
      // "Name;" is how the library sends a header with an empty value.
      add_line(value.empty() ? name + ";" : name + ": " + value);
    }
  } catch (const hv::Error& e) {
    throw hv::with_context(context, e);
  }
  if (!has_content_type) add_line("Content-Type:");
  return lines;
}

// Sets one option of an exchange. A setting the library cannot make refuses the request: it
// would go out otherwise than asked (to another protocol, after a redirect, trusting other
// roots, without its headers or its limits).
[[noreturn]] void refuse_setting(std::string_view what, CURLcode code) {
  throw ClientSetupError(
      hv::Error("the HTTP library cannot " + std::string(what), hv::Error(dl::curl_easy_strerror(code))));
}

template <class T>
void set_option(CURL* h, CURLoption option, T value, std::string_view what) {
  const CURLcode code = dl::curl_easy_setopt(h, option, value);
  if (code == CURLE_OK) return;
  if (option == CURLOPT_PROTOCOLS_STR && code == CURLE_UNKNOWN_OPTION) {
    throw ClientSetupError(hv::Error("the HTTP library cannot limit requests to http and https (libcurl 7.85 or "
                                     "later is needed)"));
  }
  refuse_setting(what, code);
}

// What the exchange holds on to while it runs; it outlives the transfer.
struct ExchangeData {
  const HttpClientSettings& settings;
  CURLSH* share;
  const std::string& url;
  curl_slist* headers;
  const std::string& method;
  const std::optional<std::string>& body;
  bool plain_get;
  std::string system_roots;
};

void configure(CURL* h, const ExchangeData& d, Exchange& exchange, char* errbuf) {
  set_option(h, CURLOPT_ERRORBUFFER, errbuf, "keep its error text");
  set_option(h, CURLOPT_URL, d.url.c_str(), "take the request's URL");
  set_option(h, CURLOPT_PROTOCOLS_STR, "http,https", "limit requests to http and https");
  set_option(h, CURLOPT_PATH_AS_IS, 1L, "send the path as given");
  set_option(h, CURLOPT_FOLLOWLOCATION, 0L, "leave redirects unfollowed");
  set_option(h, CURLOPT_NOSIGNAL, 1L, "work without signals");
  set_option(h, CURLOPT_USERAGENT, d.settings.user_agent.c_str(), "set the user agent");
  set_option(h, CURLOPT_TIMEOUT_MS, static_cast<long>(d.settings.timeout.count()), "set the request's time limit");
  set_option(h, CURLOPT_HTTPHEADER, d.headers, "set the request's headers");
  set_option(h, CURLOPT_HEADERFUNCTION, &on_header, "read the answer's headers");
  set_option(h, CURLOPT_HEADERDATA, &exchange, "read the answer's headers");
  set_option(h, CURLOPT_WRITEFUNCTION, &on_body, "read the answer");
  set_option(h, CURLOPT_WRITEDATA, &exchange, "read the answer");
  if (exchange.cancel != nullptr) {
    set_option(h, CURLOPT_XFERINFOFUNCTION, &on_progress, "let the request be given up");
    set_option(h, CURLOPT_XFERINFODATA, &exchange, "let the request be given up");
    set_option(h, CURLOPT_NOPROGRESS, 0L, "let the request be given up");
  }
  if (d.share != nullptr) set_option(h, CURLOPT_SHARE, d.share, "share its connections");
  if (d.settings.system_roots) set_option(h, CURLOPT_CAINFO, d.system_roots.c_str(), "take the trusted roots");
  if (d.settings.tls) {
    // The extra roots go into a store of this connection alone, never a cached one; a
    // library without that cache (before 7.87) does not know the option and has none.
    const CURLcode code = dl::curl_easy_setopt(h, CURLOPT_CA_CACHE_TIMEOUT, 0L);
    if (code != CURLE_OK && code != CURLE_UNKNOWN_OPTION) refuse_setting("keep the extra roots out of its cache", code);
    set_option(h, CURLOPT_SSL_CTX_FUNCTION, &setup_ssl_context, "add the extra roots");
    set_option(h, CURLOPT_SSL_CTX_DATA, const_cast<HttpClientSettings::Tls*>(d.settings.tls.get()),
               "add the extra roots");
  }
  if (d.plain_get) {
    set_option(h, CURLOPT_HTTPGET, 1L, "send a GET");
  } else {
    // Every other request states its length, 0 without a body; the body is sent from where it
    // is, never copied.
    const std::size_t length = d.body ? d.body->size() : 0;
    set_option(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(length), "state the body's length");
    set_option(h, CURLOPT_POSTFIELDS, d.body ? d.body->data() : "", "send the body");
    set_option(h, CURLOPT_CUSTOMREQUEST, d.method.c_str(), "set the method");
  }
}

// Runs the configured exchange and returns the answer of any status.
ApiResponse perform(CURL* h, Exchange& exchange, const char* errbuf, const std::string& context) {
  const CURLcode code = dl::curl_easy_perform(h);
  if (exchange.sink_failure) std::rethrow_exception(exchange.sink_failure);
  if (exchange.too_large) throw hv::with_context(context, AnswerTooLarge(exchange.max_body_bytes));
  if (exchange.trailers_too_large) {
    exchange.response.status = static_cast<std::uint16_t>(exchange.status);
    throw hv::with_context(context, TrailersTooLarge(std::make_shared<const ApiResponse>(std::move(exchange.response))));
  }
  // The library reports a header line it will not take as running out of memory; before the
  // end of the header block, that is what it is.
  if (exchange.headers_too_large ||
      (code == CURLE_OUT_OF_MEMORY && exchange.header_bytes > 0 && !exchange.got_response)) {
    throw hv::with_context(context, HeaderTooLarge());
  }
  if (exchange.failure) throw hv::with_context(context, hv::Error(*exchange.failure));
  if (exchange.response.cut && exchange.got_response) {
    exchange.response.status = static_cast<std::uint16_t>(exchange.status);
    return std::move(exchange.response);
  }
  // The URL's form: the same URL is refused again, so it is not sent again.
  if (code == CURLE_UNSUPPORTED_PROTOCOL || code == CURLE_URL_MALFORMAT) {
    throw hv::with_context(context, UrlRefused(library_text(errbuf, code)));
  }
  if (code == CURLE_ABORTED_BY_CALLBACK && exchange.cancel != nullptr && exchange.cancel->is_set()) {
    throw hv::with_context(context, RequestCancelled("given up"));
  }
  if (code != CURLE_OK) {
    // Once the answer's header block is in, a failure belongs to reading the body.
    throw_library_error(h, code, errbuf, context, exchange.got_response ? nullptr : &context);
  }
  long status = 0;
  if (dl::curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) {
    throw hv::with_context(context, hv::Error("the HTTP library gave no status"));
  }
  exchange.response.status = static_cast<std::uint16_t>(status);
  if (exchange.sink != nullptr && status >= 200 && status <= 299) exchange.response.sunk_bytes = exchange.body_bytes;
  return std::move(exchange.response);
}

}  // namespace

ApiResponse HttpTransport::send(const ApiRequest& request) {
  const Route route = route_of(request);
  const std::string method(http_method_name(request.method));
  // A user name and password in the URL are never sent: the token alone authorises (the HTTP
  // library would send them as Basic credentials on a request that carries no token). Once
  // check_url_form has passed, what stands before the last "@" is the userinfo by every reading.
  const std::string url = shown_url(route.base) + request.path;
  // The URL as it is shown names the request in every error: without a password it may hold,
  // its path (a cursor, an id) cut as any text of an answer a message quotes.
  const std::string context = shown_request(method, route.base, request.path);
  check_url_form(route.base, request.agent ? std::string_view("the agent URL") : std::string_view(options_.server_source),
                 context);
  if (request.cancel && request.cancel->is_set()) throw hv::with_context(context, RequestCancelled("given up"));
  const HeaderLines headers = header_lines(route.bearer, request.headers, context);

  std::unique_ptr<CURL, EasyDeleter> curl(dl::curl_easy_init());
  if (!curl) throw hv::with_context(context, hv::Error("cannot create the HTTP client"));
  char errbuf[CURL_ERROR_SIZE] = {0};
  Exchange exchange;
  // A body held in memory within the transport's own limit too; one given to a sink, within
  // its request's.
  exchange.max_body_bytes =
      request.body_sink != nullptr
          ? request.max_body_bytes.value_or(kMaxDownloadBytes)
          : std::min(options_.max_body_bytes, request.max_body_bytes.value_or(options_.max_body_bytes));
  exchange.sink = request.body_sink;
  exchange.cancel = request.cancel.get();
  const HttpClientSettings& settings = route.client->settings;
  const ExchangeData data{settings,
                          route.client->share,
                          url,
                          headers.get(),
                          method,
                          request.body,
                          request.method == HttpMethod::Get && !request.body,
                          settings.system_roots ? settings.system_roots->string() : ""};
  configure(curl.get(), data, exchange, errbuf);
  return perform(curl.get(), exchange, errbuf, context);
}

}  // namespace hv::cmd
