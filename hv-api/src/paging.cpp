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

[[noreturn]] void kept_sending(std::string_view path, const PageLimits& limits) {
  throw PageLimitError("the platform kept sending pages of " + std::string(path) + " past " +
                       grouped_digits(limits.pages) + " pages; narrow the list (for example with --selector)");
}

// One page, read within the page's own budgets: each page is bounded, the list by its pages
// (PageLimits) and by the room in the temporary folder for what it prints, never by a total of
// bytes, which would refuse a fleet for its size.
Json fetch_page(const ApiClient& client, const std::string& target, const PageLimits& limits) {
  ApiRequest request = ApiRequest::make(HttpMethod::Get, target);
  request.max_body_bytes = limits.page_bytes;
  const ApiResponse response = send_checked(client, std::move(request));
  if (response.body.empty()) return nullptr;
  try {
    return read_body_json_within(response.body, limits.page_values);
  } catch (const hv::Error& e) {
    throw_unreadable_answer(response, e);
  }
}

// Hands the elements of the page's "items" array over, and frees them.
void hand_over(Json& page, const ListSource::Item& item) {
  const auto it = page.is_object() ? page.find("items") : page.end();
  if (!page.is_object() || it == page.end() || !it->is_array()) return;
  for (const Json& each : *it) item(each);
  *it = Json::array();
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

// Every page, each handing its items to `item`: the first at `path` plus `first_query` (or
// `first_page`, read already), each next one with the cursor added. Returns the rest.
Json read_pages(const ApiClient& client, std::string_view path, std::string_view first_query,
                std::optional<Json> first_page, const PageLimits& limits, const ListSource::Item& item) {
  const std::string_view separator = path.find('?') == std::string_view::npos ? "?" : "&";
  std::optional<std::string> cursor;
  FollowedCursors followed;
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
      page = fetch_page(client, target, limits);
    }
    hand_over(page, item);
    if (!names_next_page(page)) break;
    std::string value = page["next_cursor"].get<std::string>();
    if (!followed.add(value)) {
      throw hv::Error(std::string(path) + ": the server repeated the cursor " + answer_quoted(value));
    }
    if (pages >= limits.pages) kept_sending(path, limits);
    cursor = std::move(value);
  }
  if (!page.is_object()) page = Json::object();
  page["items"] = Json::array();
  page["next_cursor"] = nullptr;
  return page;
}

}  // namespace

ListSource all_pages(const ApiClient& client, std::string_view path, const PageLimits& limits) {
  return ListSource([&client, path = std::string(path), limits](const ListSource::Item& item) {
    return read_pages(client, path, "limit=1000", std::nullopt, limits, item);
  });
}

ListSource following_cursors(const ApiClient& client, std::string_view path, const PageLimits& limits) {
  return ListSource([&client, path = std::string(path), limits](const ListSource::Item& item) {
    Json first = fetch_page(client, path, limits);
    // One page is the whole list, as it is.
    if (!names_next_page(first)) return ListSource(first).read(item);
    return read_pages(client, path, "", std::move(first), limits, item);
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
