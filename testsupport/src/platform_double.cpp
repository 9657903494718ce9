#include "hv/test/platform_double.hpp"

#include <httplib.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace hv::test {

namespace {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The casts keep bytes above 127 from reaching tolower as negative values, which it does not
    // accept.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

std::string path_of(std::string_view target) {
  // Without a '?', find gives npos and substr takes the whole target.
  return std::string(target.substr(0, target.find('?')));
}

}  // namespace

Answer Answer::json(const Json& body, int status) {
  Answer a;
  a.status = status;
  a.body = body.dump();
  a.headers.emplace_back("Content-Type", "application/json");
  return a;
}

Answer Answer::text(std::string body, int status, std::string content_type) {
  Answer a;
  a.status = status;
  a.body = std::move(body);
  a.headers.emplace_back("Content-Type", std::move(content_type));
  return a;
}

Answer Answer::empty(int status) {
  Answer a;
  a.status = status;
  return a;
}

Answer Answer::html(std::string body, int status) {
  return text(std::move(body), status, "text/html; charset=utf-8");
}

// Only the members given appear in the body, so a test can leave out a title or a code; status is
// always there and repeats the HTTP status.
Answer Answer::problem(int status, std::optional<std::string> title, std::optional<std::string> detail,
                       std::optional<std::string> code, std::optional<Json> diagnostics) {
  Json body = Json::object();
  if (title) body["title"] = *title;
  if (detail) body["detail"] = *detail;
  if (code) body["code"] = *code;
  if (diagnostics) body["diagnostics"] = *diagnostics;
  body["status"] = status;
  Answer a;
  a.status = status;
  a.body = body.dump();
  a.headers.emplace_back("Content-Type", "application/problem+json");
  return a;
}

// The body is described, not built: head, then count copies of unit, then tail. repeated_chunk()
// makes it piece by piece while it is sent, so a huge answer needs little memory.
Answer Answer::repeated_json(std::string head, std::string unit, std::size_t count, std::string tail) {
  Answer a;
  a.repeated = Repeated{std::move(head), std::move(unit), count, std::move(tail), nullptr};
  a.headers.emplace_back("Content-Type", "application/json");
  return a;
}

// The client gets the head and then a broken connection: handle() announces more bytes than it
// sends.
Answer Answer::dropped(std::string head, int status) {
  Answer a;
  a.status = status;
  a.body = std::move(head);
  a.drop = true;
  return a;
}

std::optional<std::string> LoggedRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (iequals(n, name)) return v;
  }
  return std::nullopt;
}

std::vector<std::string> LoggedRequest::header_values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [n, v] : headers) {
    if (iequals(n, name)) out.push_back(v);
  }
  return out;
}

Json LoggedRequest::json() const { return Json::parse(body); }

namespace {

// Digits come out lowest first, so each goes in front: 300 gives c, then 2, then 1, which reads
// "12c". The do-while makes 0 give "0" instead of an empty text.
std::string hex(std::size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  do {
    out.insert(out.begin(), kDigits[n % 16]);
    n /= 16;
  } while (n != 0);
  return out;
}

std::size_t repeated_size(const Answer::Repeated& r) { return r.head.size() + r.unit.size() * r.count + r.tail.size(); }

// Up to 64 KiB of a repeated body from `offset` on.
std::string repeated_chunk(const Answer::Repeated& r, std::size_t offset, std::size_t length) {
  std::string chunk;
  // The inner min keeps the subtraction from wrapping: with a size of 100, an offset of 120 counts
  // as 100 and leaves 0, so the chunk is empty.
  const std::size_t want = std::min(length, repeated_size(r) - std::min(offset, repeated_size(r)));
  const std::size_t units_end = r.head.size() + r.unit.size() * r.count;
  chunk.reserve(std::min<std::size_t>(want, 1 << 16));
  // Each pass copies from one part. With a head of 3 bytes and 2 units of 4, the units end at 11:
  // offset 5 lies 2 bytes into a unit and copies its last 2, offset 7 copies a whole unit, and
  // offset 11 starts the tail.
  while (chunk.size() < std::min<std::size_t>(want, 1 << 16)) {
    const std::size_t at = offset + chunk.size();
    const std::size_t room = std::min<std::size_t>(want, 1 << 16) - chunk.size();
    if (at < r.head.size()) {
      // append stops at the end of the head even where room is larger; the next pass goes on with
      // the units.
      chunk.append(r.head, at, room);
    } else if (at < units_end) {
      // An empty unit makes units_end equal to the head's size, so this branch is not reached and
      // the modulo never divides by zero.
      const std::size_t in = (at - r.head.size()) % r.unit.size();
      chunk.append(r.unit, in, std::min(room, r.unit.size() - in));
    } else {
      chunk.append(r.tail, at - units_end, room);
    }
  }
  return chunk;
}

}  // namespace

