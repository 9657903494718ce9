#include "hv/cmd/api/paging.hpp"

#include <algorithm>
#include <cstdio>
#include <random>
#include <unordered_set>

#include "hv/cmd/api/answer_limits.hpp"
#include "hv/cmd/api/client.hpp"
#include "hv/cmd/context.hpp"
#include "hv/cmd/output/table.hpp"
#include "hv/core/runtime.hpp"
#include "hv/core/siphash.hpp"
#include "hv/core/text.hpp"

namespace hv::cmd {

using hv::core::Json;
using hv::core::grouped_digits;

namespace {

bool names_next_page(const Json& page) {
  if (!page.is_object()) return false;
  const auto next = page.find("next_cursor");
  return next != page.end() && next->is_string();
}

// A list's path as a message names it: on one line, cut as any text a message quotes.
std::string quoted_path(std::string_view path) { return one_line_excerpt(path, kQuotedChars); }

[[noreturn]] void kept_sending(std::string_view path, const PageLimits& limits) {
  throw PageLimitError("the platform kept sending pages of " + quoted_path(path) + " past " +
                       grouped_digits(limits.pages) + " pages; narrow the list (for example with --selector)");
}

// One page as read, with what it took of the page's bounds.
struct Page {
  Json json;
  std::size_t values = 0;
  std::size_t bytes = 0;
};

// A page, or why it was refused by its value or byte bound (any other failure is thrown).
struct Fetched {
  std::optional<Page> page;
  std::shared_ptr<const hv::Error> refused;
};

// One page, read within the page's own budgets: each page is bounded, the list by its pages
// (PageLimits) and by the room in the temporary folder for what it prints, never by a total of
// bytes, which would refuse a fleet for its size.
Fetched fetch_page(const ApiClient& client, const std::string& target, const PageLimits& limits) {
  ApiRequest request = ApiRequest::make(HttpMethod::Get, target);
  request.max_body_bytes = limits.page_bytes;
  ApiResponse response;
  try {
    response = send_checked(client, std::move(request));
  } catch (const hv::Error& e) {
    if (e.find<AnswerTooLarge>() == nullptr) throw;
    return {std::nullopt, e.clone()};
  }
  Page page;
  page.bytes = response.body.size();
  if (response.body.empty()) return {std::move(page), nullptr};
  try {
    page.json = read_body_json_within(response.body, limits.page_values, &page.values);
  } catch (const hv::core::JsonRefused& e) {
    if (e.fault() != hv::core::JsonFault::Values) throw_unreadable_answer(response, e);
    return {std::nullopt, unreadable_answer(response, e).clone()};
  } catch (const hv::Error& e) {
    throw_unreadable_answer(response, e);
  }
  return {std::move(page), nullptr};
}

// Hands the elements of the page's "items" array over, and frees them. Returns how many.
std::size_t hand_over(Json& page, const ListSource::Item& item) {
  const auto it = page.is_object() ? page.find("items") : page.end();
  if (!page.is_object() || it == page.end() || !it->is_array()) return 0;
  for (const Json& each : *it) item(each);
  const std::size_t count = it->size();
  *it = Json::array();
  return count;
}

// The cursors a list has followed, by a keyed hash: a platform's cursors may be long, and a
// list of many pages keeps one entry a page.
class FollowedCursors {
 public:
  // False when `cursor` was followed before.
  bool add(std::string_view cursor) { return seen_.insert(hv::core::siphash13(cursor, key_)).second; }

 private:
  hv::core::SipKey key_ = random_sip_key();
  std::unordered_set<std::uint64_t> seen_;

  static hv::core::SipKey random_sip_key() {
    hv::core::SipKey key{};
    std::random_device random;
    for (std::size_t i = 0; i < key.size(); i += 4) {
      const unsigned word = random();
      for (std::size_t b = 0; b < 4; ++b) key[i + b] = static_cast<std::uint8_t>(word >> (8 * b));
    }
    return key;
  }
};

// How a list asks for its pages: every one with "limit=1000" (all_pages), or with no page size
// until a page is refused (following_cursors).
enum class Sizing : std::uint8_t { Always, WhenSmaller };

// Reads a list page by page, each page asked again with half as many items while it is refused
// by its value or byte bound (page_items).
class PageReader {
 public:
  PageReader(const ApiClient& client, std::string_view path, Sizing sizing, const PageLimits& limits)
      : client_(client), path_(path), sizing_(sizing), limits_(limits),
        separator_(path.find('?') == std::string_view::npos ? "?" : "&") {}

