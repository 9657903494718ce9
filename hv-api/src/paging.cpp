#include "hv/cmd/api/paging.hpp"

#include <algorithm>
#include <cstdio>
#include <set>

#include "hv/cmd/api/client.hpp"
#include "hv/cmd/context.hpp"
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

// Every page: the first at `path` plus `first_query`, each next one with the cursor added.
Json gather_pages(const ApiClient& client, std::string_view path, std::string_view first_query,
                  std::optional<Json> first_page) {
  const std::string_view separator = path.find('?') == std::string_view::npos ? "?" : "&";
  std::optional<std::string> cursor;
  std::set<std::string> followed;
  Json items = Json::array();
  Json page;
  for (;;) {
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
      page = api_get(client, target);
    }
    // A page that is not a list answer would otherwise end the list silently, reporting a
    // partial list as the whole one.
    const auto it = page.is_object() ? page.find("items") : page.end();
    if (!page.is_object() || it == page.end() || !it->is_array()) {
      throw hv::Error("page of " + std::string(path) + " is not an object with an items array");
    }
    // Moved, not copied: a fleet list holds tens of thousands of items.
    for (auto& item : *it) items.push_back(std::move(item));
    const auto next = page.find("next_cursor");
    if (next == page.end() || !next->is_string()) break;
    std::string value = next->get<std::string>();
    if (!followed.insert(value).second) {
      throw hv::Error(std::string(path) + ": the server repeated the cursor " + hv::core::quoted(value));
    }
    cursor = std::move(value);
  }
  page["items"] = std::move(items);
  page["next_cursor"] = nullptr;
  return page;
}

}  // namespace

Json list_all_pages(const ApiClient& client, std::string_view path) {
  return gather_pages(client, path, "limit=1000", std::nullopt);
}

Json get_following_cursors(const ApiClient& client, std::string_view path) {
  Json first = api_get(client, path);
  if (!names_next_page(first)) return first;
  return gather_pages(client, path, "", std::move(first));
}

std::string operation_progress_line(const Json& record) {
  auto text_of = [&](const char* name) -> std::optional<std::string> {
    if (!record.is_object()) return std::nullopt;
    auto it = record.find(name);
    if (it == record.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  std::string line = text_of("kind").value_or("operation");
  line += ' ';
  line += text_of("state").value_or("");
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
  const auto id_it = operation.is_object() ? operation.find("id") : operation.end();
  if (!operation.is_object() || id_it == operation.end() || !id_it->is_string()) {
    throw hv::Error("no operation id in " + hv::core::to_compact_json(operation));
  }
  const ApiClient& client = client_of(ctx);
  const std::string path = "/api/v1/operations/" + encode_path_segment(id_it->get<std::string>());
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
      throw hv::Error("operation " + id_it->get<std::string>() + " did not end within " +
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