struct PlatformDouble::Impl {
  // Either a list of answers, given out in order, or a handler, which takes precedence when set.
  struct Script {
    std::vector<Answer> answers;
    std::size_t next = 0;
    Handler handler;
  };

  struct Listener {
    std::string name;
    std::unique_ptr<httplib::Server> server;
    int port = 0;
    std::thread thread;
    std::string scheme;
  };

  // Guards scripts, otherwise and log. It is not recursive, so no handler may run while it is
  // held.
  mutable std::mutex mutex;
  std::map<std::pair<std::string, std::string>, Script> scripts;
  Handler otherwise;
  std::vector<LoggedRequest> log;
  std::vector<Listener> listeners;

  Answer answer_for(const LoggedRequest& req) {
    std::unique_lock lock(mutex);
    // Logged before an answer is looked for, so requests without a script are in the log too.
    log.push_back(req);
    // The full target goes first, then the bare path: a script for "/a?limit=1" wins over one for
    // "/a", which takes the other queries.
    auto it = scripts.find({req.method, req.target});
    if (it == scripts.end()) it = scripts.find({req.method, req.path});
    if (it == scripts.end()) {
      if (otherwise) {
        // Copied, then run without the lock: the handler may itself call on() or requests(), which
        // take the mutex, and the copy survives if the test replaces the original meanwhile.
        Handler handler = otherwise;
        lock.unlock();
        return handler(req);
      }
      return Answer::problem(404, "Not Found", "no scripted answer for " + req.method + " " + req.target);
    }
    Script& script = it->second;
    if (script.handler) {
      Handler handler = script.handler;
      lock.unlock();
      return handler(req);
    }
    // With answers A and B, next goes 0, 1, 2 and stays there, so the requests get A, B, B, B. An
    // empty list would make size() - 1 wrap, which is why on() refuses one.
    const std::size_t i = std::min(script.next, script.answers.size() - 1);
    if (script.next < script.answers.size()) ++script.next;
    return script.answers[i];
  }

