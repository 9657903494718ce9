#include "hv/cmd/api/paging.hpp"

#include <algorithm>
#include <cstdio>
#include <set>

#include "hv/cmd/api/answer_limits.hpp"
#include "hv/cmd/api/client.hpp"
#include "hv/cmd/context.hpp"
#include "hv/cmd/output/table.hpp"
#include "hv/core/json_limits.hpp"
#include "hv/core/json_scan.hpp"
#include "hv/core/runtime.hpp"
#include "hv/core/text.hpp"

namespace hv::cmd {

using hv::core::Json;

namespace {

bool names_next_page(const Json& page) {
  if (!page.is_object()) return false;
  const auto next = page.find("next_cursor");
  return next != page.end() && next->is_string();
}

using hv::core::grouped_digits;

[[noreturn]] void kept_sending(std::string_view path, const std::string& limit) {
  throw PageLimitError("the platform kept sending pages of " + std::string(path) + " past " + limit +
                       "; narrow the list (for example with --selector)");
}

[[noreturn]] void past_items(std::string_view path, const PageLimits& limits) {
  kept_sending(path, grouped_digits(limits.items) + " items");
}

[[noreturn]] void past_bytes(std::string_view path, const PageLimits& limits) {
  kept_sending(path, hv::core::byte_size_text(limits.bytes) + " of answers");
}

// Scans a page's text for the elements of its top-level "items" arrays without building any
// value: a page of millions of tiny items would take a hundred times its text in memory once
// read, so it is refused while it is only text.
class ItemCounter : hv::core::JsonScanner {
 public:
  explicit ItemCounter(std::string_view text) : JsonScanner(text, kMaxDepth) {}

  // True when an "items" array holds more than `most` elements; the scan stops there. A text
  // that is not JSON counts what stands before its fault (reading it reports the fault).
  bool exceeds(std::size_t most) {
    try {
      if (peek_value() != '{') return false;
      enter();
      ++pos_;
      for (bool first = true;; first = false) {
        const std::optional<std::string> key = object_next(first);
        if (!key) return false;
        // Every "items" member counts: reading keeps the last, but builds each.
        if (*key != "items" || peek_value() != '[') {
          skip_value();
          continue;
        }
        enter();
        ++pos_;
        std::size_t n = 0;
        for (bool f = true; array_next(f); f = false) {
          if (++n > most) return true;
          skip_value();
        }
        leave();
      }
    } catch (const hv::Error&) {
      return false;
    }
  }

 private:
  static constexpr int kMaxDepth = 128;