  // Every page, each handing its items to `item`. Returns the rest.
  Json read(const ListSource::Item& item) {
    std::optional<std::string> cursor;
    FollowedCursors followed;
    std::size_t size = kPageSize;
    for (std::size_t pages = 1;; ++pages) {
      const std::size_t asked = size;
      Page page = page_of(cursor, size);
      // Until a page is refused, every page is asked for whole.
      shrunk_ = shrunk_ || size < asked;
      const std::size_t items = hand_over(page.json, item);
      handed_ += items;
      if (!names_next_page(page.json)) {
        // A list asked without a page size that is one page is that answer, as it is.
        if (pages == 1 && sizing_ == Sizing::WhenSmaller && size == kPageSize) return std::move(page.json);
        Json rest = page.json.is_object() ? std::move(page.json) : Json::object();
        rest["items"] = Json::array();
        rest["next_cursor"] = nullptr;
        return rest;
      }
      std::string value = page.json["next_cursor"].get<std::string>();
      if (!followed.add(value)) {
        throw hv::Error(quoted_path(path_) + ": the server repeated the cursor " + answer_quoted(value));
      }
      if (pages >= limits_.pages) kept_sending(path_, limits_);
      cursor = std::move(value);
      if (shrunk_) size = page_items(items, page.values, page.bytes, limits_);
    }
  }

 private:
  const ApiClient& client_;
  std::string path_;
  Sizing sizing_;
  PageLimits limits_;
  std::string_view separator_;
  std::size_t handed_ = 0;
  bool shrunk_ = false;

  std::string target(const std::optional<std::string>& cursor, std::size_t size) const {
    std::string query;
    if (sizing_ == Sizing::Always || size < kPageSize) query = "limit=" + std::to_string(size);
    if (cursor) {
      if (!query.empty()) query += '&';
      query += "cursor=";
      query += encode_path_segment(*cursor);
    }
    return query.empty() ? path_ : path_ + std::string(separator_) + query;
  }

  // The page at `cursor`, asked for `size` items and then for half as many while it is refused
  // by its bounds; `size` is left at what was read. One item alone past them is refused.
  Page page_of(const std::optional<std::string>& cursor, std::size_t& size) const {
    for (;;) {
      Fetched fetched = fetch_page(client_, target(cursor, size), limits_);
      if (fetched.page) return std::move(*fetched.page);
      if (size <= 1) throw hv::with_context(item_alone(cursor), *fetched.refused);
      size /= 2;
    }
  }

  // "the page of item 601 of /api/v1/hosts, asked alone (limit=1 at cursor "page-2"), is past
  // what one page may hold": the item by its place and the page's cursor, never its text.
  std::string item_alone(const std::optional<std::string>& cursor) const {
    return "the page of item " + grouped_digits(handed_ + 1) + " of " + quoted_path(path_) + ", asked alone (limit=1" +
           (cursor ? " at cursor " + answer_quoted(*cursor) : std::string()) + "), is past what one page may hold";
  }
};

}  // namespace

std::size_t page_items(std::size_t items, std::size_t values, std::size_t bytes, const PageLimits& limits) {
  if (items == 0) return kPageSize;
  // How many items such as this page's fit within `bound`: a full page when it fits whole,
  // else as many as fit in three quarters of the bound, as items vary. (A page's bytes and
  // values are far below 2^64 / kPageSize.)
  const auto fitting = [&](std::size_t used, std::size_t bound) -> std::size_t {
    if (used == 0 || used * kPageSize <= bound * items) return kPageSize;
    return bound / 4 * 3 * items / used;
  };
  return std::clamp<std::size_t>(std::min(fitting(values, limits.page_values), fitting(bytes, limits.page_bytes)), 1,
                                 kPageSize);
}

ListSource all_pages(const ApiClient& client, std::string_view path, const PageLimits& limits) {
  return ListSource([&client, path = std::string(path), limits](const ListSource::Item& item) {
    return PageReader(client, path, Sizing::Always, limits).read(item);
  });
}

ListSource following_cursors(const ApiClient& client, std::string_view path, const PageLimits& limits) {
  return ListSource([&client, path = std::string(path), limits](const ListSource::Item& item) {
    return PageReader(client, path, Sizing::WhenSmaller, limits).read(item);
  });
}

Json gathered(const ListSource& list) {
  Json items = Json::array();
  Json rest = list.read([&](const Json& item) { items.push_back(item); });
  if (hv::core::json_member(rest, "items").is_array()) rest["items"] = std::move(items);
  return rest;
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