  void handle(const std::string& listener, const httplib::Request& hreq, httplib::Response& res) {
    LoggedRequest req;
    req.listener = listener;
    req.method = hreq.method;
    req.target = hreq.target;
    // Taken from the raw target, not from hreq.path, which the library percent-decodes: scripts
    // match the text as it was sent.
    req.path = path_of(hreq.target);
    const auto q = hreq.target.find('?');
    req.query = q == std::string::npos ? "" : hreq.target.substr(q + 1);
    for (const auto& [n, v] : hreq.headers) {
      // Headers the server adds for its own bookkeeping are not part of the request.
      if (n == "REMOTE_ADDR" || n == "REMOTE_PORT" || n == "LOCAL_ADDR" || n == "LOCAL_PORT") continue;
      req.headers.emplace_back(n, v);
    }
    req.body = hreq.body;
    if (hreq.ssl != nullptr) {
      // Null when the client sent no certificate. The call adds a reference, which X509_free gives
      // back.
      if (X509* peer = SSL_get1_peer_certificate(hreq.ssl)) {
        char cn[256] = {0};
        if (X509_NAME_get_text_by_NID(X509_get_subject_name(peer), NID_commonName, cn, sizeof cn) > 0) {
          req.client_cert_cn = cn;
        }
        X509_free(peer);
      }
    }
    Answer answer;
    try {
      answer = answer_for(req);
    } catch (const std::exception& e) {
      // An exception from a test's handler reaches the client as a 500 with its message in the
      // detail.
      answer = Answer::problem(500, "Internal Server Error", std::string("double: ") + e.what());
    }
    res.status = answer.status;
    // Kept apart from the other headers because set_content_provider takes the type as an argument
    // and sets the header itself; adding it here too would send it twice.
    std::string content_type;
    for (auto& [n, v] : answer.headers) {
      if (iequals(n, "content-type")) {
        content_type = v;
      } else {
        res.headers.emplace(n, v);
      }
    }
    // The special bodies are tried in the order drop, trailers, repeated; the first that applies
    // decides, and an answer with none of them is sent whole.
    if (answer.drop) {
      // The library calls the provider after handle() has returned, and its function type must be
      // copyable, so the lambda shares ownership of the text.
      auto head = std::make_shared<const std::string>(std::move(answer.body));
      // The announced length is 16 bytes more than the head. Once the head is out, the next call
      // finds offset at its end and returns false, and the library gives up the connection with
      // the answer incomplete.
      res.set_content_provider(head->size() + 16, "text/plain",
                               [head](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (offset >= head->size()) return false;
                                 return sink.write(head->data() + offset, head->size() - offset);
                               });
      return;
    }
    if (!answer.trailers.empty()) {
      // The library sends no trailers of its own: the chunked body is written as it goes.
      std::string raw = answer.body.empty() ? std::string() : hex(answer.body.size()) + "\r\n" + answer.body + "\r\n";
      raw += "0\r\n";
      for (const auto& [n, v] : answer.trailers) raw += n + ": " + v + "\r\n";
      raw += "\r\n";
      auto chunked = std::make_shared<const std::string>(std::move(raw));
      res.set_header("Transfer-Encoding", "chunked");
      // This overload, without a length, passes the bytes on as they are;
      // set_chunked_content_provider would frame them a second time.
      res.set_content_provider(content_type.empty() ? "application/json" : content_type,
                               [chunked](std::size_t, httplib::DataSink& sink) {
                                 sink.write(chunked->data(), chunked->size());
                                 sink.done();
                                 return true;
                               });
      return;
    }
    if (answer.repeated) {
      auto body = std::make_shared<const Answer::Repeated>(std::move(*answer.repeated));
      res.set_content_provider(repeated_size(*body), content_type.empty() ? "application/json" : content_type,
                               [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 const std::string chunk = repeated_chunk(*body, offset, length);
                                 if (!sink.write(chunk.data(), chunk.size())) return false;
                                 // Counted after the write has succeeded, so a chunk the sink
                                 // refuses is left out.
                                 if (body->sent) *body->sent += chunk.size();
                                 return true;
                               });
      return;
    }
    if (!content_type.empty()) res.headers.emplace("Content-Type", content_type);
    res.body = std::move(answer.body);
  }