  void skip_value() {
    switch (peek_value()) {
      case 'n':
        ++pos_;
        return expect_ident("ull");
      case 't':
        ++pos_;
        return expect_ident("rue");
      case 'f':
        ++pos_;
        return expect_ident("alse");
      case '"':
        ++pos_;
        return skip_string();
      case '[':
        enter();
        ++pos_;
        for (bool first = true; array_next(first); first = false) skip_value();
        return leave();
      case '{':
        enter();
        ++pos_;
        for (bool first = true; object_skip_key(first); first = false) skip_value();
        return leave();
      default:
        if (s_[pos_] != '-' && (s_[pos_] < '0' || s_[pos_] > '9')) peek_error("expected value");
        parse_number();
    }
  }
};

// True when the page's "items" hold more than `most` elements. Elements take two bytes each
// at least ("0,"), so a page too short to hold more is not scanned.
bool page_items_exceed(std::string_view text, std::size_t most) {
  return most < text.size() / 2 + 1 && ItemCounter(text).exceeds(most);
}

// What a listing has taken so far.
struct Taken {
  std::size_t bytes = 0;
  std::size_t values = 0;
  // The memory its values take, as the JSON reader estimates it.
  std::size_t held = 0;
};

std::size_t left_of(std::size_t limit, std::size_t taken) { return limit - std::min(taken, limit); }

[[noreturn]] void past_memory(std::string_view path, const PageLimits& limits) {
  kept_sending(path, hv::core::byte_size_text(limits.held_bytes) + " of values in memory");
}

// The page's text as JSON, within the page's own value budget and what is left of the
// listing's value and memory budgets (the page's text, held while it is read, counts against
// memory as well): past the listing's, the listing stops with its limit's message.
Json read_page(const ApiResponse& response, std::string_view path, Taken& taken, const PageLimits& limits) {
  if (response.body.empty()) return nullptr;
  const std::size_t left = left_of(limits.values, taken.values);
  const std::size_t memory = left_of(left_of(limits.held_bytes, taken.held), response.body.size());
  hv::core::JsonTaken read;
  try {
    Json page = read_body_json_within(response.body, hv::core::JsonBudget{std::min(left, limits.page_values), memory},
                                      &read);
    taken.values += read.values;
    taken.held += read.bytes;
    return page;
  } catch (const hv::Error& e) {
    const auto* refused = dynamic_cast<const hv::core::JsonRefused*>(&e);
    if (refused != nullptr && refused->fault() == hv::core::JsonFault::Values && left < limits.page_values) {
      kept_sending(path, grouped_digits(limits.values) + " JSON values");
    }
    if (refused != nullptr && refused->fault() == hv::core::JsonFault::Memory) past_memory(path, limits);
    throw_unreadable_answer(response, e);
  }
}

// One page, read within what is left of the limits: the transport stops past the byte budget
// (the listing's, the page's own, or what is left of the memory budget, which the page's text
// takes while it is read), and a page holding more items than are left is refused before it is
// read as JSON.
Json fetch_page(const ApiClient& client, const std::string& target, std::string_view path, Taken& taken,
                std::size_t items, const PageLimits& limits) {
  ApiRequest request = ApiRequest::make(HttpMethod::Get, target);
  const std::size_t left = left_of(limits.bytes, taken.bytes);
  const std::size_t memory = left_of(limits.held_bytes, taken.held);
  request.max_body_bytes = std::min({left, limits.page_bytes, memory});
  ApiResponse response;
  try {
    response = send_checked(client, std::move(request));
  } catch (const hv::Error& e) {
    // Past the page's own budget, the page is refused as any answer is.
    if (e.find<AnswerTooLarge>() != nullptr) {
      if (memory < std::min(left, limits.page_bytes)) past_memory(path, limits);
      if (left <= limits.page_bytes) past_bytes(path, limits);
    }
    throw;
  }
  taken.bytes += response.body.size();
  if (taken.bytes > limits.bytes) past_bytes(path, limits);
  if (page_items_exceed(response.body, limits.items - std::min(items, limits.items))) past_items(path, limits);
  return read_page(response, path, taken, limits);
}

// Every page: the first at `path` plus `first_query`, each next one with the cursor added.
Json gather_pages(const ApiClient& client, std::string_view path, std::string_view first_query,
                  std::optional<Json> first_page, Taken taken, const PageLimits& limits) {
  const std::string_view separator = path.find('?') == std::string_view::npos ? "?" : "&";
  std::optional<std::string> cursor;
  std::set<std::string> followed;
  Json items = Json::array();
  Json page;
  for (std::size_t pages = 1;; ++pages) {
    if (first_page) {
      page = std::move(*first_page);
      first_page.reset();
    } else {
      std::string target(path);
      if (!first_query.empty() || cursor) target += separator;
      target += first_query;
      if (cursor) {
        if (!first_query.empty()) target += '&';
        target += "cursor=";
        target += encode_path_segment(*cursor);
      }
      page = fetch_page(client, target, path, taken, items.size(), limits);
    }
    // A page without an items array adds nothing.
    const auto it = page.is_object() ? page.find("items") : page.end();
    if (page.is_object() && it != page.end() && it->is_array()) {
      if (it->size() > limits.items - std::min(limits.items, items.size())) past_items(path, limits);
      // Moved, not copied: a fleet list holds tens of thousands of items.
      for (auto& item : *it) items.push_back(std::move(item));
    }
    if (!names_next_page(page)) break;
    std::string value = page["next_cursor"].get<std::string>();
    if (!followed.insert(value).second) {
      throw hv::Error(std::string(path) + ": the server repeated the cursor " + hv::core::quoted(value));
    }
    if (pages >= limits.pages) kept_sending(path, grouped_digits(limits.pages) + " pages");
    cursor = std::move(value);
  }
  if (!page.is_object()) page = Json::object();
  page["items"] = std::move(items);
  page["next_cursor"] = nullptr;
  return page;
}

}  // namespace

Json list_all_pages(const ApiClient& client, std::string_view path, const PageLimits& limits) {
  return gather_pages(client, path, "limit=1000", std::nullopt, Taken{}, limits);
}

Json get_following_cursors(const ApiClient& client, std::string_view path, const PageLimits& limits) {
  Taken taken;
  Json first = fetch_page(client, std::string(path), path, taken, 0, limits);
  if (!names_next_page(first)) return first;
  return gather_pages(client, path, "", std::move(first), taken, limits);
}

std::string operation_progress_line(const Json& record) {
  auto text_of = [&](const char* name) -> std::optional<std::string> {
    if (!record.is_object()) return std::nullopt;
    auto it = record.find(name);
    if (it == record.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  // One line, of excerpts: the platform's texts cannot add a line to the progress shown, nor
  // make it longer than a message quotes.
  std::string line = answer_text_excerpt(text_of("kind").value_or("operation"));
  line += ' ';
  line += answer_text_excerpt(text_of("state").value_or(""));
  if (record.is_object()) {
    auto it = record.find("progress");
    if (it != record.end() && it->is_number()) {
      const double percent = it->get<double>() * 100.0;
      line += ": ";
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.0f", percent);
      line += buf;
      line += '%';
    }
  }
  return line;
}

Json wait_for_operation(const CommandContext& ctx, const Json& operation) {
  const std::string id = started_id(operation, "operation");
  const ApiClient& client = client_of(ctx);
  const std::string path = "/api/v1/operations/" + encode_path_segment(id);
  Json current = operation;
  std::string last_line;
  // Polls are counted against the deadline, so a fake sleeper ends a test's wait as well.
  const auto step = std::max(ctx.poll_interval, std::chrono::milliseconds(1));
  const long long max_polls = std::chrono::milliseconds(kOperationDeadline) / step;
  for (long long polls = 0;; ++polls) {
    const std::string* state = nullptr;
    if (current.is_object()) {
      const auto it = current.find("state");
      if (it != current.end() && it->is_string()) state = &it->get_ref<const std::string&>();
    }
    // Only the running states go on: an operation that ended in any other way (failed,
    // cancelled, a state this client does not know) is not waited on for ever.
    if (state != nullptr && *state != "queued" && *state != "pending" && *state != "running") return current;
    if (polls >= max_polls) {
      throw hv::Error("operation " + answer_text_excerpt(id) + " did not end within " +
                      std::to_string(std::chrono::duration_cast<std::chrono::minutes>(kOperationDeadline).count()) +
                      " minutes" + (state != nullptr ? " (last state " + *state + ")" : ""));
    }
    std::string line = operation_progress_line(current);
    if (line != last_line) {
      ctx.eprintln(line);
      last_line = std::move(line);
    }
    client.sleeper().sleep(ctx.poll_interval);
    current = api_get(client, path);
  }
}

Json resolve_host_agent(const CommandContext& ctx, std::string_view host,
                        std::optional<hv::core::AgentKind> kind) {
  const Json record = api_get(client_of(ctx), "/api/v1/hosts/" + encode_path_segment(host));
  std::vector<Json> matching;
  const auto agents = record.is_object() ? record.find("agents") : record.end();
  if (record.is_object() && agents != record.end() && agents->is_array()) {
    for (const auto& agent : *agents) {
      if (kind) {
        if (!agent.is_object()) continue;
        const auto k = agent.find("kind");
        if (k == agent.end() || !k->is_string() ||
            k->get_ref<const std::string&>() != hv::core::agent_kind_text(*kind)) {
          continue;
        }
      }
      matching.push_back(agent);
    }
  }
  const std::string h(host);
  if (matching.size() == 1) return matching.front();
  if (matching.empty()) {
    if (kind) throw hv::Error("host " + h + " has no " + std::string(hv::core::agent_kind_text(*kind)) + " agent");
    throw hv::Error("host " + h + " has no agents");
  }
  if (kind) {
    throw hv::Error("host " + h + " has several " + std::string(hv::core::agent_kind_text(*kind)) + " agents");
  }
  // The one outcome the user mends on the command line.
  throw hv::usage_error("host " + h + " has several agents; give --kind");
}

}  // namespace hv::cmd