  void start(std::string name, std::unique_ptr<httplib::Server> server, std::string scheme) {
    // An SSLServer is invalid when its certificate or key could not be loaded, for instance.
    if (!server->is_valid()) throw std::runtime_error("platform double: cannot set up " + name);
    // The library takes over the queue and deletes it.
    server->new_task_queue = [] { return new httplib::ThreadPool(4); };
    // The library gives up on a request or an answer that takes 5 s to pass; a slow, loaded
    // machine may keep the program from sending or reading that long.
    server->set_read_timeout(120, 0);
    server->set_write_timeout(120, 0);
    auto handler = [this, name](const httplib::Request& req, httplib::Response& res) {
      handle(name, req, res);
    };
    // Routes are regular expressions, in which '.' does not match a line break; this class matches
    // any text, so every path of the methods below reaches handle().
    const std::string any = "[\\s\\S]*";
    server->Get(any, handler);
    server->Post(any, handler);
    server->Put(any, handler);
    server->Patch(any, handler);
    server->Delete(any, handler);
    server->Options(any, handler);
    Listener l;
    l.name = std::move(name);
    l.scheme = std::move(scheme);
    // Bound here and not on the thread, so that the port is known to url() and a failure is thrown
    // to the caller.
    l.port = server->bind_to_any_port("127.0.0.1");
    if (l.port <= 0) throw std::runtime_error("platform double: cannot bind");
    // Taken before the move, after which `server` is null. The thread gets the server's own
    // address, which stays the same when the Listener moves into the vector.
    httplib::Server* raw = server.get();
    l.server = std::move(server);
    // Tells a listener that has already ended from one that has not started yet; without it, a
    // failed start would keep the loop below waiting for good.
    auto ended = std::make_shared<std::atomic<bool>>(false);
    l.thread = std::thread([raw, ended] {
      raw->listen_after_bind();
      ended->store(true);
    });
    // stop() is a no-op until the accept loop runs, so wait for it before going on, however
    // long a loaded machine takes to start the thread.
    while (!raw->is_running()) {
      if (ended->load() && !raw->is_running()) {
        // Joined before the throw: destroying a std::thread that is still joinable terminates the
        // program.
        l.thread.join();
        throw std::runtime_error("platform double: the listener did not start");
      }
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    listeners.push_back(std::move(l));
  }

  // Starts a listener the first time its URL is asked for, so that a test pays only for
  // the listeners it uses.
  void ensure(const std::string& name) {
    // A listener that runs already is kept, so its port and URL stay the same for the life of the
    // double.
    for (const auto& l : listeners) {
      if (l.name == name) return;
    }
    const TestPki& pki = TestPki::get();
    if (name == "http") {
      start(name, std::make_unique<httplib::Server>(), "http");
    } else if (name == "https") {
      start(name, std::make_unique<httplib::SSLServer>(pki.server_cert.c_str(), pki.server_key.c_str()),
            "https");
    } else if (name == "untrusted") {
      start(name,
            std::make_unique<httplib::SSLServer>(pki.untrusted_server_cert.c_str(),
                                                 pki.untrusted_server_key.c_str()),
            "https");
    } else if (name == "mtls") {
      // The CA as third argument makes the library demand a client certificate that this CA
      // vouches for; handle() then logs its common name.
      start(name,
            std::make_unique<httplib::SSLServer>(pki.server_cert.c_str(), pki.server_key.c_str(),
                                                 pki.ca_cert.c_str()),
            "https");
    }
  }

  std::string url(const std::string& name) {
    ensure(name);
    for (const auto& l : listeners) {
      if (l.name == name) return l.scheme + "://127.0.0.1:" + std::to_string(l.port);
    }
    // Reached only for a name that ensure() does not know.
    return {};
  }

  // All servers are told to stop before the first join, so they wind down together. The joins must
  // come before the members are destroyed, as the server threads use the scripts, the log and the
  // mutex through `this`.
  ~Impl() {
    for (auto& l : listeners) l.server->stop();
    for (auto& l : listeners) {
      if (l.thread.joinable()) l.thread.join();
    }
  }
};

PlatformDouble::PlatformDouble() : impl_(std::make_unique<Impl>()) { impl_->ensure("http"); }

PlatformDouble::~PlatformDouble() = default;

// These are const yet may start a listener and so may throw: const covers the pointer impl_, not
// the Impl behind it.
std::string PlatformDouble::http_url() const { return impl_->url("http"); }
std::string PlatformDouble::https_url() const { return impl_->url("https"); }
std::string PlatformDouble::untrusted_url() const { return impl_->url("untrusted"); }
std::string PlatformDouble::mtls_url() const { return impl_->url("mtls"); }

PlatformDouble& PlatformDouble::on(std::string method, std::string target, std::vector<Answer> answers) {
  if (answers.empty()) throw std::invalid_argument("platform double: no answers");
  std::lock_guard lock(impl_->mutex);
  // Registering the same method and target again replaces the script, and its answers start from
  // the first.
  impl_->scripts[{std::move(method), std::move(target)}] = Impl::Script{std::move(answers), 0, nullptr};
  return *this;
}

PlatformDouble& PlatformDouble::on(std::string method, std::string target, Answer answer) {
  return on(std::move(method), std::move(target), std::vector<Answer>{std::move(answer)});
}

PlatformDouble& PlatformDouble::otherwise(Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->otherwise = std::move(handler);
  return *this;
}

PlatformDouble& PlatformDouble::on(std::string method, std::string target, Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->scripts[{std::move(method), std::move(target)}] = Impl::Script{{}, 0, std::move(handler)};
  return *this;
}

namespace {

// Page i of a scripted list: its items (none for null) and the cursor of the next page.
Json list_page(const std::vector<Json>& item_pages, std::size_t i, const Json& last_page_extra) {
  // The extra members are the base of the last page, so an "items" or "next_cursor" among them is
  // overwritten below when the page sets its own.
  Json page = i + 1 == item_pages.size() ? last_page_extra : Json::object();
  if (!item_pages[i].is_null()) page["items"] = item_pages[i];
  // i counts from 0 and the names from 1: three pages carry "page-2", "page-3" and null.
  page["next_cursor"] = i + 1 < item_pages.size() ? Json("page-" + std::to_string(i + 2)) : Json(nullptr);
  return page;
}

}  // namespace

PlatformDouble& PlatformDouble::pages(const std::string& path, const std::vector<Json>& item_pages,
                                      const Json& last_page_extra) {
  // The scripts match whole targets, so the client must send exactly this limit and this order:
  // "/x" is registered as "/x?limit=1000", then "/x?limit=1000&cursor=page-2".
  const std::string first = path + (path.find('?') == std::string::npos ? "?" : "&") + "limit=1000";
  for (std::size_t i = 0; i < item_pages.size(); ++i) {
    const std::string target = i == 0 ? first : first + "&cursor=page-" + std::to_string(i + 1);
    on("GET", target, Answer::json(list_page(item_pages, i, last_page_extra)));
  }
  return *this;
}

PlatformDouble& PlatformDouble::cursor_pages(const std::string& path, const std::vector<Json>& item_pages,
                                             const Json& last_page_extra) {
  // Unlike pages(), no limit is expected and the first page is the path itself. For a path without
  // a query, that page also answers any query that has no script of its own.
  const std::string separator = path.find('?') == std::string::npos ? "?" : "&";
  for (std::size_t i = 0; i < item_pages.size(); ++i) {
    const std::string target = i == 0 ? path : path + separator + "cursor=page-" + std::to_string(i + 1);
    on("GET", target, Answer::json(list_page(item_pages, i, last_page_extra)));
  }
  return *this;
}

PlatformDouble& PlatformDouble::endless_pages(const std::string& path, std::size_t items_per_page) {
  // Shared because answer_for() copies the handler for each request and all copies must go on with
  // one count; atomic because they run without the lock.
  auto served = std::make_shared<std::atomic<std::size_t>>(0);
  const std::string body_start = [&] {
    std::string items = "{\"items\":[";
    for (std::size_t i = 0; i < items_per_page; ++i) items += i == 0 ? "0" : ",0";
    return items + "],\"next_cursor\":\"c-";
  }();
  return on("GET", path, [served, body_start](const LoggedRequest&) {
    Answer a;
    // Raised before use, giving "c-1", "c-2" and so on: the cursor is new each time and never
    // null, so the list has no end.
    a.body = body_start + std::to_string(++*served) + "\"}";
    a.headers.emplace_back("Content-Type", "application/json");
    return a;
  });
}

PlatformDouble& PlatformDouble::generated_pages(const std::string& path, std::size_t count, std::size_t per_page,
                                                std::function<std::string(std::size_t)> item,
                                                std::optional<std::size_t> fail_page) {
  // Rounds up: 25 items at 10 per page give (25 + 9) / 10 = 3 pages. No items still give one page,
  // an empty one. With items, per_page must not be 0.
  const std::size_t last = count == 0 ? 1 : (count + per_page - 1) / per_page;
  return on("GET", path, [=](const LoggedRequest& req) {
    std::size_t page = 1;
    const auto at = req.query.find("cursor=page-");
    // 12 is the length of "cursor=page-". stoul stops at the first character that is no digit, so
    // parameters may follow; without a number it throws, and handle() answers 500.
    if (at != std::string::npos) page = std::stoul(req.query.substr(at + 12));
    if (page == 0 || page > last) return Answer::problem(404, "Not Found", "no page " + std::to_string(page));
    if (fail_page && page == *fail_page) {
      return Answer::problem(500, "Internal Server Error", "page " + std::to_string(page) + " failed");
    }
    Answer a;
    a.body = "{\"items\":[";
    // Page 3 of 25 items at 10 per page runs from 20 up to min(25, 30), which makes 5 items.
    for (std::size_t n = (page - 1) * per_page; n < std::min(count, page * per_page); ++n) {
      if (n > (page - 1) * per_page) a.body += ',';
      a.body += item(n);
    }
    a.body += page < last ? "],\"next_cursor\":\"page-" + std::to_string(page + 1) + "\"}" : "],\"next_cursor\":null}";
    a.headers.emplace_back("Content-Type", "application/json");
    return a;
  });
}

PlatformDouble& PlatformDouble::limited_pages(const std::string& path, std::size_t count,
                                              std::function<std::string(std::size_t)> item, ListCursor cursor,
                                              std::size_t default_limit) {
  return on("GET", path, [=](const LoggedRequest& req) {
    std::size_t limit = default_limit, first = 0, page = 1;
    for (std::size_t at = 0; at < req.query.size();) {
      // After the last pair find gives npos; cut to the query's size, it lets end + 1 finish the
      // loop, where npos + 1 would wrap to 0 and start it over.
      const std::size_t end = std::min(req.query.find('&', at), req.query.size());
      const std::string pair = req.query.substr(at, end - at);
      // A limit of 0 counts as 1, since pages without items would never bring the list to its end.
      if (pair.starts_with("limit=")) limit = std::max<std::size_t>(std::stoul(pair.substr(6)), 1);
      if (pair.starts_with("cursor=at-")) first = std::stoul(pair.substr(10));
      if (pair.starts_with("cursor=page-")) page = std::stoul(pair.substr(12));
      at = end + 1;
    }
    // Worked out after the loop because the limit may follow the cursor in the query.
    if (cursor == ListCursor::PageNumber) first = (page - 1) * limit;
    // A start beyond the end gives an empty last page. With 7 items and a limit of 3, start 3
    // gives items 3 to 5 and "at-6" in Offset mode; start 6 gives item 6 and null.
    first = std::min(first, count);
    const std::size_t last = std::min(count, first + limit);
    Answer a;
    a.body = "{\"items\":[";
    for (std::size_t n = first; n < last; ++n) {
      if (n > first) a.body += ',';
      a.body += item(n);
    }
    a.body += "],\"next_cursor\":";
    if (last >= count) {
      a.body += "null}";
    } else {
      a.body += cursor == ListCursor::Offset ? "\"at-" + std::to_string(last) + "\"}"
                                             : "\"page-" + std::to_string(page + 1) + "\"}";
    }
    a.headers.emplace_back("Content-Type", "application/json");
    return a;
  });
}

PlatformDouble& PlatformDouble::operation(const std::string& id, const std::vector<Json>& records) {
  // Each poll of the operation gets the next record, and the last one repeats. An empty list of
  // records makes on() throw.
  std::vector<Answer> answers;
  for (const auto& r : records) answers.push_back(Answer::json(r));
  return on("GET", "/api/v1/operations/" + id, std::move(answers));
}

std::vector<LoggedRequest> PlatformDouble::requests() const {
  std::lock_guard lock(impl_->mutex);
  // A copy, so the caller can read it while further requests are being logged.
  return impl_->log;
}

std::vector<LoggedRequest> PlatformDouble::requests(std::string_view method, std::string_view target) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<LoggedRequest> out;
  // A target with a query must match in full; one without matches the path whatever query was
  // sent.
  const bool exact = target.find('?') != std::string_view::npos;
  for (const auto& r : impl_->log) {
    if (r.method != method) continue;
    if (exact ? r.target == target : r.path == target) out.push_back(r);
  }
  return out;
}

void PlatformDouble::clear_log() {
  std::lock_guard lock(impl_->mutex);
  // Scripts are untouched: a list of answers goes on from where it was.
  impl_->log.clear();
}

}  // namespace hv::test
